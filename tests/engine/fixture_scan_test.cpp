// Quick and advance scans over files written by the fixture builder, sound
// and damaged, in both layouts and all three encodings.
#include <gtest/gtest.h>

#include "fixture_util.h"

using namespace pstfix;

namespace {

struct LayoutCase {
    Layout layout;
    int crypt;
};
const LayoutCase kLayouts[] = {{Layout::Ansi, 0}, {Layout::Ansi, 1}, {Layout::Ansi, 2},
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
        MessageSpec m;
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

const QStringList kSamplePaths = {"Top of Personal Folders",
                                  "Top of Personal Folders/Calendar",
                                  "Top of Personal Folders/Contacts",
                                  "Top of Personal Folders/Deleted Items",
                                  "Top of Personal Folders/Inbox",
                                  "Top of Personal Folders/Inbox/Projects"};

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

        const ScanResult advance = ScanImage(image, SCAN_MODE_ADVANCE);
        QStringList stripped;
        for (const QString& p : advance.paths)
            if (p != "290")
                stripped << Strip290(p);
        EXPECT_EQ(stripped, kSamplePaths) << Name(c);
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
            QSet<QString> got;
            for (const QString& p : advance.paths)
                got.insert(Strip290(p));
            // Folders with messages survive every damage here.
            EXPECT_TRUE(got.contains("Top of Personal Folders/Inbox")) << Name(c) << " " << d.what;
            EXPECT_TRUE(got.contains("Top of Personal Folders/Inbox/Projects")) << Name(c) << " " << d.what;
        }
    }
}

}  // namespace
