// B-tree walks and lookups on fixture files: what the quick walk skips, BID
// matching, cycles, pointers past the end, stop requests, and pages that a
// walk rejects.
#include <gtest/gtest.h>

#include "fixture_util.h"

using namespace pstfix;

namespace {

TEST(FixtureBtree, QuickWalkSkipsSubtreesKeyedByMessages)
{
    PstBuilder b({Layout::Unicode, 1, {2, 0, 2}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    for (int i = 0; i < 8; ++i)
        b.AddMessage(inbox, {.subject = QString("m%1").arg(i)});
    // A folder whose NID sorts after every message lands in a subtree whose
    // first key is a message NID.
    b.AddFolder(nids.top, {.name = "Late", .nid = MakeNid(kNidTypeNormalFolder, 0x30000)});
    ASSERT_TRUE(b.Build());
    const ScanResult quick = ScanImage(b.Image(), SCAN_MODE_QUICK);
    EXPECT_FALSE(quick.paths.contains("Top of Personal Folders/Late"));
    EXPECT_TRUE(quick.paths.contains("Top of Personal Folders/Inbox"));
    const ScanResult advance = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
    EXPECT_TRUE(advance.paths.contains("290/Top of Personal Folders/Late"));
}

TEST(FixtureBtree, LookupBlockMatchesBidsAsStored)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        PstBuilder b({layout, 0, {0, 3, 2}});
        const StoreNids nids = b.AddStandardStore();
        for (int i = 0; i < 20; ++i)
            b.AddFolder(nids.top, {.name = QString("F%1").arg(i)});
        // A stored entry with the reserved bit 0 set.
        const uint64_t oddBid = b.Writer().NewBid(false) | 1;
        b.Writer().WriteBlockAs(oddBid, Bytes(100, 0x5A));
        ASSERT_TRUE(b.Build());
        ScanResult r = ScanImage(b.Image(), SCAN_MODE_QUICK);
        CPstEngine& e = *r.engine;
        int found = 0;
        for (const BbtEntry& be : b.Writer().Blocks()) {
            if (be.bid == oddBid)
                continue;
            uint64_t ib = 0, cb = 0;
            ASSERT_TRUE(e.LookupBlock(e.BbtRoot(), be.bid, &ib, &cb)) << std::hex << be.bid;
            EXPECT_EQ(ib, be.ib);
            EXPECT_EQ(cb, be.cb);
            if (!(be.bid & 1)) {
                // Readers ignore bit 0 of the BID they look for.
                EXPECT_TRUE(e.LookupBlock(e.BbtRoot(), be.bid | 1, &ib, &cb));
                EXPECT_EQ(ib, be.ib);
            }
            ++found;
        }
        EXPECT_GT(found, 40);
        uint64_t ib = 0, cb = 0;
        EXPECT_FALSE(e.LookupBlock(e.BbtRoot(), oddBid & ~uint64_t{1}, &ib, &cb));
        EXPECT_FALSE(e.LookupBlock(e.BbtRoot(), 0, &ib, &cb)) << "below the first key";
        EXPECT_FALSE(e.LookupBlock(e.BbtRoot(), 0xFFFFFFF0, &ib, &cb));
    }
}

// Pages that lead back to themselves, and pointers past the end of the file:
// every walk and lookup ends and keeps what it could reach.
TEST(FixtureBtree, CyclesAndPointersPastTheEndTerminate)
{
    struct Case {
        const char* what;
        bool nbt;
        bool pastEnd;
    };
    for (const Case& c : {Case{"nbt cycle", true, false}, Case{"bbt cycle", false, false},
                          Case{"nbt past end", true, true}, Case{"bbt past end", false, true}}) {
        PstBuilder b({Layout::Unicode, 1, {3, 3, 2}});
        const StoreNids nids = b.AddStandardStore();
        for (int i = 0; i < 12; ++i)
            b.AddFolder(nids.top, {.name = QString("F%1").arg(i)});
        ASSERT_TRUE(b.Build());
        const uint64_t root = c.nbt ? b.NbtRootOffset() : b.BbtRootOffset();
        const uint64_t target = c.pastEnd ? uint64_t(b.Image().size()) + 4096 : root;
        b.SetIntermediateEntryIb(root, 1, target);
        for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            ScanResult r = ScanImage(b.Image(), mode);
            ASSERT_TRUE(r.opened);
            EXPECT_FALSE(r.paths.isEmpty()) << c.what;
            uint64_t data = 0, sub = 0;
            r.engine->SearchNbt(r.engine->NbtRoot(), 0x7FFFFFE1, true, &data, &sub);
            int messages = 0;
            r.engine->SearchNbt(r.engine->NbtRoot(), nids.top, false, nullptr, nullptr,
                                [&](uint64_t, uint64_t, uint64_t) { ++messages; });
            uint64_t ib = 0, cb = 0;
            r.engine->LookupBlock(r.engine->BbtRoot(), 0xFFFFFFF0, &ib, &cb);
        }
    }
}

TEST(FixtureBtree, StopDuringTheQuickScanKeepsWhatWasRead)
{
    PstBuilder b({Layout::Ansi, 1, {3, 0, 3}});
    const StoreNids nids = b.AddStandardStore();
    for (int i = 0; i < 30; ++i)
        b.AddFolder(nids.top, {.name = QString("F%1").arg(i, 2, 10, QChar('0'))});
    ASSERT_TRUE(b.Build());
    const int all = ScanImage(b.Image(), SCAN_MODE_QUICK).paths.size();
    auto pump = std::make_shared<CountingPump>();
    pump->stopAt = 12;
    const ScanResult r = ScanImage(b.Image(), SCAN_MODE_QUICK, [pump] { return (*pump)(); });
    EXPECT_LT(r.paths.size(), all);
}

// A page that a walk reached by a wrong pointer and rejected is not "read":
// the raw scan must still harvest it.
TEST(FixtureBtree, RejectedPagesAreStillHarvested)
{
    PstBuilder b({Layout::Unicode, 0, {3, 3, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    for (int i = 0; i < 10; ++i)
        b.AddMessage(inbox, {.subject = QString("m%1").arg(i)});
    ASSERT_TRUE(b.Build());
    const std::vector<PageRecord> bbtLeaves = b.Pages(false, 0, true);
    ASSERT_GE(bbtLeaves.size(), 2u);
    // The BBT walk finds nothing; an NBT pointer leads to a BBT leaf instead.
    b.ZeroPage(b.BbtRootOffset());
    b.SetIntermediateEntryIb(b.NbtRootOffset(), 0, bbtLeaves.front().ib);
    const ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
    EXPECT_EQ(r.engine->Scanner().BlockCount(), b.Writer().Blocks().size());
    EXPECT_TRUE(r.paths.contains("290/Top of Personal Folders/Inbox"));
}

}  // namespace
