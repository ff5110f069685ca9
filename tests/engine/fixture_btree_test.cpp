// B-tree walks and lookups on fixture files: what the quick walk skips, BID
// matching, cycles, pointers past the end, stop requests, and pages that a
// walk rejects.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "engine/pst_engine_seam.h"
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
    b.AddFolder(nids.top, {.name = "Late", .nid = MakeNid(NID_TYPE_NORMAL_FOLDER, 0x30000)});
    ASSERT_TRUE(b.Build());
    const ScanResult quick = ScanImage(b.Image(), SCAN_MODE_QUICK);
    EXPECT_FALSE(quick.paths.contains("Top of Personal Folders/Late"));
    EXPECT_TRUE(quick.paths.contains("Top of Personal Folders/Inbox"));
    const ScanResult advance = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
    EXPECT_TRUE(advance.paths.contains("Top of Personal Folders/Late"));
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
            ASSERT_TRUE(CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), be.bid, &ib, &cb))
                << std::hex << be.bid;
            EXPECT_EQ(ib, be.ib);
            EXPECT_EQ(cb, be.cb);
            if (!(be.bid & 1)) {
                // Readers ignore bit 0 of the BID they look for.
                EXPECT_TRUE(CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), be.bid | 1, &ib, &cb));
                EXPECT_EQ(ib, be.ib);
            }
            ++found;
        }
        EXPECT_GT(found, 40);
        uint64_t ib = 0, cb = 0;
        EXPECT_FALSE(CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), oddBid & ~uint64_t{1}, &ib, &cb));
        EXPECT_FALSE(CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), 0, &ib, &cb)) << "below the first key";
        EXPECT_FALSE(CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), 0xFFFFFFF0, &ib, &cb));
    }
}

