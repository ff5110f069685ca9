// The folder tree: its sink for the engine, check boxes that follow their
// subtree, label clicks and arrow keys that ask for a folder.
#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/artwork.h"
#include "app/caption_bar.h"
#include "app/folder_view.h"
#include "app_test_support.h"

namespace {

// Builds a root with image 9, children A and B under it, A1 under A and A1a under A1. Every level
// is expanded so each row is on screen for hit tests and key moves.
class FolderViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(400, 300);
        // TREE_ITEM_NONE as the parent makes the item top-level.
        root = sink.InsertSorted(TREE_ITEM_NONE, "/data/mail.pst", 9);
        a = sink.InsertSorted(root, "A", 10);
        a1 = sink.InsertSorted(a, "A1", 10);
        a1a = sink.InsertSorted(a1, "A1a", 1);
        b = sink.InsertSorted(root, "B", 11);
        sink.Expand(root);
        sink.Expand(a);
        sink.Expand(a1);
        view.show();
        // Lets the tree lay out before any test asks for item rectangles.
        QApplication::processEvents();
    }
    QTreeWidgetItem* Item(TreeItemId id) const { return sink.Item(id); }
    Qt::CheckState State(TreeItemId id) const { return Item(id)->checkState(0); }
    FolderTree* Tree() const { return view.Tree(); }

    // The first point of the item's row that the hit test puts in the part.
    QPoint PointOf(TreeItemId id, FolderTree::Hit part) const
    {
        // Walks the row's vertical centre from the left and returns the first x where HitTest
        // names the wanted part for this very item. It returns (-1, -1) if there is none, which
        // the tests assert against.
        const QRect row = Tree()->visualItemRect(Item(id));
        for (int x = 0; x < Tree()->viewport()->width(); ++x) {
            const QPoint p(x, row.center().y());
            QTreeWidgetItem* hit = nullptr;
            if (Tree()->HitTest(p, &hit) == part && hit == Item(id))
                return p;
        }
        return QPoint(-1, -1);
    }

    CZephrinFolderView view;
    // Declared after view, because members are built in declaration order and the sink needs the
    // view's tree.
    FolderTreeSink sink{view.Tree()};
    TreeItemId root = 0, a = 0, a1 = 0, a1a = 0, b = 0;
};

TEST_F(FolderViewTest, SinkKeepsSortedSiblingsStableIdsAndRoles)
{
    // C, then AA, then a second "A" are inserted under root, which already holds A and B.
    const TreeItemId c = sink.InsertSorted(root, "C", 10);
    const TreeItemId aa = sink.InsertSorted(root, "AA", 10);
    // "A" sorts before "AA", before "B", before "C". The second A lands at index 1, after the
    // first, and AA moves to index 2.
    const TreeItemId secondA = sink.InsertSorted(root, "A", 5);
    QStringList order;
    for (int i = 0; i < Item(root)->childCount(); ++i)
        order << Item(root)->child(i)->text(0);
    EXPECT_EQ(order, (QStringList{"A", "A", "AA", "B", "C"}));
    // An equal text goes after the existing sibling.
    EXPECT_EQ(Item(root)->child(1), Item(secondA));
    EXPECT_EQ(Item(root)->child(2), Item(aa));

    // The image given at insertion, 11 for B, is kept in ImageRole.
    EXPECT_EQ(Item(b)->data(0, ImageRole).toInt(), 11);
    EXPECT_FALSE(Item(b)->data(0, BoldRole).toBool());
    sink.SetBold(b);
    EXPECT_TRUE(Item(b)->data(0, BoldRole).toBool());
    EXPECT_TRUE(Item(b)->font(0).bold());
    EXPECT_EQ(State(c), Qt::Unchecked);
    EXPECT_EQ(FolderTree::IdOf(Item(c)), c);

    // Deleting a subtree forgets every id in it; ids are never reused.
    sink.DeleteItem(a);
    // Deleting A also drops A1 and A1a, while its sibling B remains.
    EXPECT_FALSE(sink.Exists(a));
    EXPECT_FALSE(sink.Exists(a1a));
    EXPECT_TRUE(sink.Exists(b));
    // Only root is left after its children are deleted, so Count is 1.
    sink.DeleteChildren(root);
    EXPECT_EQ(sink.Count(), 1);
    EXPECT_EQ(Item(root)->childCount(), 0);
    // The new id is larger than secondA, the last one handed out, so ids keep growing across
    // deletes.
    EXPECT_GT(sink.InsertSorted(root, "New", 10), secondA);
    // A is gone, so inserting under it returns TREE_ITEM_NONE and adds nothing.
    EXPECT_EQ(sink.InsertSorted(a, "orphan", 10), TREE_ITEM_NONE);
    sink.SetBold(a);  // stale handles do nothing
    sink.Clear();
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(sink.Exists(root));
}

