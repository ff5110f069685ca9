// The folder-type pane in the real frame: the folders of one kind found at
// every depth, their paths, bold rows, the empty text, the pane height and the
// folder request a click on a path posts.
#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/left_column.h"
#include "app/main_frame.h"
#include "app/type_pane.h"
#include "app_test_support.h"

namespace {

// Counts (and swallows) the folder requests posted to the frame, so the test
// sees exactly what the pane asked for, whatever listing would follow.
class FolderRequestRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (int(event->type()) != FrameEvent::FolderSelected)
            return false;
        ids.push_back(static_cast<FrameEvent*>(event)->Value());
        return true;
    }
    std::vector<TreeItemId> ids;
};

class TypePaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = std::make_unique<CMainFrame>(*env.profile, env.services);
        frame->resize(1000, 700);
        frame->show();
        QApplication::processEvents();
        // root -> Calendar (bold) -> Birthdays (a calendar inside a calendar)
        //      -> Inbox
        //      -> Old -> Calendar (not bold)
        FolderTreeSink& sink = *frame->TreeSink();
        root = sink.InsertSorted(TREE_ITEM_NONE, "/data/mail.pst", 9);
        calendar = sink.InsertSorted(root, "Calendar", 1);
        sink.SetBold(calendar);
        birthdays = sink.InsertSorted(calendar, "Birthdays", 1);
        sink.SetBold(birthdays);
        inbox = sink.InsertSorted(root, "Inbox", 10);
        sink.SetBold(inbox);
        old = sink.InsertSorted(root, "Old", 10);
        oldCalendar = sink.InsertSorted(old, "Calendar", 1);
        frame->installEventFilter(&requests);
    }
    void TearDown() override { frame->removeEventFilter(&requests); }

    CFolderTypeDlg* Pane() const { return frame->TypePane()->Dialog(); }
    QTableWidget* List() const { return Pane()->PathList(); }
    QStringList Paths() const
    {
        QStringList paths;
        for (int r = 0; r < List()->rowCount(); ++r)
            paths << List()->item(r, 0)->text();
        return paths;
    }
    int Allowance() const { return frame->LeftPane()->Allowance(); }

    TestEnv env;
    std::unique_ptr<CMainFrame> frame;
    FolderRequestRecorder requests;
    TreeItemId root = 0, calendar = 0, birthdays = 0, inbox = 0, old = 0, oldCalendar = 0;
};

TEST_F(TypePaneTest, CalendarButtonListsEveryCalendarInReverseDepthFirstOrder)
{
    ASSERT_EQ(Allowance(), LeftColumn::kSmallAllowance);
    QTest::mouseClick(Pane()->TypeButton(0), Qt::LeftButton);

    EXPECT_FALSE(List()->isHidden());
    EXPECT_TRUE(Pane()->EmptyText()->isHidden());
    EXPECT_EQ(Paths(), (QStringList{"Old\\Calendar\\", "Calendar\\Birthdays\\", "Calendar\\"}));
    // Each row carries its folder's id, the bold state of the tree and the
    // folder's image; the hidden column keeps the ".." mark of bold folders.
    const TreeItemId ids[] = {oldCalendar, birthdays, calendar};
    const bool bold[] = {false, true, true};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(List()->item(r, 0)->data(Qt::UserRole).toULongLong(), ids[r]) << r;
        EXPECT_EQ(List()->item(r, 0)->font().bold(), bold[r]) << r;
        EXPECT_EQ(List()->item(r, 1)->text(), bold[r] ? ".." : "") << r;
        EXPECT_FALSE(List()->item(r, 0)->icon().isNull()) << r;
    }
    EXPECT_EQ(List()->horizontalHeaderItem(0)->text(), "Folder Path");
    EXPECT_TRUE(List()->isColumnHidden(1));
    // The pane is tall, but the toggle was not touched.
    EXPECT_EQ(Allowance(), LeftColumn::kLargeAllowance);
    EXPECT_FALSE(frame->TypePaneSmall());
    EXPECT_EQ(Pane()->ToggleButton()->text(), "Up");
    EXPECT_TRUE(requests.ids.empty());

    // Another kind replaces the rows.
    QTest::mouseClick(Pane()->TypeButton(3), Qt::LeftButton);  // Journal: none
    EXPECT_EQ(List()->rowCount(), 0);
    frame->TreeSink()->InsertSorted(inbox, "Log", 4);
    QTest::mouseClick(Pane()->TypeButton(3), Qt::LeftButton);
    EXPECT_EQ(Paths(), (QStringList{"Inbox\\Log\\"}));
}

TEST_F(TypePaneTest, KindWithoutFoldersShowsTheEmptyTextAndStillMakesThePaneTall)
{
    QTest::mouseClick(Pane()->TypeButton(0), Qt::LeftButton);  // Calendar rows first
    frame->CollapseTypePane();
    QTest::mouseClick(Pane()->TypeButton(4), Qt::LeftButton);  // Notes

    EXPECT_TRUE(List()->isHidden());
    EXPECT_EQ(List()->rowCount(), 0);
    EXPECT_FALSE(Pane()->EmptyText()->isHidden());
    EXPECT_EQ(Pane()->EmptyText()->text().trimmed(), "No item to display");
    EXPECT_EQ(Allowance(), LeftColumn::kLargeAllowance);

    // The scan driver's reset hides the list the same way.
    QTest::mouseClick(Pane()->TypeButton(0), Qt::LeftButton);
    Pane()->ShowEmpty();
    EXPECT_TRUE(List()->isHidden());
    EXPECT_FALSE(Pane()->EmptyText()->isHidden());
}

