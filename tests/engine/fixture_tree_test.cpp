// What each scan mode makes of a store's folders: names, stale copies, lost
// folders, orphan messages, and the store's root folder.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "engine/pst_engine_seam.h"
#include "fixture_util.h"
#include "items_test_util.h"

using namespace pstfix;

namespace {

struct StoreNidsPlus {
    StoreNids s;
    uint64_t inbox, nameless, quiet, goneEmpty, goneParent, goneChild, orphan;
};

// Builds the same store twice: once to learn where everything goes, then
// again with stale leaf pages made from those entries (block placement is
// deterministic, and stale pages go after every block).
QByteArray DamagedHistoryStore(StoreNidsPlus* out)
{
    const uint64_t lostFolder = MakeNid(NID_TYPE_NORMAL_FOLDER, 0x7777);
    std::vector<NbtEntry> stale;
    QByteArray image;
    for (int pass = 0; pass < 2; ++pass) {
        PstBuilder b({Layout::Unicode, 1, {4, 0, 3}});
        StoreNidsPlus n;
        n.s = b.AddStandardStore();
        n.inbox = b.AddFolder(n.s.top, {.name = "Inbox"});
        b.AddMessage(n.inbox, {.subject = "hello"});
        // A folder whose name cannot be read, with a message in it.
        n.nameless = b.AddFolder(n.s.top, {.name = "x", .omitDisplayName = true});
        b.AddMessage(n.nameless, {.subject = "in a nameless folder"});
        // A folder that says it is empty although a message names it.
        n.quiet = b.AddFolder(n.s.top, {.name = "Quiet", .contentCount = 0u});
        b.AddMessage(n.quiet, {.subject = "unseen"});
        // Deleted folders that only stale pages remember.
        n.goneEmpty = b.AddFolder(n.s.top, {.name = "Gone empty", .live = false});
        n.goneParent = b.AddFolder(n.s.top, {.name = "Gone parent", .live = false});
        n.goneChild = b.AddFolder(n.goneParent, {.name = "Gone child", .live = false});
        n.orphan = b.AddMessage(n.inbox, {.subject = "orphan", .live = false});
        if (pass == 1)
            b.AddStaleNbtLeaf(stale);
        EXPECT_TRUE(b.Build());
        if (pass == 0) {
            NbtEntry orphan = b.NodeEntry(n.orphan);
            orphan.parentNid = lostFolder;  // its folder is lost altogether
            NbtEntry oldInbox = b.NodeEntry(n.inbox);
            oldInbox.parentNid = n.goneParent;  // an older copy: the live entry must win
            stale = {b.NodeEntry(n.s.top),     oldInbox, b.NodeEntry(n.goneEmpty), b.NodeEntry(n.goneParent),
                     b.NodeEntry(n.goneChild), orphan};
        }
        image = b.Image();
        *out = n;
    }
    return image;
}

int IndexOf(const CPstEngine& e, uint64_t nid)
{
    const auto& nids = e.Folders().nids;
    for (size_t i = 0; i < nids.size(); ++i)
        if (nids[i] == nid)
            return static_cast<int>(i);
    return -1;
}

TEST(FixtureTree, AdvanceScanRebuildsLostAndStaleFolders)
{
    StoreNidsPlus n;
    const QByteArray image = DamagedHistoryStore(&n);
    const ScanResult r = ScanImage(image, SCAN_MODE_ADVANCE);
    const CPstEngine& e = *r.engine;
    const QString namelessText = QString::number(n.nameless);
    const QString orphanFolder = QString::number(MakeNid(NID_TYPE_NORMAL_FOLDER, 0x7777));
    EXPECT_EQ(r.paths, QStringList({"Orphan Folder", "Orphan Folder/" + orphanFolder, "Top of Personal Folders",
                                    "Top of Personal Folders/" + namelessText, "Top of Personal Folders/Deleted Items",
                                    "Top of Personal Folders/Gone parent", "Top of Personal Folders/Inbox",
                                    "Top of Personal Folders/Quiet"}));
    // The live entry wins over the stale one, and keeps the walk's flag.
    const int inbox = IndexOf(e, n.inbox);
    ASSERT_GE(inbox, 0);
    EXPECT_EQ(e.Folders().parentNids[inbox], n.s.top);
    EXPECT_EQ(e.Folders().flags[inbox], 0);
    EXPECT_EQ(e.Folders().flags[IndexOf(e, n.goneParent)], 1);
    // Nameless: shown by its NID, with the mail icon; named by a message: bold.
    EXPECT_EQ(r.tree->At(r.tree->ByText(namelessText)).image, FOLDER_ICON_MAIL);
    EXPECT_TRUE(r.Bold("Quiet"));
    EXPECT_TRUE(r.Bold(orphanFolder));
    EXPECT_EQ(e.Folders().counts[IndexOf(e, MakeNid(NID_TYPE_NORMAL_FOLDER, 0x7777))], 10u);
    // Found only by the raw scan, empty and childless: pruned in one pass, so
    // "Gone child" goes while its parent, visited first, stays.
    EXPECT_EQ(r.tree->ByText("Gone empty"), TREE_ITEM_NONE);
    EXPECT_EQ(e.Folders().treeItems[IndexOf(e, n.goneEmpty)], TREE_ITEM_NONE);
}

TEST(FixtureTree, QuickScanShowsNamedFoldersOnly)
{
    StoreNidsPlus n;
    const QByteArray image = DamagedHistoryStore(&n);
    const ScanResult r = ScanImage(image, SCAN_MODE_QUICK);
    EXPECT_EQ(r.paths, QStringList({"Top of Personal Folders", "Top of Personal Folders/Deleted Items",
                                    "Top of Personal Folders/Inbox", "Top of Personal Folders/Quiet"}));
    EXPECT_FALSE(r.Bold("Quiet")) << "the quick scan trusts the content count";
}

TEST(FixtureTree, NamelessFolderInQuickScanLetsItsChildrenBecomeRoots)
{
    PstBuilder b({Layout::Ansi, 2, {}});
    const StoreNids s = b.AddStandardStore();
    const uint64_t hidden = b.AddFolder(s.top, {.name = "x", .containerClass = "", .omitDisplayName = true});
    b.AddFolder(hidden, {.name = "Child", .containerClass = ""});
    ASSERT_TRUE(b.Build());
    const ScanResult r = ScanImage(b.Image(), SCAN_MODE_QUICK);
    EXPECT_EQ(r.paths, QStringList({"Child", "Top of Personal Folders", "Top of Personal Folders/Deleted Items"}));
    EXPECT_EQ(r.tree->At(r.tree->ByText("Child")).image, FOLDER_ICON_MAIL) << "an empty class shows as mail";
}

// The nameless root folder is the file's own line: its folders are the
// line's children in the advance scan as in the quick scan, and never a
// folder named by its NID. A message that names the root as its folder
// stays reachable, by the root's number under the Orphan Folder; the
// root's folders stay where they are.
TEST(FixtureTree, NamelessRootFolderIsTheFileLine)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids s = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(s.top, {.name = "Inbox"});
    b.AddMessage(inbox, {.subject = "hello"});
    b.AddFolder(s.root, {.name = "Beside top"});
    b.AddMessage(s.root, {.subject = "in the root"});
    ASSERT_TRUE(b.Build());
    const QStringList below = {"Beside top", "Top of Personal Folders", "Top of Personal Folders/Deleted Items",
                               "Top of Personal Folders/Inbox"};
    EXPECT_EQ(ScanImage(b.Image(), SCAN_MODE_QUICK).paths, below);
    const ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
    EXPECT_EQ(r.paths, QStringList({"Beside top", "Orphan Folder", "Orphan Folder/290", "Top of Personal Folders",
                                    "Top of Personal Folders/Deleted Items", "Top of Personal Folders/Inbox"}));
    EXPECT_EQ(r.engine->FindFolderIndex(r.tree->Top()), -1) << "the file line lists nothing of its own";
    EXPECT_EQ(CPstEngineSeam(*r.engine).FolderTree().ParentItem(r.tree->ByText("Top of Personal Folders")),
              r.tree->Top());
    items::ItemListRecorder list;
    r.engine->ListFolderItems(r.tree->ByText("290"), &list, FOLDER_ICON_MAIL);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].subject, "in the root");
}