// B is current. Clicking A's box checks A, A1 and A1a but not B. It sends no folderRequested and
// leaves B current.
TEST_F(FolderViewTest, ClickingABoxGivesTheWholeSubtreeItsNewStateAndListsNothing)
{
    QSignalSpy requests(Tree(), &FolderTree::folderRequested);
    Tree()->setCurrentItem(Item(b));
    const QPoint box = PointOf(a, FolderTree::Hit::CheckBox);
    ASSERT_GE(box.x(), 0);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(State(a), Qt::Checked);
    EXPECT_EQ(State(a1), Qt::Checked);
    EXPECT_EQ(State(a1a), Qt::Checked);
    EXPECT_EQ(State(b), Qt::Unchecked);
    EXPECT_EQ(requests.size(), 0);
    EXPECT_EQ(Tree()->currentItem(), Item(b));  // a check is no folder choice

    // Mixed below: the next click clears them all.
    Item(a1)->setCheckState(0, Qt::Unchecked);
    // A is checked with A1 unchecked below it. The click flips A's own state and gives that state
    // to every descendant, so all three end unchecked.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(State(a), Qt::Unchecked);
    EXPECT_EQ(State(a1), Qt::Unchecked);
    EXPECT_EQ(State(a1a), Qt::Unchecked);

    // The root takes part like any folder.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, PointOf(root, FolderTree::Hit::CheckBox));
    // The root's box covers the whole tree, B included.
    for (TreeItemId id : {root, a, a1, a1a, b})
        EXPECT_EQ(State(id), Qt::Checked) << id;
}

TEST_F(FolderViewTest, OnlyALabelClickAsksForTheFolder)
{
    QSignalSpy requests(Tree(), &FolderTree::folderRequested);
    // Along a row the parts come in their order.
    const FolderTree::Hit parts[] = {FolderTree::Hit::Indent, FolderTree::Hit::Button, FolderTree::Hit::CheckBox,
                                     FolderTree::Hit::Icon,   FolderTree::Hit::Label,  FolderTree::Hit::RightOfLabel};
    int lastX = -1;
    // Each part's first point lies further right than the previous part's, which confirms the
    // order along the row.
    for (FolderTree::Hit part : parts) {
        const QPoint p = PointOf(a, part);
        ASSERT_GT(p.x(), lastX) << int(part);
        lastX = p.x();
    }
    // Clicks on the indent, the icon and the space right of the label emit nothing.
    for (FolderTree::Hit part : {FolderTree::Hit::Indent, FolderTree::Hit::Icon, FolderTree::Hit::RightOfLabel}) {
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, PointOf(a, part));
        EXPECT_EQ(requests.size(), 0) << int(part);
    }
    // The button folds A, which was expanded in SetUp, yet asks for no folder. A is expanded again
    // so later points stay valid.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, PointOf(a, FolderTree::Hit::Button));
    EXPECT_EQ(requests.size(), 0);
    EXPECT_FALSE(Item(a)->isExpanded());  // the button still folds the item
    sink.Expand(a);

    const QPoint label = PointOf(a, FolderTree::Hit::Label);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, label);
    // Waiting longer than the double-click interval keeps the second click a single click, so both
    // clicks emit a request.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, label);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0][0].toULongLong(), a);
    // requests[0][0] carries the folder id and requests[0][1] a flag, which is false for a mouse
    // click.
    EXPECT_FALSE(requests[0][1].toBool());  // posted, not handed over at once
}

// Space on A1a checks only A1a, because it has no children. Its parent A1 stays unchecked.
TEST_F(FolderViewTest, SpaceFlipsTheCaretItemAndItsSubtreeOnce)
{
    Tree()->setFocus();
    Tree()->setCurrentItem(Item(a1a));
    QTest::keyClick(Tree(), Qt::Key_Space);
    EXPECT_EQ(State(a1a), Qt::Checked);
    EXPECT_EQ(State(a1), Qt::Unchecked);

    Tree()->setCurrentItem(Item(a));
    // A is unchecked and A1 checked. One Space on A checks all three. The next Space unchecks all
    // three, and B is never touched.
    Item(a1)->setCheckState(0, Qt::Checked);
    QTest::keyClick(Tree(), Qt::Key_Space);
    for (TreeItemId id : {a, a1, a1a})
        EXPECT_EQ(State(id), Qt::Checked) << id;
    QTest::keyClick(Tree(), Qt::Key_Space);
    for (TreeItemId id : {a, a1, a1a})
        EXPECT_EQ(State(id), Qt::Unchecked) << id;
    EXPECT_EQ(State(b), Qt::Unchecked);
}

TEST_F(FolderViewTest, HoldingDownListsOnlyTheFolderUnderTheCaretAtRelease)
{
    QSignalSpy requests(Tree(), &FolderTree::folderRequested);
    Tree()->setFocus();
    Tree()->setCurrentItem(Item(root));
    QTest::keyPress(Tree(), Qt::Key_Down);
    for (int i = 0; i < 3; ++i) {
        // The last argument marks these as auto-repeat events. They move the caret but send no
        // request.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(Tree(), &release);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(Tree(), &press);
    }
    EXPECT_EQ(requests.size(), 0);
    // Only the final release, which is not a repeat, asks for the folder under the caret.
    QTest::keyRelease(Tree(), Qt::Key_Down);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].toULongLong(), FolderTree::IdOf(Tree()->currentItem()));
    // One press plus three repeats is four steps: root, A, A1, A1a, B. Four steps only reach B
    // because every level was expanded.
    EXPECT_EQ(Tree()->currentItem(), Item(b));  // four steps down from the root
    // The flag is true for a keyboard request, where a click gave false.
    EXPECT_TRUE(requests[0][1].toBool());
}

}  // namespace
