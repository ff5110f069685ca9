// Quick and advance scans over files written by the fixture builder, sound
// and damaged, in both layouts and all three encodings.
#include <gtest/gtest.h>

#include "fixture_util.h"
#include "format/pst_layout.h"

using namespace pstfix;

namespace {

struct LayoutCase {
    Layout layout;
    int crypt;
};
const LayoutCase kLayouts[] = {{Layout::Ansi, 0},    {Layout::Ansi, 1},    {Layout::Ansi, 2},
                               {Layout::Unicode, 0}, {Layout::Unicode, 1}, {Layout::Unicode, 2}};

std::string Name(const LayoutCase& c)
{
    return std::string(c.layout == Layout::Ansi ? "ansi" : "unicode") + "/crypt" + std::to_string(c.crypt);
}

// A store with a few folders and messages, small fan-out so every tree has
// several levels.
QByteArray SampleStore(const LayoutCase& c, StoreNids* nidsOut = nullptr, PstBuilder** keep = nullptr)
{
    auto* b = new PstBuilder({c.layout, c.crypt, {3, 4, 3}});
    const StoreNids nids = b->AddStandardStore();
    const uint64_t inbox = b->AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t sub = b->AddFolder(inbox, {.name = "Projects"});
    b->AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    b->AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    for (int i = 0; i < 6; ++i) {
        MessagePlan m;
        m.subject = QString("Message %1").arg(i);
        m.body = QString("Body %1 ").repeated(200 * (i + 1));
        b->AddMessage(i % 2 ? inbox : sub, m);
    }
    b->Build();
    const QByteArray image = b->Image();
    if (nidsOut)
        *nidsOut = nids;
    if (keep)
        *keep = b;
    else
        delete b;
    return image;
}

const QStringList kSamplePaths = {"Top of Personal Folders",          "Top of Personal Folders/Calendar",
                                  "Top of Personal Folders/Contacts", "Top of Personal Folders/Deleted Items",
                                  "Top of Personal Folders/Inbox",    "Top of Personal Folders/Inbox/Projects"};

TEST(FixtureScan, BothModesAllLayoutsAndEncodings)
{
    for (const auto& c : kLayouts) {
        const QByteArray image = SampleStore(c);
        const ScanResult quick = ScanImage(image, SCAN_MODE_QUICK);
        ASSERT_TRUE(quick.opened) << Name(c);
        EXPECT_EQ(quick.paths, kSamplePaths) << Name(c);
        EXPECT_EQ(quick.engine->IsAnsiFile(), c.layout == Layout::Ansi ? 1u : 0u);
        EXPECT_TRUE(quick.Bold("Inbox")) << Name(c);
        EXPECT_EQ(quick.tree->At(quick.tree->ByText("Contacts")).image, FOLDER_ICON_CONTACTS);

        // The nameless root folder is the file's own line in both scans.
        const ScanResult advance = ScanImage(image, SCAN_MODE_ADVANCE);
        EXPECT_EQ(advance.paths, kSamplePaths) << Name(c);
        // Everything came from the live trees: flag 0, and no folder twice.
        for (size_t i = 0; i < advance.engine->Folders().Count(); ++i) {
            if (advance.engine->Folders().nids[i] != 1) {
                EXPECT_EQ(advance.engine->Folders().flags[i], 0) << Name(c);
            }
        }
    }
}

// Damage that the independent readers give up on: the advance scan still
// brings the folders back from the pages that survive.
TEST(FixtureScan, ZeroedRootsHeaderAndRedirectedRoot)
{
    struct Damage {
        const char* what;
        std::function<void(PstBuilder&)> apply;
    };
    const Damage damages[] = {
        {"nbt root zeroed", [](PstBuilder& x) { x.ZeroPage(x.NbtRootOffset()); }},
        {"bbt root zeroed", [](PstBuilder& x) { x.ZeroPage(x.BbtRootOffset()); }},
        {"header zeroed", [](PstBuilder& x) { x.ZeroRange(0, 4096); }},
        {"nbt root points at the bbt root", [](PstBuilder& x) { x.SetHeaderRoot(true, x.BbtRootOffset()); }},
        {"truncated tail", [](PstBuilder& x) { x.Truncate(x.Image().size() - 700); }},
    };
    for (const auto& c : kLayouts) {
        for (const Damage& d : damages) {
            PstBuilder* b = nullptr;
            SampleStore(c, nullptr, &b);
            std::unique_ptr<PstBuilder> owner(b);
            d.apply(*b);
            const QByteArray damaged = b->Image();
            const ScanResult quick = ScanImage(damaged, SCAN_MODE_QUICK);
            ASSERT_TRUE(quick.opened) << Name(c) << " " << d.what;
            const ScanResult advance = ScanImage(damaged, SCAN_MODE_ADVANCE);
            const QSet<QString> got(advance.paths.begin(), advance.paths.end());
            // Folders with messages survive every damage here.
            EXPECT_TRUE(got.contains("Top of Personal Folders/Inbox")) << Name(c) << " " << d.what;
            EXPECT_TRUE(got.contains("Top of Personal Folders/Inbox/Projects")) << Name(c) << " " << d.what;
        }
    }
}

// A file with no PST data in it says so at the end of the advance scan,
// instead of a completed scan over an empty tree; so does a PST header with
// nothing behind it. A PST whose header is gone while its pages survive is
// no such file.
TEST(FixtureScan, AFileWithoutPstDataSaysSo)
{
    const QByteArray sound = SampleStore({Layout::Unicode, 1});
    QByteArray headerless = sound;
    headerless.replace(0, 4096, QByteArray(4096, '\0'));
    QByteArray text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + QByteArray::number(i) + " of a text file\n";
    struct Case {
        const char* what;
        QByteArray image;
        bool pst;
    };
    const Case cases[] = {
        {"an empty file", QByteArray(), false},
        {"the first 40 bytes of a PST", sound.left(40), false},
        {"an HTML page", "<html><head><title>Mail</title></head><body>Inbox</body></html>\n", false},
        {"a text file", text, false},
        {"a PST whose header is gone", headerless, true},
        {"a PST header alone", sound.left(4096), false},
    };
    for (const Case& c : cases) {
        const ScanResult r = ScanImage(c.image, SCAN_MODE_ADVANCE);
        ASSERT_TRUE(r.opened) << c.what;
        if (c.pst) {
            EXPECT_EQ(r.outcome, CPstEngine::ScanOutcome::Completed) << c.what;
            EXPECT_EQ(r.engine->GetLastErrorText(), "") << c.what;
        } else {
            EXPECT_EQ(r.outcome, CPstEngine::ScanOutcome::NoPstData) << c.what;
            EXPECT_EQ(r.engine->GetLastErrorText(), "The file holds no recoverable PST data.") << c.what;
            EXPECT_TRUE(r.paths.isEmpty()) << c.what;
        }
    }
    EXPECT_TRUE(ScanImage(headerless, SCAN_MODE_ADVANCE).paths.contains("Top of Personal Folders/Inbox/Projects"));
    // The quick scan reads no page it is not led to, so it cannot tell.
    EXPECT_EQ(ScanImage(text, SCAN_MODE_QUICK).outcome, CPstEngine::ScanOutcome::Completed);
}

// Pages that pass for B-tree pages of the other layout, as many as the store
// has of its own: 0x80 (a block tree page) twice in the trailer and the
// shape of an empty leaf.
QByteArray DecoyPages(bool ansiShape, int count)
{
    QByteArray page(PAGE_BYTES, '\0');
    const PstLayout& layout = LayoutOf(ansiShape);
    page[qsizetype(layout.pageTrailerAt)] = char(PTYPE_BBT);
    page[qsizetype(layout.pageTrailerAt) + 1] = char(PTYPE_BBT);
    page[qsizetype(layout.pageShapeAt) + 1] = char(layout.btEntry.max);
    page[qsizetype(layout.pageShapeAt) + 2] = char(layout.btEntry.bytes);
    return page.repeated(count);
}

// A version field gone (zeros over it) leaves the layout to the roots the
// header still names: pages of the other layout, wherever they lie and
// however many, do not mislead it. Both scans then find the store.
TEST(FixtureScan, AZeroedVersionIsReadInTheLayoutOfTheHeadersRoots)
{
    for (const Layout layout : {Layout::Unicode, Layout::Ansi}) {
        const bool ansi = layout == Layout::Ansi;
        SCOPED_TRACE(ansi ? "ansi" : "unicode");
        QByteArray image = SampleStore({layout, 1});
        image.replace(HEADER_VERSION_AT, 2, QByteArray(2, '\0'));
        // More decoys than the store has pages of its own, in the one window
        // a small file is sampled with.
        image += DecoyPages(!ansi, int(image.size() / PAGE_BYTES));
        for (const uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            const ScanResult r = ScanImage(image, mode);
            ASSERT_TRUE(r.opened);
            EXPECT_EQ(r.engine->IsAnsiFile(), ansi ? 1u : 0u);
            EXPECT_EQ(r.outcome, CPstEngine::ScanOutcome::Completed);
            EXPECT_EQ(r.paths, kSamplePaths);
        }
    }
}

// With the header lost (zeroed) nothing names the layout: the guess from
// windows of the file sees only the first megabyte of a small one, where
// this store keeps its data, while its B-tree pages lie after it (and a few
// pages of the other layout lie in it). The advance scan counts the pages of
// both layouts over the whole file and reads it in the layout that has them.
TEST(FixtureScan, ALostHeaderIsReadInTheLayoutOfTheFilesPages)
{
    for (const Layout layout : {Layout::Unicode, Layout::Ansi}) {
        const bool ansi = layout == Layout::Ansi;
        SCOPED_TRACE(ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 1, {3, 4, 3}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        b.AddFolder(nids.top, {.name = "Empty"});
        QByteArray big(1200 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 13 + i / 4096);
        MessagePlan m;
        m.subject = "carries a megabyte";
        m.attachments = {{"big.bin", big}};
        b.AddMessage(inbox, m);
        b.AddMessage(inbox, {.subject = "small"});
        ASSERT_TRUE(b.Build());
        QByteArray image = b.Image();
        for (const bool nbt : {true, false}) {
            for (const PageRecord& page : b.Pages(nbt)) {
                ASSERT_GT(page.ib, uint64_t{1} << 20) << "the tree pages lie after the first megabyte";
            }
        }
        image.replace(0, 512, QByteArray(512, '\0'));
        // Decoys in the first megabyte, fewer than the store's own pages.
        image.replace(0x10000, 3 * PAGE_BYTES, DecoyPages(!ansi, 3));

        const ScanResult r = ScanImage(image, SCAN_MODE_ADVANCE);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.engine->IsAnsiFile(), ansi ? 1u : 0u);
        EXPECT_EQ(r.outcome, CPstEngine::ScanOutcome::Completed);
        EXPECT_EQ(r.paths, (QStringList{"Top of Personal Folders", "Top of Personal Folders/Deleted Items",
                                        "Top of Personal Folders/Empty", "Top of Personal Folders/Inbox"}));
    }
}

// Asked to stop during the page scan of the advance scan, the scan keeps
// every folder it found: those of the walks, and those that the pages read
// before the stop held. (The tree was emptied and, with the stop request
// still standing, nothing was put back.)
TEST(FixtureScan, StopDuringTheAdvanceScanKeepsWhatItFound)
{
    for (const bool walkable : {true, false}) {
        SCOPED_TRACE(walkable ? "trees intact" : "node tree lost: pages only");
        PstBuilder* raw = nullptr;
        SampleStore({Layout::Unicode, 1}, nullptr, &raw);
        std::unique_ptr<PstBuilder> b(raw);
        uint64_t lastLeaf = 0;
        for (const PageRecord& page : b->Pages(true, 0))
            lastLeaf = std::max(lastLeaf, page.ib);
        if (!walkable)
            b->ZeroPage(b->NbtRootOffset());
        const QByteArray image = b->Image();
        ASSERT_LT(lastLeaf, 2u * 65536) << "the leaves lie before the stop";
        ASSERT_GT(image.size(), 3 * 65536) << "the stop comes before the end";
        const ScanResult whole = ScanImage(image, SCAN_MODE_ADVANCE);

        // The pump asks to stop once two chunks are scanned, and keeps asking.
        RecordingProgressSink progress;
        const auto pump = [&progress] {
            return !progress.statusTexts.empty() && progress.statusTexts.back().startsWith("Processing : 65536 ");
        };
        bool stopAsked = false;
        const ScanResult r = ScanImage(
            image, SCAN_MODE_ADVANCE, [&] { return stopAsked = stopAsked || pump(); }, &progress);
        EXPECT_EQ(r.outcome, CPstEngine::ScanOutcome::Stopped);
        EXPECT_EQ(progress.positions.size(), 2u) << "the page scan ended at the stop";
        EXPECT_TRUE(whole.paths.contains("Top of Personal Folders/Inbox/Projects"));
        EXPECT_EQ(r.paths, whole.paths);
    }
}

}  // namespace