// A store whose root folder has a name: it is its own parent, and must still
// lead to its folders in the quick scan (else the scan would find nothing).
TEST(FixtureTree, NamedRootFolderIsARootInBothModes)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    StoreSpec spec;
    spec.nameRootFolder = true;
    const StoreNids s = b.AddStandardStore(spec);
    b.AddFolder(s.top, {.name = "Inbox"});
    ASSERT_TRUE(b.Build());
    for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
        const ScanResult r = ScanImage(b.Image(), mode);
        EXPECT_TRUE(r.paths.contains("Root/Top of Personal Folders/Inbox")) << int(mode);
        EXPECT_TRUE(CPstEngineSeam(*r.engine).FolderTree().RootHasChildren());
    }
}

// Node entries that cannot be what they say, as a leaf page partly
// overwritten by text holds them ("_AAA" is 0x4141415F): a NID with bits in
// its upper half, a message or folder whose parent is no folder. Whether the
// raw scan harvests them from a stale page or a walk reads them from the live
// tree, none becomes a folder (they were bold "Orphan Folder" children named
// 1094795615, and copies of Inbox).
TEST(FixtureTree, GarbageNodeEntriesMakeNoFolders)
{
    constexpr uint64_t kGarbage = 0x4141415F;
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "in the live tree" : "on a stale page");
        PstBuilder b({Layout::Unicode, 1, {}});
        const StoreNids s = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(s.top, {.name = "Inbox"});
        b.AddMessage(inbox, {.subject = "hello"});
        const uint64_t lost = MakeNid(NID_TYPE_NORMAL_FOLDER, 0x7777);
        const uint64_t orphan = b.AddMessage(inbox, {.subject = "orphan", .live = false});
        const NbtEntry in = b.NodeEntry(inbox);
        NbtEntry lostOrphan = b.NodeEntry(orphan);
        lostOrphan.parentNid = lost;  // a message of a lost folder: still shown
        const std::vector<NbtEntry> entries = {
            {0x41414144, in.dataBid, 0, kGarbage},  // a message in "_AAA"
            {(uint64_t{0x41414141} << 32) | MakeNid(NID_TYPE_NORMAL_FOLDER, 0x500), in.dataBid, 0, s.top},
            {MakeNid(NID_TYPE_NORMAL_FOLDER, 0x501), in.dataBid, 0, kGarbage},       // a folder in "_AAA"
            {MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x20000), in.dataBid, 0, 0x41414141},  // parent of type 1
            lostOrphan,
        };
        if (live) {
            for (const NbtEntry& e : entries)
                b.Writer().AddNode(e);
        } else {
            b.AddStaleNbtLeaf(entries);
        }
        ASSERT_TRUE(b.Build());
        for (const uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            SCOPED_TRACE(mode == SCAN_MODE_QUICK ? "quick" : "advance");
            const ScanResult r = ScanImage(b.Image(), mode);
            EXPECT_EQ(r.paths.filter(QRegularExpression("(^|/)Inbox$")).size(), 1) << r.paths.join(", ").toStdString();
            EXPECT_EQ(r.tree->ByText(QString::number(kGarbage)), TREE_ITEM_NONE);
            EXPECT_EQ(r.tree->ByText(QString::number(0x41414141)), TREE_ITEM_NONE);
            if (mode == SCAN_MODE_ADVANCE) {
                EXPECT_EQ(r.paths.filter(QRegularExpression("^Orphan Folder")),
                          QStringList({"Orphan Folder", "Orphan Folder/" + QString::number(lost)}));
            }
        }
    }
}

}  // namespace