TEST_F(TypePaneTest, TheButtonsLookForTheFiveFolderImages)
{
    FolderTreeSink& sink = *frame->TreeSink();
    const struct {
        int button;
        const char* name;
        int image;
    } kinds[] = {{0, "Calendar", 1}, {1, "Contacts", 11}, {2, "Task", 8}, {3, "Journal", 4}, {4, "Notes", 5}};
    for (const auto& k : kinds)
        sink.InsertSorted(old, QStringLiteral("Kind %1").arg(k.image), k.image);
    for (const auto& k : kinds) {
        EXPECT_EQ(Pane()->TypeButton(k.button)->text(), k.name);
        QTest::mouseClick(Pane()->TypeButton(k.button), Qt::LeftButton);
        ASSERT_GE(List()->rowCount(), 1) << k.name;
        EXPECT_EQ(List()->item(0, 0)->text(), QStringLiteral("Old\\Kind %1\\").arg(k.image)) << k.name;
    }
}

TEST_F(TypePaneTest, FolderPathLeavesOutTheFileItem)
{
    FolderTreeSink& sink = *frame->TreeSink();
    const TreeItemId deep = sink.InsertSorted(sink.InsertSorted(oldCalendar, "B", 10), "C", 10);
    const struct {
        TreeItemId id;
        QString path;
    } cases[] = {{root, ""}, {old, "Old\\"}, {oldCalendar, "Old\\Calendar\\"}, {deep, "Old\\Calendar\\B\\C\\"}};
    for (const auto& c : cases)
        EXPECT_EQ(CFolderTypeDlg::GetFolderPath(sink.Item(c.id)), c.path);
}

TEST_F(TypePaneTest, ClickOnAPathSelectsTheFolderAndPostsOneRequest)
{
    // Emptied by scans and by kinds without folders in between, as in use.
    Pane()->ShowEmpty();
    QTest::mouseClick(Pane()->TypeButton(4), Qt::LeftButton);
    Pane()->ShowEmpty();
    QTest::mouseClick(Pane()->TypeButton(0), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(Paths().first(), "Old\\Calendar\\");
    QWidget* viewport = List()->viewport();
    const QPoint firstRow = List()->visualItemRect(List()->item(0, 0)).center();

    // Right clicks and clicks below the rows do nothing.
    QTest::mouseClick(viewport, Qt::RightButton, {}, firstRow);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 3));
    QApplication::processEvents();
    EXPECT_TRUE(requests.ids.empty());
    EXPECT_NE(frame->FolderView()->Tree()->currentItem(), frame->TreeSink()->Item(oldCalendar));

    QTest::mouseClick(viewport, Qt::LeftButton, {}, firstRow);
    EXPECT_EQ(frame->FolderView()->Tree()->currentItem(), frame->TreeSink()->Item(oldCalendar));
    QApplication::processEvents();
    EXPECT_EQ(requests.ids, std::vector<TreeItemId>{oldCalendar});

    // After a click on a row, a click below the rows still does nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 3));
    QApplication::processEvents();
    EXPECT_EQ(requests.ids.size(), 1u);

    // A row whose folder is gone (a new scan emptied the tree) finds nothing.
    frame->TreeSink()->DeleteItem(old);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, firstRow);
    QApplication::processEvents();
    EXPECT_EQ(requests.ids.size(), 1u);
}

TEST_F(TypePaneTest, ToggleFlipsBetweenTallAndSmall)
{
    QToolButton* toggle = Pane()->ToggleButton();
    ASSERT_EQ(toggle->text(), "Up");
    const QImage upIcon = toggle->icon().pixmap(16, 16).toImage();

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Down");
    EXPECT_NE(toggle->icon().pixmap(16, 16).toImage(), upIcon);
    EXPECT_EQ(Allowance(), LeftColumn::kLargeAllowance);
    EXPECT_EQ(frame->FolderView()->height(), frame->height() - LeftColumn::kLargeAllowance);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Up");
    EXPECT_EQ(toggle->icon().pixmap(16, 16).toImage(), upIcon);
    EXPECT_EQ(Allowance(), LeftColumn::kSmallAllowance);
    EXPECT_EQ(frame->FolderView()->height(), frame->height() - LeftColumn::kSmallAllowance);

    // After a type button made the pane tall with the toggle at "Up", the
    // toggle only turns to "Down".
    QTest::mouseClick(Pane()->TypeButton(0), Qt::LeftButton);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Down");
    EXPECT_EQ(Allowance(), LeftColumn::kLargeAllowance);
}

TEST(TypePaneAlone, WithoutAFrameAButtonOnlyEmptiesTheList)
{
    CFolderTypeDlg pane;
    pane.resize(215, 200);
    pane.show();
    pane.PathList()->setRowCount(2);
    pane.PathList()->show();
    QTest::mouseClick(pane.TypeButton(0), Qt::LeftButton);
    EXPECT_EQ(pane.PathList()->rowCount(), 0);
    EXPECT_TRUE(pane.PathList()->isHidden());
    EXPECT_FALSE(pane.EmptyText()->isHidden());
    QTest::mouseClick(pane.ToggleButton(), Qt::LeftButton);
    EXPECT_EQ(pane.ToggleButton()->text(), "Down");
}

}  // namespace