// Pages that lead back to themselves, and pointers past the end of the file:
// every walk and lookup ends. A lookup in the damaged tree finds the right
// entry or nothing, and finds every entry of the part it still reaches; the
// other tree answers every lookup.
TEST(FixtureBtree, CyclesAndPointersPastTheEndTerminate)
{
    struct Case {
        const char* what;
        bool nbt;
        bool pastEnd;
    };
    for (const Case& c : {Case{"nbt cycle", true, false}, Case{"bbt cycle", false, false},
                          Case{"nbt past end", true, true}, Case{"bbt past end", false, true}}) {
        SCOPED_TRACE(c.what);
        PstBuilder b({Layout::Unicode, 1, {3, 3, 2}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        std::set<uint64_t> messages;
        for (int i = 0; i < 5; ++i)
            messages.insert(b.AddMessage(inbox, {.subject = QString("m%1").arg(i)}));
        for (int i = 0; i < 12; ++i)
            b.AddFolder(nids.top, {.name = QString("F%1").arg(i)});
        ASSERT_TRUE(b.Build());
        const uint64_t root = c.nbt ? b.NbtRootOffset() : b.BbtRootOffset();
        const uint64_t target = c.pastEnd ? uint64_t(b.Image().size()) + 4096 : root;
        b.SetIntermediateEntryIb(root, 1, target);
        for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            SCOPED_TRACE(mode == SCAN_MODE_QUICK ? "quick" : "advance");
            ScanResult r = ScanImage(b.Image(), mode);
            ASSERT_TRUE(r.opened);
            CPstEngine& e = *r.engine;
            EXPECT_FALSE(r.paths.isEmpty());

            int nodesFound = 0;
            for (const NbtEntry& node : b.Nodes()) {
                uint64_t data = 0, sub = 0;
                CPstEngineSeam(e).SearchNbt(CPstEngineSeam(e).NbtRoot(), node.nid, true, &data, &sub);
                if (data == 0)
                    continue;
                ++nodesFound;
                EXPECT_EQ(data, node.dataBid) << std::hex << node.nid;
                EXPECT_EQ(sub, node.subBid) << std::hex << node.nid;
            }
            // The raw scan of the advance mode finds every block, whatever the BBT.
            int blocksFound = 0;
            for (const BbtEntry& block : b.Writer().Blocks()) {
                uint64_t ib = 0, cb = 0;
                if (!CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), block.bid, &ib, &cb))
                    continue;
                ++blocksFound;
                EXPECT_EQ(ib, block.ib) << std::hex << block.bid;
                EXPECT_EQ(cb, block.cb) << std::hex << block.bid;
            }
            const int nodes = int(b.Nodes().size()), blocks = int(b.Writer().Blocks().size());
            if (c.nbt) {
                EXPECT_GT(nodesFound, 0);
                EXPECT_LT(nodesFound, nodes);
                EXPECT_EQ(blocksFound, blocks);
            } else {
                EXPECT_EQ(nodesFound, nodes);
                EXPECT_GT(blocksFound, 0);
                EXPECT_LE(blocksFound, blocks);
                if (mode == SCAN_MODE_QUICK) {
                    EXPECT_LT(blocksFound, blocks);
                } else {
                    EXPECT_EQ(blocksFound, blocks);
                }
            }
            uint64_t data = 1, sub = 1;
            CPstEngineSeam(e).SearchNbt(CPstEngineSeam(e).NbtRoot(), 0x7FFFFFE1, true, &data, &sub);
            EXPECT_EQ(data, 0u);
            EXPECT_EQ(sub, 0u);
            uint64_t ib = 0, cb = 0;
            EXPECT_FALSE(CPstEngineSeam(e).LookupBlock(CPstEngineSeam(e).BbtRoot(), 0xFFFFFFF0, &ib, &cb));

            // The quick listing of Inbox: each message reached once, all of
            // them when the node tree is sound.
            if (mode == SCAN_MODE_QUICK) {
                std::vector<uint64_t> listed;
                CPstEngineSeam(e).SearchNbt(CPstEngineSeam(e).NbtRoot(), inbox, false, nullptr, nullptr,
                                            [&](uint64_t nid, uint64_t, uint64_t) { listed.push_back(nid); });
                const std::set<uint64_t> distinct(listed.begin(), listed.end());
                EXPECT_EQ(distinct.size(), listed.size());
                EXPECT_TRUE(std::includes(messages.begin(), messages.end(), distinct.begin(), distinct.end()));
                if (!c.nbt) {
                    EXPECT_EQ(distinct, messages);
                }
            }
        }
    }
}

// A stop during the node-tree walk ends the walk; every folder whose entry
// was read before it is still shown, in its place. The walk goes in NID
// order, so what is kept is the store's own folders and the first of F00..F29.
TEST(FixtureBtree, StopDuringTheQuickScanKeepsWhatWasRead)
{
    PstBuilder b({Layout::Ansi, 1, {3, 0, 3}});
    const StoreNids nids = b.AddStandardStore();
    for (int i = 0; i < 30; ++i)
        b.AddFolder(nids.top, {.name = QString("F%1").arg(i, 2, 10, QChar('0'))});
    ASSERT_TRUE(b.Build());
    auto pump = std::make_shared<CountingPump>();
    pump->stopAt = 40;
    const ScanResult r = ScanImage(b.Image(), SCAN_MODE_QUICK, [pump] { return (*pump)(); });
    EXPECT_EQ(r.outcome, CPstEngine::ScanOutcome::Stopped);
    const int kept = r.paths.filter(QRegularExpression("^Top of Personal Folders/F\\d\\d$")).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 30);
    QStringList expected = {"Top of Personal Folders", "Top of Personal Folders/Deleted Items"};
    for (int i = 0; i < kept; ++i)
        expected << QString("Top of Personal Folders/F%1").arg(i, 2, 10, QChar('0'));
    EXPECT_EQ(r.paths, expected);
    EXPECT_EQ(ScanImage(b.Image(), SCAN_MODE_QUICK).paths.size(), 32);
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
    EXPECT_EQ(CPstEngineSeam(*r.engine).Scanner().BlockCount(), b.Writer().Blocks().size());
    EXPECT_TRUE(r.paths.contains("Top of Personal Folders/Inbox"));
}

