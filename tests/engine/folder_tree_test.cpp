// Building the folder tree from a folder table: roots, order, bold, prune,
// expansion, and the bounds that damaged tables need.
#include <gtest/gtest.h>

#include "engine/folder_tree_builder.h"
#include "tests/support/recording_sinks.h"

namespace {

// A bare folder table run through the builder, drawn into a recording tree; `builder` is declared
// after `table` so the table it holds already exists when it is made. Each `Append` gives a name,
// container class, NID, parent NID, content count and a flag that marks a folder found only by the
// raw scan.
struct Fixture {
    CFolderTable table;
    CFolderTreeBuilder builder{table};
    RecordingTreeSink tree;
    PUMPPROC pump;
    // Every build hangs its roots under the sink's own top item; only the advance mode prunes.
    void Build(uint8_t mode) { builder.InsertTree(&tree, tree.Top(), mode == SCAN_MODE_ADVANCE, pump, nullptr); }
};

TEST(FolderTree, RootsChildrenOrderAndBold)
{
    Fixture f;
    auto& t = f.table;
    // Parent 0x122 is in no row here, so both this folder and "Search Root" become roots.
    t.Append("Top of Personal Folders", "", 0x8022, 0x122, 0, 1);
    t.Append("Inbox", "IPF.Note", 0x8042, 0x8022, 3, 1);
    t.Append("Calendar", "IPF.Appointment", 0x8062, 0x8022, 0, 0);
    t.Append("Sub", "IPF.Note", 0x8082, 0x8042, 0, 0);
    t.Append("Search Root", "", 0x80a2, 0x122, 0, 0);
    f.Build(SCAN_MODE_QUICK);
    // Siblings come out sorted by name: "Calendar" before "Inbox", "Search Root" before "Top…".
    EXPECT_EQ(f.tree.Paths(), QStringList({"Search Root", "Top of Personal Folders", "Top of Personal Folders/Calendar",
                                           "Top of Personal Folders/Inbox", "Top of Personal Folders/Inbox/Sub"}));
    const auto& inbox = f.tree.At(f.tree.ByText("Inbox"));
    // A content count of 3 makes the folder bold; the zero count of "Calendar" leaves it plain.
    EXPECT_TRUE(inbox.bold);
    EXPECT_EQ(inbox.image, FOLDER_ICON_MAIL);
    EXPECT_EQ(f.tree.At(f.tree.ByText("Calendar")).image, FOLDER_ICON_CALENDAR);
    EXPECT_FALSE(f.tree.At(f.tree.ByText("Calendar")).bold);
    // The top of the store is expanded with its ancestors; each folder is
    // found back from its tree item.
    EXPECT_TRUE(f.tree.At(f.tree.ByText("Top of Personal Folders")).expanded);
    // The index is the row's place in append order: "Sub" is the fourth row, so 3.
    EXPECT_EQ(f.builder.FindFolderIndex(f.tree.ByText("Sub")), 3);
    EXPECT_TRUE(f.builder.RootHasChildren());
}

TEST(FolderTree, SelfParentedAndCyclicFoldersStillShow)
{
    Fixture f;
    auto& t = f.table;
    t.Append("Root", "", 0x122, 0x122, 0, 0);  // the store's root names itself as parent
    t.Append("Top", "", 0x8022, 0x122, 0, 0);
    t.Append("A", "", 0x8042, 0x8062, 0, 0);  // A and B each other's parent
    t.Append("B", "", 0x8062, 0x8042, 0, 0);
    f.Build(SCAN_MODE_QUICK);
    // A self-parent becomes a root, and of the A–B cycle A comes out as the root with B below it,
    // so no folder is lost to the loop.
    EXPECT_EQ(f.tree.Paths(), QStringList({"A", "A/B", "Root", "Root/Top"}));
}

TEST(FolderTree, DuplicateNidsAttachUnderTheFirst)
{
    Fixture f;
    auto& t = f.table;
    t.Append("P", "", 0x8022, 0, 0, 0);
    t.Append("P again", "", 0x8022, 0, 0, 0);
    t.Append("C", "", 0x8042, 0x8022, 0, 0);
    f.Build(SCAN_MODE_QUICK);
    // "C" names NID 0x8022, which two rows share; it goes under "P", the first of them, and "P
    // again" stays a childless root.
    EXPECT_EQ(f.tree.Paths(), QStringList({"P", "P/C", "P again"}));
}

TEST(FolderTree, AdvancePruneKeepsWalkedBoldAndParents)
{
    Fixture f;
    auto& t = f.table;
    // Parent 0 is in no row, so this folder is the root that the others hang from.
    t.Append("290", "IPF.NOTE", 0x122, 0, 0, 0);
    t.Append("Raw empty", "IPF.NOTE", 0x8022, 0x122, 0, 1);   // pruned
    t.Append("Raw bold", "IPF.NOTE", 0x8042, 0x122, 4, 1);    // kept: has contents
    t.Append("Raw parent", "IPF.NOTE", 0x8062, 0x122, 0, 1);  // kept: has a child
    t.Append("Walked child", "IPF.NOTE", 0x8082, 0x8062, 0, 0);
    t.Append("Walked empty", "IPF.NOTE", 0x80a2, 0x122, 0, 0);  // kept: the walk found it
    t.Append("Orphan Folder", "IPF.NOTE", 1, 0, 0, 1);          // pruned: no orphans
    f.Build(SCAN_MODE_ADVANCE);
    // Raw-only rows go when they have no contents and no child, while walked rows stay even if
    // empty.
    EXPECT_EQ(f.tree.Paths(), QStringList({"290", "290/Raw bold", "290/Raw parent", "290/Raw parent/Walked child",
                                           "290/Walked empty"}));
    EXPECT_EQ(f.table.treeItems[1], TREE_ITEM_NONE) << "a pruned folder has no item any more";
    EXPECT_EQ(f.builder.ParentItem(f.tree.ByText("Walked child")), f.tree.ByText("Raw parent"));
    // A root's parent item is the sink's top item, not TREE_ITEM_NONE.
    EXPECT_EQ(f.builder.ParentItem(f.tree.ByText("290")), f.tree.Top());
    EXPECT_EQ(f.builder.FindFolderIndex(TREE_ITEM_NONE), -1);
}

TEST(FolderTree, ExpandsTopOfPersonalFoldersInAnyCaseWithAncestors)
{
    Fixture f;
    auto& t = f.table;
    t.Append("Outer", "", 0x8022, 0, 0, 0);
    // The name matches in any case; the folder, "Outer" and the sink's top expand, but "Inner"
    // below does not.
    t.Append("top OF personal FOLDERS", "", 0x8042, 0x8022, 0, 0);
    t.Append("Inner", "", 0x8062, 0x8042, 0, 0);
    t.Append("Other", "", 0x8082, 0, 0, 0);
    t.Append("Leaf", "", 0x80a2, 0x8082, 0, 0);
    f.Build(SCAN_MODE_QUICK);
    EXPECT_TRUE(f.tree.At(f.tree.ByText("top OF personal FOLDERS")).expanded);
    EXPECT_TRUE(f.tree.At(f.tree.ByText("Outer")).expanded);
    EXPECT_TRUE(f.tree.At(f.tree.Top()).expanded);
    EXPECT_FALSE(f.tree.At(f.tree.ByText("Inner")).expanded);
}

TEST(FolderTree, StopRequestEndsInsertionButExpansionRuns)
{
    Fixture f;
    CountingPump pump;
    // The pump asks to stop on its third call, so only two items are made, yet the expansion after
    // insertion still runs.
    pump.stopAt = 3;
    f.pump = [&pump] { return pump(); };
    auto& t = f.table;
    t.Append("IPM_SUBTREE", "", 0x8022, 0, 0, 0);
    for (int i = 0; i < 10; ++i)
        t.Append(QString("F%1").arg(i), "", 0x8042 + 0x20 * i, 0x8022, 0, 0);
    f.Build(SCAN_MODE_QUICK);
    EXPECT_EQ(f.tree.Paths().size(), 2);
    EXPECT_TRUE(f.tree.At(f.tree.ByText("IPM_SUBTREE")).expanded);
}

// A crafted or damaged table can nest folders far deeper than any call stack.
TEST(FolderTree, DeepChainsAndWideLevelsAreLinear)
{
    Fixture f;
    auto& t = f.table;
    const int depth = 100000;
    // Each NID steps by 0x20, which keeps the low five type bits at 2. The first row's parent
    // 0x8002 is in no row, so the chain is one root 100000 levels deep; a builder that recursed
    // per level would overflow the stack.
    for (int i = 0; i < depth; ++i)
        t.Append(QString::number(i), "", 0x8002 + 0x20 * uint64_t(i + 1), 0x8002 + 0x20 * uint64_t(i), 0, 0);
    // Parent 0x42 is in no row, so these 20000 rows are sibling roots, the wide case.
    for (int i = 0; i < 20000; ++i)
        t.Append(QString("w%1").arg(i), "", 0x10000002 + 0x20 * uint64_t(i), 0x42, 0, 0);
    f.Build(SCAN_MODE_QUICK);
    const auto walk = f.tree.Walk();
    ASSERT_EQ(walk.size(), size_t(depth + 20000));
    int deepest = 0;
    for (const auto& [item, d] : walk)
        deepest = std::max(deepest, d);
    EXPECT_EQ(deepest, depth);
}

TEST(FolderTree, IconsByContainerClass)
{
    const struct {
        const char* cls;
        int icon;
    } cases[] = {
        {"IPF.Note", FOLDER_ICON_MAIL},
        {"", FOLDER_ICON_MAIL},
        {"ipf.contact.extra", FOLDER_ICON_CONTACTS},
        {"IPF.Appointment", FOLDER_ICON_CALENDAR},
        {"IPF.StickyNote", FOLDER_ICON_NOTES},
        {"IPF.Journal", FOLDER_ICON_JOURNAL},
        {"IPF.Task", FOLDER_ICON_TASKS},
        {"IPF.Task IPF.Note", FOLDER_ICON_MAIL},
        {"Outlook.Reminder", FOLDER_ICON_MAIL},
    };
    // A class matches in any case, whole or followed by a dot: "ipf.contact.extra" gives contacts,
    // while "IPF.Task IPF.Note" falls to mail, as an empty or unknown class does.
    for (const auto& c : cases)
        EXPECT_EQ(FolderIconFromClass(c.cls), c.icon) << c.cls;
}

}  // namespace