// The BBT's 16-bit block size: in the ANSI layout 0x8000 and above stands for
// a block too large to read (the field is read signed); in the Unicode layout
// it is a size. Both the tree lookup and the raw scan's index follow the rule,
// and no block read ever exceeds 64 KB.
TEST(FixtureBtree, LargeBlockSizesFollowTheLayout)
{
    struct Case {
        Layout layout;
        uint16_t cb;
        uint64_t size;  // as looked up
    };
    const Case cases[] = {{Layout::Ansi, 0x7FFF, 0x7FFF},
                          {Layout::Ansi, 0x8000, 0xFFFFFFFF},
                          {Layout::Ansi, 0xFFFF, 0xFFFFFFFF},
                          {Layout::Unicode, 0x8000, 0x8000},
                          {Layout::Unicode, 0xFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        PstBuilder b({c.layout, 0, {}});
        b.AddStandardStore();
        const uint64_t bid = b.Writer().NewBid(false);
        b.Writer().WriteBlockAs(bid, Bytes(100, 0x5A));
        ASSERT_TRUE(b.Build());
        const Fmt& f = b.Format();
        bool patched = false;
        for (const PageRecord& leaf : b.Pages(false, 0, true)) {
            const std::vector<BbtEntry> entries = b.ReadBbtLeaf(leaf.ib);
            for (size_t i = 0; i < entries.size() && !patched; ++i) {
                if (entries[i].bid != bid)
                    continue;
                b.PatchU(leaf.ib + i * f.BbtLeafEntryBytes() + 2 * f.IdBytes(), c.cb, 2);
                b.ResealPage(leaf.ib);
                patched = true;
            }
        }
        ASSERT_TRUE(patched);
        for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            ScanResult r = ScanImage(b.Image(), mode);
            ASSERT_TRUE(r.opened);
            uint64_t ib = 0, size = 0;
            ASSERT_TRUE(CPstEngineSeam(*r.engine).LookupBlock(CPstEngineSeam(*r.engine).BbtRoot(), bid, &ib, &size));
            EXPECT_EQ(size, c.size) << std::hex << c.cb << " mode " << int(mode);
            std::vector<uint8_t> data;
            EXPECT_EQ(CPstEngineSeam(*r.engine).ReadRawBlock(bid, data), c.size <= 0xFFFF) << std::hex << c.cb;
            if (c.size <= 0xFFFF) {
                EXPECT_EQ(data.size(), c.size);
            }
        }
    }
}

// Reading a block by place: at most 64 KB, and only from inside the file.
TEST(FixtureBtree, BlockReadsAreCappedAt64K)
{
    PstBuilder b({Layout::Unicode, 0, {}});
    b.AddStandardStore();
    ASSERT_TRUE(b.Build());
    QTemporaryDir dir;
    const QString path = dir.filePath("fixture.pst");
    ASSERT_TRUE(b.WriteFile(path));
    CPstEngine e(dir.filePath("work/"));
    ASSERT_TRUE(e.OpenSourceFile(path));
    ASSERT_GT(CPstEngineSeam(e).FileSize(), uint64_t{0x30000});
    std::vector<uint8_t> out;
    // Checked first: a missing cap would allocate what the others ask for.
    ASSERT_FALSE(CPstEngineSeam(e).ReadBlockAt(0x1000, 0x10001, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(CPstEngineSeam(e).ReadBlockAt(0x1000, 0x10000, out));
    EXPECT_EQ(out.size(), 0x10000u);
    EXPECT_FALSE(CPstEngineSeam(e).ReadBlockAt(0x1000, 0xFFFFFFFF, out));
    EXPECT_FALSE(CPstEngineSeam(e).ReadBlockAt(CPstEngineSeam(e).FileSize(), 16, out));
}

}  // namespace
