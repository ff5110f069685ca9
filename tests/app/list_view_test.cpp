// The item list pane: the report's rows and roles, the row change that opens
// an item, the caption and count, the calendar and busy layouts, the contact
// cards, and a listing of a fixture store through the engine into the pane.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>

#include "app/artwork.h"
#include "app/caption_bar.h"
#include "app/list_view.h"
#include "app/strings.h"
#include "app/title_tip.h"
#include "app_test_support.h"
#include "platform/filetime.h"
#include "tests/engine/recurrence_blob.h"
#include "tests/platform/env_guard.h"

namespace {

// Builds a read-mail row whose three locator parts are nid, nid + 1000 and nid + 2000, so a test
// can tell the parts apart when it reads columns 6, 9 and 10 or the locator handed out on
// selection; e.g. nid 0x200 gives 0x200, 0x5E8 and 0x9D0.
ItemRow MakeRow(uint64_t nid, const QString& from, const QString& subject,
                const QString& date = "Thu 02/04/2021 09:30 AM")
{
    ItemRow r;
    r.locator = {nid, nid + 1000, nid + 2000};
    r.kindImage = ITEM_IMAGE_READ_MAIL;
    r.from = from;
    r.subject = subject;
    r.dateText = date;
    return r;
}

// A pane shown in a window of its own, as the frame would show it.
struct Pane {
    // The window is shown, activated and waited on until it is exposed, because the row-change
    // tests send real mouse clicks to the report's viewport and check focus, and both need a
    // mapped, active window.
    Pane()
    {
        view.resize(801, 400);
        view.show();
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QPoint RowPoint(int row) const
    {
        // Clicks land in the centre of the Subject cell, a visible column, so they hit the
        // intended row whatever the hidden columns do.
        const QRect r = view.Report()->visualRect(view.Model()->index(row, ItemListModel::ColSubject));
        return r.center();
    }
    void Click(int row) { QTest::mouseClick(view.Report()->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(row)); }
    CZephrinListView view;
};

// Holds one itemSelected emission, with its five arguments in order, so the tests can check every
// handed-over value after the clicks.
struct Selected {
    int kind;
    ITEM_LOCATOR locator;
    QString from, subject, date;
};

// ------------------------------------------------------------------ report

TEST(ListViewReport, ColumnsWidthsAndHiddenLocator)
{
    CZephrinListView view;
    QTableView* report = view.Report();
    QHeaderView* header = report->horizontalHeader();
    // A width of 0 in the table below means the column must be hidden, and its size is then not
    // checked; a resizable column must be Interactive, any other Fixed.
    ASSERT_EQ(view.Model()->columnCount(), 11);
    struct Col {
        int column;
        const char* title;
        int width;  // 0: hidden
        bool resizable;
    };
    const Col cols[] = {
        {0, "Importance", 20, false},
        {1, "Icon", 20, false},
        {2, "Attachment", 20, false},
        {3, "From", 150, true},
        {4, "Subject", 200, true},
        {5, "Message Id", 0, false},
        {6, "row position in msg table", 0, false},
        {7, "Date/Time", 200, true},
        {8, "Lost/Deleted", 200, true},
        {9, "row position in msg ofset table", 0, false},
        {10, "row position in msg table", 0, false},
    };
    for (const Col& c : cols) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(ItemListModel::ColumnTitle(c.column), c.title);
        EXPECT_EQ(report->isColumnHidden(c.column), c.width == 0);
        if (c.width) {
            EXPECT_EQ(header->sectionSize(c.column), c.width);
        }
        EXPECT_EQ(header->sectionResizeMode(c.column), c.resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
        // Columns 0 to 2 are image columns: their header has an icon and no text, while every
        // other column has text and no icon.
        const bool image = c.column <= 2;
        EXPECT_EQ(view.Model()->headerData(c.column, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty(), image);
        EXPECT_EQ(view.Model()->headerData(c.column, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull(),
                  !image);
    }
    // Sorting stays off and selection is one whole row, so a click always selects a single row,
    // which the row-change tests rely on.
    EXPECT_FALSE(report->isSortingEnabled());
    EXPECT_EQ(report->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(report->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST(ListViewReport, RowsShowTextsImagesAndColours)
{
    CZephrinListView view;
    // One row is lost, with high importance and an attachment; the other is an unread task with
    // low importance and no attachment, so each role is checked once set and once unset.
    ItemRow lost = MakeRow(0x200004, "Ann<a@b.c>", "Lost one");
    lost.lost = true;
    lost.importanceImage = ITEM_IMAGE_HIGH_IMPORTANCE;
    lost.hasAttachment = true;
    ItemRow unread = MakeRow(0x200024, "Bob", "<b>Unread</b> task");
    unread.kindImage = ITEM_KIND_TASK;
    unread.unread = true;
    unread.importanceImage = ITEM_IMAGE_LOW_IMPORTANCE;
    view.AddRows({lost, unread});
    const ItemListModel* m = view.Model();
    ASSERT_EQ(m->rowCount(), 2);
    auto text = [m](int row, int col) { return m->index(row, col).data(Qt::DisplayRole).toString(); };
    auto fore = [m](int row, int col) { return m->index(row, col).data(Qt::ForegroundRole).value<QBrush>().color(); };
    auto back = [m](int row, int col) { return m->index(row, col).data(Qt::BackgroundRole); };
    auto image = [m](int row, int col) { return m->index(row, col).data(ItemListModel::ImageRole).toInt(); };

    EXPECT_EQ(text(0, 3), "Ann<a@b.c>");
    EXPECT_EQ(text(0, 4), "Lost one");
    EXPECT_EQ(text(0, 7), "Thu 02/04/2021 09:30 AM");
    // The Lost/Deleted column shows its own title as the marker of a lost row and is empty
    // otherwise.
    EXPECT_EQ(text(0, 8), "Lost/Deleted");
    EXPECT_EQ(text(1, 8), "");
    EXPECT_EQ(text(1, 4), "<b>Unread</b> task");  // data, shown as it stands
    // Hidden columns 6, 9 and 10 return the three locator parts as numbers: 0x200004, then that
    // plus 1000, then plus 2000, as MakeRow built them.
    EXPECT_EQ(m->index(0, 6).data().toULongLong(), 0x200004u);
    EXPECT_EQ(m->index(0, 9).data().toULongLong(), 0x200004u + 1000);
    EXPECT_EQ(m->index(0, 10).data().toULongLong(), 0x200004u + 2000);
    // Only a lost row is red, on every text column from 3 to 8; red is COLORREF 0x0000FF read with
    // its low byte as red.
    for (int col = 3; col <= 8; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(fore(0, col), QColor(255, 0, 0));  // COLORREF 0x0000FF
        EXPECT_EQ(fore(1, col), QColor(0, 0, 0));
    }
    // The unread row is grey on columns 1 to 7 only; the read row nowhere.
    for (int col = 0; col < 11; ++col) {
        SCOPED_TRACE(col);
        const bool grey = col >= 1 && col <= 7;
        EXPECT_EQ(back(1, col).isValid(), grey);
        if (grey) {
            EXPECT_EQ(back(1, col).value<QBrush>().color(), QColor(0xF5, 0xF5, 0xF5));
        }
        EXPECT_FALSE(back(0, col).isValid());
    }
    // ImageRole holds the image each image column draws: the importance image in column 0, the
    // kind image in column 1, and the attachment image in column 2, or ITEM_IMAGE_NONE without
    // one; the decoration icon follows the same rule.
    EXPECT_EQ(image(0, 0), ITEM_IMAGE_HIGH_IMPORTANCE);
    EXPECT_EQ(image(0, 1), ITEM_IMAGE_READ_MAIL);
    EXPECT_EQ(image(0, 2), ITEM_IMAGE_ATTACHMENT);
    EXPECT_EQ(image(1, 0), ITEM_IMAGE_LOW_IMPORTANCE);
    EXPECT_EQ(image(1, 1), ITEM_KIND_TASK);
    EXPECT_EQ(image(1, 2), ITEM_IMAGE_NONE);
    EXPECT_FALSE(m->index(0, 2).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(m->index(1, 2).data(Qt::DecorationRole).value<QIcon>().isNull());
    // No tool tips from the data: Qt would guess rich text in them.
    EXPECT_FALSE(m->index(1, 4).data(Qt::ToolTipRole).isValid());
}

// Adds 100000 / 256 + 1 = 391 batches of 256 rows, 100096 in all, and expects one rowsInserted per
// batch and no layoutChanged, so a big listing never resets the shown report.
TEST(ListViewReport, BatchesInsertOnceEachAndSerialsNeverRepeat)
{
    Pane pane;
    CZephrinListView& view = pane.view;
    QSignalSpy inserted(view.Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(view.Model(), &QAbstractItemModel::layoutChanged);
    std::vector<ItemRow> batch(256, MakeRow(1, "From", "Subject"));
    const int batches = 100000 / 256 + 1;
    for (int i = 0; i < batches; ++i) {
        view.AddRows(batch);
        // Events are processed every 64 batches so that the shown report lays out rows while they
        // arrive, as it does during a real listing.
        if (i % 64 == 0)
            QApplication::processEvents();  // the shown report follows
    }
    EXPECT_EQ(view.Model()->rowCount(), batches * 256);
    EXPECT_EQ(inserted.count(), batches);
    EXPECT_EQ(layout.count(), 0);
    // Serials grow by one per row across batches, so the last minus the first is 100095; after
    // ClearRows the next row's serial is still above the last one, so serials never repeat across
    // listings.
    const quint64 lastSerial = view.Model()->At(view.Model()->Count() - 1).serial;
    EXPECT_EQ(lastSerial - view.Model()->At(0).serial, quint64(batches * 256 - 1));
    view.ClearRows();
    EXPECT_EQ(view.Model()->rowCount(), 0);
    view.AddRows({MakeRow(1, "a", "b")});
    EXPECT_GT(view.Model()->At(0).serial, lastSerial);
}

// ---------------------------------------------------------------- row change

TEST(ListViewRowChange, SelectionHandsOverTheRowOnceUntilAnotherRowIsChosen)
{
    // The tabs let the test check that each tab in the handed-over texts becomes one space, e.g.
    // "Second\t\tone" becomes "Second  one" with two spaces.
    Pane pane;
    pane.view.AddRows({MakeRow(0x100, "Ann\tSmith", "Re:\tplan"), MakeRow(0x200, "Bob", "Second\t\tone"),
                       MakeRow(0x300, "Cy", "Third")});
    std::vector<Selected> got;
    QObject::connect(&pane.view, &CZephrinListView::itemSelected,
                     [&](int kind, const ITEM_LOCATOR& l, const QString& f, const QString& s, const QString& d) {
                         got.push_back({kind, l, f, s, d});
                     });

    // Focusing the report sets a current row but selects none: nothing opens.
    pane.view.Report()->setFocus(Qt::TabFocusReason);
    // processEvents delivers the focus change and any current-row change before the check that
    // nothing was emitted.
    QApplication::processEvents();
    EXPECT_TRUE(got.empty());

    struct Step {
        int row;
        int expectedCalls;  // calls so far
    };
    // Each step is a click and the total emissions after it: a second click on the same row adds
    // nothing and a click on another row adds one, so clicks on rows 1, 1, 0, 0, 1, 2 give totals
    // 1, 1, 2, 2, 3, 4.
    const Step steps[] = {{1, 1}, {1, 1}, {0, 2}, {0, 2}, {1, 3}, {2, 4}};
    for (const Step& s : steps) {
        pane.Click(s.row);
        ASSERT_EQ(static_cast<int>(got.size()), s.expectedCalls) << "click on row " << s.row;
    }
    // got[0] comes from row 1 and got[1] from row 0; kind is the row's kind image.
    EXPECT_EQ(got[0].kind, ITEM_IMAGE_READ_MAIL);
    EXPECT_EQ(got[0].locator.nid, 0x200u);
    EXPECT_EQ(got[0].locator.dataBid, 0x200u + 1000);
    EXPECT_EQ(got[0].locator.subnodeBid, 0x200u + 2000);
    EXPECT_EQ(got[0].subject, "Second  one");
    EXPECT_EQ(got[1].from, "Ann Smith");
    EXPECT_EQ(got[1].subject, "Re: plan");
    EXPECT_EQ(got[1].date, "Thu 02/04/2021 09:30 AM");
    // Focus stays on the report after the selections, so keyboard moves keep working in the list.
    EXPECT_TRUE(pane.view.Report()->hasFocus());

    // A new listing: its first click always opens, even on the same place
    // and with the same locator as the row handled last.
    pane.view.ClearRows();
    pane.view.AddRows({MakeRow(0x300, "Cy", "Third"), MakeRow(0x400, "Di", "Fourth")});
    pane.view.Report()->setFocus(Qt::TabFocusReason);
    // Giving the report focus alone still emits nothing: the count stays at the 4 from the old
    // listing until the click.
    EXPECT_EQ(got.size(), 4u);
    pane.Click(0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].locator.nid, 0x300u);
}

TEST(ListViewRowChange, FailureWhileOpeningLeavesTheListUsable)
{
    Pane pane;
    pane.view.AddRows({MakeRow(0x100, "Ann", "One"), MakeRow(0x200, "Bob", "Two")});
    int calls = 0;
    // The slot counts and then throws on every call; the second click still reaching it shows that
    // the throw from the first left the view's selection handling working.
    QObject::connect(&pane.view, &CZephrinListView::itemSelected, [&] {
        ++calls;
        throw std::runtime_error("cannot open");
    });
    pane.Click(0);
    pane.Click(1);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(pane.view.Report()->hasFocus());
}

// ------------------------------------------------------- caption and layout

TEST(ListViewCaption, CountsRowsOrCardsAndEnablesTheCommands)
{
    CZephrinListView view;
    // With no rows listed, UpdateItemCount returns 0, the caption is the bare folder name and Save
    // HTML stays disabled.
    view.SetFolderCaption("Inbox", Art::FolderImage(3), false, 3);
    EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(3)), 0);
    EXPECT_EQ(view.Caption()->Text(), "Inbox");  // an empty folder: the name only
    EXPECT_FALSE(view.SaveHtmlAction()->isEnabled());

    view.SetFolderCaption("Inbox", Art::FolderImage(3), false, 3);
    view.AddRows({MakeRow(1, "a", "b"), MakeRow(2, "c", "d"), MakeRow(3, "e", "f")});
    // Adding rows alone does not enable Save HTML; UpdateItemCount, which returns the rows
    // counted, sets the caption to "Inbox (3 )", with its space before the parenthesis, and
    // enables the action.
    EXPECT_FALSE(view.SaveHtmlAction()->isEnabled());  // not before the count
    EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(3)), 3);
    EXPECT_EQ(view.Caption()->Text(), "Inbox (3 )");
    EXPECT_TRUE(view.SaveHtmlAction()->isEnabled());
    EXPECT_EQ(view.ListedCount(), 3);

    // The next folder starts from nothing.
    view.SetFolderCaption("Sent", Art::FolderImage(3), false, 3);
    EXPECT_EQ(view.Caption()->Text(), "Sent");
    EXPECT_EQ(view.ListedCount(), 0);
    EXPECT_FALSE(view.SaveHtmlAction()->isEnabled());
}

TEST(ListViewLayout, CalendarSplitBusyShiftAndCommandStates)
{
    CZephrinListView view;
    view.resize(801, 401);
    view.show();
    // At 801 by 401 the tool bar takes 170 by 21 at the top left, and the caption fills the rest
    // of that strip: 801 - 170 = 631 pixels wide.
    const int cx = 801, cy = 401;
    EXPECT_EQ(view.ToolBar()->geometry(), QRect(0, 0, 170, 21));
    EXPECT_EQ(view.Caption()->geometry(), QRect(170, 0, cx - 170, 21));
    EXPECT_EQ(view.Animation()->size(), QSize(0, 0));
    EXPECT_FALSE(view.StopAction()->isEnabled());

    // Busy puts the 19 by 19 animation right of the tool bar, moves the caption to x 189 at 612
    // wide, and enables Stop, whose trigger emits stopRequested once; SetBusy(false) undoes all
    // three.
    view.SetBusy(true);
    EXPECT_EQ(view.Animation()->geometry(), QRect(170, 0, 19, 19));
    EXPECT_EQ(view.Caption()->geometry(), QRect(189, 0, cx - 189, 21));
    EXPECT_TRUE(view.StopAction()->isEnabled());
    QSignalSpy stop(&view, &CZephrinListView::stopRequested);
    view.StopAction()->trigger();
    EXPECT_EQ(stop.count(), 1);
    view.SetBusy(false);
    EXPECT_EQ(view.Caption()->geometry(), QRect(170, 0, cx - 170, 21));
    EXPECT_FALSE(view.StopAction()->isEnabled());

    // A calendar folder: the planner on the right half, the views enabled.
    view.SetFolderCaption("Calendar", Art::FolderImage(1), true, 1);
    EXPECT_TRUE(view.CalendarShown());
    EXPECT_EQ(view.Report()->geometry(), QRect(0, 21, cx / 2, cy - 21));
    EXPECT_EQ(view.Planner()->geometry(), QRect(cx / 2, 21, cx - cx / 2, cy - 21));
    // View actions 0 to 3 are enabled with the calendar, and each sets the planner's type to its
    // own index.
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(view.ViewAction(type)->isEnabled());
        view.ViewAction(type)->trigger();
        EXPECT_EQ(view.Planner()->Type(), type);
    }

    // A mail folder turns it off, also after Show Calendar turned it on.
    view.SetFolderCaption("Inbox", Art::FolderImage(3), false, 3);
    EXPECT_FALSE(view.CalendarShown());
    EXPECT_EQ(view.Report()->geometry(), QRect(0, 21, cx, cy - 21));
    EXPECT_TRUE(view.Planner()->geometry().isEmpty());
    EXPECT_FALSE(view.ViewAction(0)->isEnabled());
    // Show Calendar emits calendarShownChanged once with true and enables the views, yet the next
    // mail folder caption turns the planner off again.
    QSignalSpy toggled(&view, &CZephrinListView::calendarShownChanged);
    view.ShowCalendarAction()->trigger();
    EXPECT_TRUE(view.CalendarShown());
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_TRUE(view.ViewAction(3)->isEnabled());
    view.SetFolderCaption("Inbox", Art::FolderImage(3), false, 3);
    EXPECT_FALSE(view.CalendarShown());

    // Cards take the left half with the report when the calendar is shown,
    // so the planner is never under them.
    view.SetFolderCaption("Contacts", Art::FolderImage(11), false, 11);
    EXPECT_TRUE(view.Cards()->isVisible());
    EXPECT_FALSE(view.Report()->isVisible());
    EXPECT_EQ(view.Cards()->geometry(), QRect(0, 21, cx, cy - 21));
    view.ShowCalendarAction()->trigger();
    EXPECT_EQ(view.Cards()->geometry(), QRect(0, 21, cx / 2, cy - 21));
    EXPECT_FALSE(view.Cards()->geometry().intersects(view.Planner()->geometry()));
}

// ------------------------------------------------------------- contact cards

TEST(ContactCards, FileUnderValue)
{
    // GetFileUnder returns the text after "FILE UNDER : " up to the next "\n", keeping a "\r"
    // before it, or up to the end of the text; it is empty when the key is missing or when a line
    // break comes before any value.
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"FILE UNDER : Smith, Ann\r\nEMAIL : a@b.c\r\n", "Smith, Ann\r"},
        {"FULL NAME : Ann Smith\r\nFILE UNDER : Smith, Ann\r\nEMAIL : x\r\n", "Smith, Ann\r"},
        {"FULL NAME : Ann Smith\r\n", ""},
        {"", ""},
        {"FILE UNDER\r\nX", ""},  // the break comes before the value: empty, not the rest
        {"FILE UNDER :\nRest of the card", ""},
        {"FILE UNDER : Z", "Z"},
        {"FILE UNDER", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFileUnder(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

// Cards fill rows of three, and one row more than the full rows holds the last cards or stays
// empty, so for any cards the rows are cards / 3 + 1: 3 cards give 2 rows, 5 give 2, 7 give 3, and
// none give none.
TEST(ContactCards, RowsGrowByThreeWithATrailingEmptyRow)
{
    struct Case {
        int cards;
        int rows;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 2}, {5, 2}, {6, 3}, {7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards);
        CZephrinListView view;
        view.SetFolderCaption("Contacts", Art::FolderImage(11), false, 11);
        // ResetCards empties the grid before each case; card i lands at row i / 3, column i % 3,
        // e.g. card 4 at row 1, column 1.
        view.ResetCards();
        for (int i = 0; i < c.cards; ++i)
            view.AddCard(QString("FILE UNDER : Card %1\r\n").arg(i));
        const ContactCardModel* m = view.Cards()->CardModel();
        ASSERT_EQ(m->rowCount(), c.rows);
        for (int i = 0; i < c.cards; ++i)
            EXPECT_EQ(m->CardText(i / 3, i % 3), QString("FILE UNDER : Card %1\r\n").arg(i));
        // Every cell after the last card, up to the end of the last row, has empty text.
        for (int i = c.cards; i < c.rows * 3; ++i)
            EXPECT_TRUE(m->CardText(i / 3, i % 3).isEmpty()) << i;
        // For contacts, UpdateItemCount returns 0 and Save HTML stays disabled, yet the caption
        // counts the cards, e.g. "Contacts (5 )", and is the bare name when there are none.
        EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(11)), 0);
        EXPECT_EQ(view.Caption()->Text(), c.cards ? QString("Contacts (%1 )").arg(c.cards) : QString("Contacts"));
        EXPECT_FALSE(view.SaveHtmlAction()->isEnabled());
    }
}

TEST(ContactCards, GridShapeAndVisibleLines)
{
    CZephrinListView view;
    ContactCardGrid* grid = view.Cards();
    // Adding a card to a fresh view creates the first row, whose cells are 260 by 175 with no
    // headers or grid lines and with single-cell selection.
    view.AddCard("FILE UNDER : A\r\n");
    EXPECT_TRUE(grid->horizontalHeader()->isHidden());
    EXPECT_TRUE(grid->verticalHeader()->isHidden());
    EXPECT_FALSE(grid->showGrid());
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectItems);
    EXPECT_EQ(grid->columnWidth(0), 260);
    EXPECT_EQ(grid->rowHeight(0), 175);

    const QFontMetrics fm(QApplication::font());
    const QRect cell(0, 0, 260, 175);
    // A card's text area is its cell inset by 50 on the left, 60 at the top, 15 on the right and
    // 10 at the bottom; for the 260 by 175 cell it runs from (50, 60) to (244, 164).
    const QRect textRect = ContactCardDelegate::TextRect(cell);
    EXPECT_EQ(textRect, QRect(QPoint(50, 60), QPoint(cell.right() - 15, cell.bottom() - 10)));
    QString text;
    for (int i = 0; i < 20; ++i)
        text += QString("LINE %1 : value\r\n").arg(i);
    // Twenty lines cannot fit, so VisibleLines keeps only as many as fit: their count times the
    // line spacing, less the last line's trailing leading, stays within the area's height; "\r" is
    // stripped and the last kept line ends with an ellipsis, U+2026.
    const QStringList lines = ContactCardDelegate::VisibleLines(text, fm, textRect);
    ASSERT_GE(lines.size(), 2);
    EXPECT_LT(lines.size(), 20);
    EXPECT_LE(lines.size() * fm.lineSpacing(), textRect.height() + fm.lineSpacing() - fm.height());
    EXPECT_EQ(lines.first(), "LINE 0 : value");  // no "\r"
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    // Short text comes back line by line without an ellipsis, and the empty piece after the last
    // "\r\n" adds no line.
    const QStringList few = ContactCardDelegate::VisibleLines("A : 1\r\nB : 2\r\n", fm, textRect);
    EXPECT_EQ(few, QStringList({"A : 1", "B : 2"}));
    // A single line wider than the area is cut to the area's width and stays one line.
    const QStringList wide =
        ContactCardDelegate::VisibleLines(QString("NOTES : ") + QString("word ").repeated(80), fm, textRect);
    ASSERT_EQ(wide.size(), 1);
    EXPECT_LE(fm.horizontalAdvance(wide[0]), textRect.width());
}

TEST(ContactCards, TitleTipOverCardsOnly)
{
    // The e-mail value holds HTML-like markup, which the tip must show as its characters rather
    // than render.
    Pane pane;
    pane.view.SetFolderCaption("Contacts", Art::FolderImage(11), false, 11);
    pane.view.AddCard("FILE UNDER : Doe, John\r\nEMAIL : <img src=\"/etc/passwd\">\r\n");
    ContactCardGrid* grid = pane.view.Cards();
    QWidget* vp = grid->viewport();
    // An empty cell shows nothing.
    QTest::mouseMove(vp, grid->visualRect(grid->model()->index(0, 2)).center());
    EXPECT_FALSE(grid->TitleTip()->isVisible());
    QTest::mouseMove(vp, grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(grid->TitleTip()->isVisible());
    EXPECT_TRUE(grid->TitleTip()->ShownText().contains("<img src=\"/etc/passwd\">"));
    QTest::mouseMove(vp, grid->visualRect(grid->model()->index(0, 2)).center());
    EXPECT_FALSE(grid->TitleTip()->isVisible());
}

// ------------------------------------------------------------------- planner

TEST(Planner, DaysShownByTypeAndFirstDayOfWeek)
{
    // DaysShown takes a type (0 day, 1 work week, 2 week, 3 month, as the counts 1, 5, 7 and 42
    // show), a date and the first day of the week, and returns count consecutive days from first.
    struct Case {
        int type;
        QDate date;
        Qt::DayOfWeek firstDay;
        QDate first;
        int count;
    };
    const QDate thu(2021, 2, 4), sun(2021, 2, 7);
    // For Thursday 2021-02-04 a week from Sunday starts on 2021-01-31 and a week from Monday on
    // 2021-02-01; a Sunday starts its own week from Sunday but ends the week from Monday; the
    // month of 2021-08-31 from Monday starts on 2021-07-26, the Monday before 1 August.
    const Case cases[] = {
        {0, thu, Qt::Sunday, thu, 1},
        {1, thu, Qt::Sunday, QDate(2021, 2, 1), 5},
        {1, sun, Qt::Sunday, QDate(2021, 2, 1), 5},  // a work week is Monday to Friday
        {2, thu, Qt::Sunday, QDate(2021, 1, 31), 7},
        {2, thu, Qt::Monday, QDate(2021, 2, 1), 7},
        {2, sun, Qt::Monday, QDate(2021, 2, 1), 7},
        {2, sun, Qt::Sunday, sun, 7},
        {3, thu, Qt::Sunday, QDate(2021, 1, 31), 42},
        {3, thu, Qt::Monday, QDate(2021, 2, 1), 42},
        {3, QDate(2021, 8, 31), Qt::Monday, QDate(2021, 7, 26), 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        const QList<QDate> days = PlannerWidget::DaysShown(c.type, c.date, c.firstDay);
        ASSERT_EQ(days.size(), c.count);
        EXPECT_EQ(days.first(), c.first);
        EXPECT_EQ(days.last(), c.first.addDays(c.count - 1));
        // A work week need not hold its date: for Sunday 2021-02-07 it runs from Monday 1 to
        // Friday 5 February.
        EXPECT_TRUE(days.contains(c.date) || c.type == 1);
    }
    // The planner takes its first day of the week from its locale, Sunday for the United States
    // and Monday for Germany, and a locale change re-lays the shown days at once.
    PlannerWidget planner;
    planner.ShowDate(thu);
    planner.SetType(PlannerWidget::Week);
    planner.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(planner.VisibleDays().first(), QDate(2021, 1, 31));
    planner.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(planner.VisibleDays().first(), QDate(2021, 2, 1));
}

// FromColorRef reads a COLORREF with red in the low byte, green next and blue above: 7010 is
// 0x1B62, giving red 0x62, green 0x1B and blue 0. TextColorOn picks white on the dark colours here
// and black on the light ones.
TEST(Planner, TextColourByLuminanceAndColorRefs)
{
    struct Case {
        uint32_t colorRef;
        QColor rgb;
        QColor text;
    };
    const Case cases[] = {
        {10, QColor(10, 0, 0), Qt::white},  // the first appointment colour
        {7010, QColor(0x62, 0x1B, 0x00), Qt::white},
        {0x0000FF, QColor(255, 0, 0), Qt::white},
        {0xFF0000, QColor(0, 0, 255), Qt::white},
        {0x80FFFF, QColor(255, 255, 128), Qt::black},
        {0xFFFFFF, QColor(255, 255, 255), Qt::black},
        {0x00FF00, QColor(0, 255, 0), Qt::black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colorRef);
        EXPECT_EQ(FromColorRef(c.colorRef), c.rgb);
        EXPECT_EQ(TextColorOn(FromColorRef(c.colorRef)), c.text);
    }
}

struct PlannerFixture : ::testing::Test {
    PlannerFixture()
    {
        // The fixture's five appointments are indexed 0 to 4 in the order added, and the tests
        // refer to them by those indices.
        planner.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));  // weeks from Sunday
        planner.resize(720, 520);
        planner.show();
        const QDate thu(2021, 2, 4);
        Add(thu, "11:00", thu, "11:30", "A");                                // 0
        Add(thu, "11:15", thu, "12:00", "B");                                // 1 overlaps A
        Add(QDate(2021, 2, 1), "09:00", QDate(2021, 2, 1), "10:00", "C");    // 2 Monday
        // D runs from Tuesday 10:00 to Thursday 15:00, more than a day, and is drawn in the band
        // above the hour grid rather than in it.
        Add(QDate(2021, 2, 2), "10:00", thu, "15:00", "D");                  // 3 Tuesday to Thursday
        Add(QDate(2021, 2, 20), "08:00", QDate(2021, 2, 20), "09:00", "E");  // 4 another week
        planner.ShowDate(thu);
        QApplication::processEvents();
    }
    void Add(const QDate& d0, const char* t0, const QDate& d1, const char* t1, const char* text)
    {
        planner.AddAppointment(QDateTime(d0, QTime::fromString(t0, "hh:mm")),
                               QDateTime(d1, QTime::fromString(t1, "hh:mm")), text, FromColorRef(10));
    }
    // The one piece of an appointment, which must lie inside the given area.
    QRect Only(int index)
    {
        // AppointmentRects gives one rect per drawn piece of an appointment in the period shown,
        // and none when it is off screen; Only expects exactly one and returns an empty rect
        // otherwise, so the checks after it fail instead of crashing.
        const QList<QRect> rects = planner.AppointmentRects(index);
        EXPECT_EQ(rects.size(), 1) << index;
        return rects.isEmpty() ? QRect() : rects.first();
    }
    static bool Inside(const QRect& inner, const QRect& outer)
    {
        // Checking both corners means the whole of inner lies within outer.
        return outer.contains(inner.topLeft()) && outer.contains(inner.bottomRight());
    }
    PlannerWidget planner;
};

TEST_F(PlannerFixture, TimeGridPlacesAppointmentsInTheirDayColumnsAndHours)
{
    const QDate mon(2021, 2, 1), tue(2021, 2, 2), thu(2021, 2, 4);
    struct Case {
        int type;
        int columns;
    };
    // The same placements are checked on a seven-day and a five-day grid; scrolling to 9:00 brings
    // the morning appointments into view.
    for (const Case& c : {Case{PlannerWidget::Week, 7}, Case{PlannerWidget::WorkWeek, 5}}) {
        SCOPED_TRACE(c.type);
        planner.SetType(c.type);
        planner.ScrollToMinute(9 * 60);
        ASSERT_EQ(planner.VisibleDays().size(), c.columns);
        const QRect a = Only(0), b = Only(1), cRect = Only(2), d = Only(3);
        EXPECT_TRUE(Inside(a, planner.DayRect(thu)));
        EXPECT_TRUE(Inside(b, planner.DayRect(thu)));
        EXPECT_TRUE(Inside(cRect, planner.DayRect(mon)));
        // Overlapping appointments share the column side by side.
        EXPECT_FALSE(a.intersects(b));
        EXPECT_LT(a.right(), b.left());
        // The hours: A from 11:00, C from 9:00 to 10:00.
        EXPECT_NEAR(a.top(), planner.TimeRect(thu, QTime(11, 0), QTime(11, 30)).top(), 1);
        const QRect nine = planner.TimeRect(mon, QTime(9, 0), QTime(10, 0));
        EXPECT_NEAR(cRect.top(), nine.top(), 1);
        EXPECT_NEAR(cRect.bottom(), nine.bottom(), 2);
        EXPECT_LT(a.top(), b.top());
        // D spans Tuesday to Thursday in the band above the hours.
        EXPECT_TRUE(planner.DayRect(tue).contains(d.topLeft()));
        EXPECT_TRUE(planner.DayRect(thu).contains(d.topRight()));
        EXPECT_LT(d.bottom(), planner.TimeRect(tue, QTime(9, 0), QTime(9, 30)).top());
        // E, on 20 February, falls outside the week of 4 February and has no rect; AppointmentAt
        // maps a point back to an appointment's index.
        EXPECT_TRUE(planner.AppointmentRects(4).isEmpty());  // not this week
        EXPECT_EQ(planner.AppointmentAt(a.center()), 0);
        EXPECT_EQ(planner.AppointmentAt(b.center()), 1);
        EXPECT_EQ(planner.AppointmentAt(d.center()), 3);
    }

    // The day view shows only Thursday: A is in it, Monday's C is not, and D still has a piece
    // because it covers Thursday.
    planner.SetType(PlannerWidget::Day);
    ASSERT_EQ(planner.VisibleDays(), QList<QDate>{thu});
    EXPECT_TRUE(Inside(Only(0), planner.DayRect(thu)));
    EXPECT_TRUE(planner.AppointmentRects(2).isEmpty());
    EXPECT_FALSE(planner.AppointmentRects(3).isEmpty());  // D covers Thursday too

    // Scrolled away from the morning, the 9:00 block is clipped away, never
    // drawn over the header.
    planner.SetType(PlannerWidget::Week);
    // Scrolled to 20:00, C's 9:00 to 10:00 block lies above the visible hours and has no rect at
    // all.
    planner.ScrollToMinute(20 * 60);
    EXPECT_TRUE(planner.AppointmentRects(2).isEmpty());
}

TEST_F(PlannerFixture, MonthPlacesBarsInDayCellsAndCountsTheOverflow)
{
    // The month grid shows six weeks, so E on 20 February is on screen too; D's bar starts in
    // Tuesday's cell and ends in Thursday's.
    planner.SetType(PlannerWidget::Month);
    ASSERT_EQ(planner.VisibleDays().size(), 42);
    const QDate thu(2021, 2, 4), tue(2021, 2, 2);
    EXPECT_TRUE(Inside(Only(0), planner.DayRect(thu)));
    EXPECT_TRUE(Inside(Only(1), planner.DayRect(thu)));
    EXPECT_TRUE(Inside(Only(2), planner.DayRect(QDate(2021, 2, 1))));
    EXPECT_TRUE(Inside(Only(4), planner.DayRect(QDate(2021, 2, 20))));
    const QRect d = Only(3);
    EXPECT_TRUE(planner.DayRect(tue).contains(d.topLeft()));
    EXPECT_TRUE(planner.DayRect(thu).contains(d.bottomRight()));
    EXPECT_EQ(planner.MoreCount(thu), 0);

    // Twelve on one day: as many as fit, the rest behind "+n more".
    const QDate busy(2021, 2, 10);
    // Twelve half-hour appointments on 10 February get indices 5 to 16; those not drawn as bars in
    // the day's cell are counted by MoreCount, so bars plus the count make 12.
    for (int i = 0; i < 12; ++i)
        Add(busy, "07:00", busy, "07:30", "many");
    int shown = 0;
    for (int i = 5; i < 17; ++i) {
        const QList<QRect> rects = planner.AppointmentRects(i);
        if (!rects.isEmpty()) {
            ++shown;
            EXPECT_TRUE(Inside(rects.first(), planner.DayRect(busy)));
        }
    }
    EXPECT_GT(planner.MoreCount(busy), 0);
    EXPECT_EQ(shown + planner.MoreCount(busy), 12);
    EXPECT_EQ(planner.MoreCount(thu), 0);

    // After Clear, AppointmentAt returns -1 where nothing is drawn.
    planner.Clear();
    EXPECT_EQ(planner.AppointmentCount(), 0);
    EXPECT_EQ(planner.AppointmentAt(planner.DayRect(thu).center()), -1);
}

TEST_F(PlannerFixture, MoreMarkOpensItsDay)
{
    planner.SetType(PlannerWidget::Month);
    const QDate busy(2021, 2, 10);
    for (int i = 0; i < 12; ++i)
        Add(busy, "07:00", busy, "07:30", "many");
    // MoreRect is a day's "+n more" mark and is a null rect for a day without overflow, such as 4
    // February.
    const QRect mark = planner.MoreRect(busy);
    ASSERT_FALSE(mark.isEmpty());
    EXPECT_TRUE(planner.MoreRect(QDate(2021, 2, 4)).isNull());
    // Clicking the mark switches to the day view of that date, where all twelve get rects and
    // nothing is counted as more.
    QTest::mouseClick(planner.viewport(), Qt::LeftButton, {}, mark.center());
    EXPECT_EQ(planner.Type(), PlannerWidget::Day);
    EXPECT_EQ(planner.Date(), busy);
    // The day view's title is the long date, weekday first.
    EXPECT_EQ(planner.Title(), "Wednesday, February 10, 2021");
    EXPECT_EQ(planner.MoreCount(busy), 0);
    for (int i = 5; i < 17; ++i)
        EXPECT_FALSE(planner.AppointmentRects(i).isEmpty()) << i;
    // A click beside the mark changes nothing.
    planner.SetType(PlannerWidget::Month);
    // A click in the middle of another day's cell, away from any mark, leaves the month view as it
    // is.
    QTest::mouseClick(planner.viewport(), Qt::LeftButton, {}, planner.DayRect(QDate(2021, 2, 3)).center());
    EXPECT_EQ(planner.Type(), PlannerWidget::Month);
}

// However short the planner, each appointment of a day in the month is a bar
// or counted in a "+n more" mark on screen (where six rows of one bar do not
// fit, the weeks scroll under their header), and the mark opens its day.
TEST_F(PlannerFixture, MonthDrawsOrCountsEveryAppointmentAtAnyHeight)
{
    // Three appointments (5 to 7) go on a Wednesday in a middle week and two (8 and 9) on 12
    // March, in the sixth and last week the February grid shows, so scrolling to the bottom is
    // covered.
    const QDate busy(2021, 2, 10), last(2021, 3, 12);  // a middle week and the last one shown
    for (int i = 0; i < 3; ++i)
        Add(busy, "07:00", busy, "07:30", "many");  // 5 to 7
    for (int i = 0; i < 2; ++i)
        Add(last, "07:00", last, "07:30", "late");  // 8 and 9
    struct Day {
        QDate date;
        std::vector<int> appointments;
    };
    const Day days[] = {{QDate(2021, 2, 4), {0, 1, 3}}, {busy, {5, 6, 7}}, {last, {8, 9}}};
    QScrollBar* bar = planner.verticalScrollBar();
    // Heights run from roomy to too short for six weeks; at each, the planner returns to the
    // February month at scroll 0 before the day's week is scrolled to.
    for (int height : {520, 200, 140, 110, 90}) {
        SCOPED_TRACE(height);
        planner.resize(720, height);
        for (const Day& d : days) {
            SCOPED_TRACE(d.date.toString(Qt::ISODate).toStdString());
            planner.SetType(PlannerWidget::Month);
            planner.ShowDate(QDate(2021, 2, 4));
            ASSERT_EQ(bar->value(), 0);
            // The day's week scrolled to the top, as far as it goes.
            const int gridTop = planner.DayRect(planner.VisibleDays().first()).top();
            bar->setValue(planner.DayRect(d.date).top() - gridTop);
            int drawn = 0;
            for (int i : d.appointments) {
                // A piece counts for this day only where it meets the day's cell, since bars of
                // other days lie in other cells.
                for (const QRect& r : planner.AppointmentRects(i))
                    drawn += r.intersects(planner.DayRect(d.date)) ? 1 : 0;
            }
            EXPECT_EQ(drawn + planner.MoreCount(d.date), static_cast<int>(d.appointments.size()));
            if (planner.MoreCount(d.date) == 0)
                continue;
            const QRect mark = planner.MoreRect(d.date);
            ASSERT_FALSE(mark.isEmpty());
            EXPECT_TRUE(Inside(mark, planner.DayRect(d.date)));
            // The mark must lie inside its day's cell and not above the grid's top, where the
            // header covers scrolled weeks.
            EXPECT_GE(mark.top(), gridTop);  // not under the header
            QTest::mouseClick(planner.viewport(), Qt::LeftButton, {}, mark.center());
            EXPECT_EQ(planner.Type(), PlannerWidget::Day);
            EXPECT_EQ(planner.Date(), d.date);
        }
    }
}

TEST_F(PlannerFixture, BarMovesByThePeriodShownAndNamesIt)
{
    struct Step {
        int type;
        // Each step sets a type, may click a bar button through a member pointer, then checks the
        // first shown day and the title; ranges in titles use an en dash, U+2013.
        QToolButton* (PlannerWidget::*button)() const;
        QDate first;
        const char* title;
    };
    // The steps share one running date with no reset between them, so each expected first day
    // follows from the steps before; a week title names the month once when both ends share it,
    // e.g. "February 7 – 13, 2021".
    const Step steps[] = {
        {PlannerWidget::Week, nullptr, QDate(2021, 1, 31), "January 31 \u2013 February 6, 2021"},
        {PlannerWidget::Week, &PlannerWidget::NextButton, QDate(2021, 2, 7), "February 7 \u2013 13, 2021"},
        {PlannerWidget::WorkWeek, &PlannerWidget::PreviousButton, QDate(2021, 2, 1), "February 1 \u2013 5, 2021"},
        {PlannerWidget::WorkWeek, &PlannerWidget::PreviousButton, QDate(2021, 1, 25), "January 25 \u2013 29, 2021"},
        {PlannerWidget::Day, &PlannerWidget::NextButton, QDate(2021, 1, 29), "Friday, January 29, 2021"},
        {PlannerWidget::Month, &PlannerWidget::NextButton, QDate(2021, 1, 31), "February 2021"},
        {PlannerWidget::Month, &PlannerWidget::NextButton, QDate(2021, 2, 28), "March 2021"},
        {PlannerWidget::Month, &PlannerWidget::PreviousButton, QDate(2021, 1, 31), "February 2021"},
        {PlannerWidget::Week, nullptr, QDate(2021, 2, 28), "February 28 \u2013 March 6, 2021"},
        {PlannerWidget::Week, &PlannerWidget::PreviousButton, QDate(2021, 2, 21), "February 21 \u2013 27, 2021"},
        {PlannerWidget::Week, &PlannerWidget::PreviousButton, QDate(2021, 2, 14), "February 14 \u2013 20, 2021"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        planner.SetType(step.type);
        if (step.button)
            QTest::mouseClick((planner.*step.button)(), Qt::LeftButton);
        EXPECT_EQ(planner.VisibleDays().first(), step.first);
        EXPECT_EQ(planner.Title(), QString::fromUtf8(step.title));
    }
    // E of the 20th is on screen in that last week.
    EXPECT_FALSE(planner.AppointmentRects(4).isEmpty());
    planner.SetType(PlannerWidget::Week);
    // A week across the new year names both years: Friday 31 December 2021 lies in the week from
    // Sunday 26 December to Saturday 1 January 2022.
    planner.ShowDate(QDate(2021, 12, 31));
    EXPECT_EQ(planner.Title(), "December 26, 2021 \u2013 January 1, 2022");
    QTest::mouseClick(planner.TodayButton(), Qt::LeftButton);
    EXPECT_TRUE(planner.VisibleDays().contains(QDate::currentDate()));
    // The bar sits above the grid, not over it.
    QToolButton* next = planner.NextButton();
    // The bar's bottom, mapped into the planner, must be no lower than the viewport's top, so the
    // buttons never cover the grid.
    EXPECT_GE(planner.viewport()->geometry().top(), next->mapTo(&planner, QPoint(0, next->height())).y());
}

// A listing adds appointments one by one; the planner follows them to the
// period of the first one from today on, else of the latest one, until a
// date is chosen.
TEST(Planner, OpensOnThePeriodOfTheAppointments)
{
    PlannerWidget planner;
    planner.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    planner.resize(720, 520);
    planner.show();
    auto add = [&planner](const QDate& day, int hour) {
        planner.AddAppointment(QDateTime(day, QTime(hour, 0)), QDateTime(day, QTime(hour + 1, 0)), "x",
                               FromColorRef(10));
    };
    const QDate today = QDate::currentDate();
    // All three appointments are past, so the planner follows the latest, 31 July 2019, whatever
    // the order added, and its week from Sunday starts on 28 July.
    add(QDate(2019, 7, 30), 15);
    add(QDate(2019, 7, 31), 12);
    add(QDate(2019, 7, 10), 9);
    EXPECT_EQ(planner.Date(), QDate(2019, 7, 31));
    EXPECT_TRUE(planner.Title().startsWith("July 28"));
    QApplication::processEvents();
    EXPECT_FALSE(planner.AppointmentRects(0).isEmpty());
    // Once events are processed, the hours are scrolled to the shown day's appointments, so the
    // 12:00 one on the 31st is on screen along with the 15:00 one on the 30th.
    EXPECT_FALSE(planner.AppointmentRects(1).isEmpty());  // scrolled to the day's hours
    // Upcoming ones win, the nearest of them.
    add(today.addDays(90), 10);
    add(today.addDays(40), 10);
    add(today.addDays(60), 10);
    EXPECT_EQ(planner.Date(), today.addDays(40));
    add(QDate(2019, 8, 1), 10);
    EXPECT_EQ(planner.Date(), today.addDays(40));
    // A chosen date stays.
    planner.ShowDate(QDate(2019, 7, 10));
    add(today.addDays(20), 10);
    EXPECT_EQ(planner.Date(), QDate(2019, 7, 10));
    // A new listing follows again.
    planner.Clear();
    add(QDate(2018, 3, 5), 10);
    EXPECT_EQ(planner.Date(), QDate(2018, 3, 5));
}

// A weekly meeting on Monday, Wednesday and Friday at 14:00 in its own zone,
// two hours behind local time: every occurrence in the days shown, at 16:00;
// the one deleted is missing, the one moved is at its new time with its own
// subject.
TEST(Planner, SeriesDrawnAtEachOccurrence)
{
    PlannerWidget planner;
    planner.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    planner.resize(720, 520);
    planner.show();
    // minutes counts the minutes since 1 January 1601 for a date and hour; each day adds 1440,
    // each hour 60.
    const int64_t day1601 = QDate(1601, 1, 1).toJulianDay();
    auto minutes = [day1601](const QDate& d, int hour = 0) { return (d.toJulianDay() - day1601) * 1440 + hour * 60; };
    AppointmentRecurrence r;
    r.frequency = AppointmentRecurrence::Weekly;
    r.patternType = AppointmentRecurrence::Week;
    r.period = 1;
    // 0x2A sets bits 1, 3 and 5; the first week's checks expect the series on Monday 1, Wednesday
    // 3 and Friday 5 July 2019.
    r.weekDays = 0x2A;
    r.endType = AppointmentRecurrence::EndAfterDate;
    r.startDate = minutes(QDate(2019, 7, 1));
    r.endDate = minutes(QDate(2019, 7, 26));
    // The pattern's times are 14:00 to 15:00, while the series is added at 16:00 to 17:00 local,
    // the two hours the test's header names.
    r.startOffset = 14 * 60;
    r.endOffset = 15 * 60;
    // Wednesday 10 and Friday 12 July are deleted; the exception, tied to 12 July at 14:00, puts
    // an occurrence on 11 July from 9:00 to 10:00, expected at 11:00 local, with the subject
    // "Moved".
    r.deletedDates = {minutes(QDate(2019, 7, 10)), minutes(QDate(2019, 7, 12))};
    r.exceptions.push_back({minutes(QDate(2019, 7, 11), 9), minutes(QDate(2019, 7, 11), 10),
                            minutes(QDate(2019, 7, 12), 14), true, "Moved"});
    planner.AddRecurringAppointment(QDateTime(QDate(2019, 7, 1), QTime(16, 0)),
                                    QDateTime(QDate(2019, 7, 1), QTime(17, 0)), "Weekly", FromColorRef(10), r);
    // A single appointment in another colour sits among the occurrences with index 1, so only
    // index 0 counts series occurrences.
    planner.AddAppointment(QDateTime(QDate(2019, 7, 3), QTime(8, 0)), QDateTime(QDate(2019, 7, 3), QTime(9, 0)),
                           "Single", FromColorRef(7010));
    planner.SetType(PlannerWidget::Week);
    planner.ShowDate(QDate(2019, 7, 1));
    planner.ScrollToMinute(8 * 60);
    QApplication::processEvents();

    const QList<QRect> first = planner.AppointmentRects(0);
    // In the week of 1 July there are three occurrences, each in its day's column at 16:00 local
    // and each mapping back to index 0.
    ASSERT_EQ(first.size(), 3);
    const QDate days[] = {QDate(2019, 7, 1), QDate(2019, 7, 3), QDate(2019, 7, 5)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRect at = planner.TimeRect(days[i], QTime(16, 0), QTime(17, 0));
        EXPECT_TRUE(planner.DayRect(days[i]).contains(first[i].center()));
        EXPECT_NEAR(first[i].top(), at.top(), 1);
        EXPECT_EQ(planner.AppointmentAt(first[i].center()), 0);
    }
    // The second week: Monday, the moved one on Thursday at 11:00 local.
    QTest::mouseClick(planner.NextButton(), Qt::LeftButton);
    planner.ScrollToMinute(8 * 60);
    const QList<QRect> second = planner.AppointmentRects(0);
    // In the week of 8 July only Monday 8 and the moved one on Thursday 11 are drawn; the 10th and
    // 12th are deleted.
    ASSERT_EQ(second.size(), 2);
    EXPECT_TRUE(planner.DayRect(QDate(2019, 7, 8)).contains(second[0].center()));
    EXPECT_TRUE(planner.DayRect(QDate(2019, 7, 11)).contains(second[1].center()));
    EXPECT_NEAR(second[1].top(), planner.TimeRect(QDate(2019, 7, 11), QTime(11, 0), QTime(12, 0)).top(), 1);
    // The month: every occurrence of July, none after the end.
    planner.SetType(PlannerWidget::Month);
    // July has 12 pattern days from the 1st to the 26th; less the 2 deleted and plus the 1 moved
    // in, that makes 11. August, after the end date, has none, and AppointmentCount still counts 2
    // items, the series and the single appointment.
    EXPECT_EQ(planner.AppointmentRects(0).size(), 11);  // 12 days of the pattern, 2 deleted, 1 moved in
    planner.ShowDate(QDate(2019, 8, 1));
    EXPECT_EQ(planner.AppointmentRects(0).size(), 0);
    EXPECT_EQ(planner.AppointmentCount(), 2);
}

// A meeting on Mondays at 14:00 in Paris, seen from other zones: each
// occurrence by the clocks of its own date at both ends, also in the week
// when only one of them has changed, and on the next day where the distance
// passes midnight.
TEST(Planner, SeriesInItsOwnZoneAcrossClockChanges)
{
    using namespace recurrence_blob;
    // ZoneStruct(kParis) builds the zone bytes that ReadSeriesTimeZone parses; the series recurs
    // on Mondays from 5 August 2019, 14:00 to 14:30 in that zone.
    const std::vector<uint8_t> paris = ZoneStruct(kParis);
    AppointmentRecurrence r;
    r.frequency = AppointmentRecurrence::Weekly;
    r.patternType = AppointmentRecurrence::Week;
    r.period = 1;
    r.weekDays = 0x02;
    r.startDate = Minutes(2019, 8, 5);
    r.startOffset = 14 * 60;
    r.endOffset = 14 * 60 + 30;
    r.zone = ReadSeriesTimeZone(nullptr, 0, paris.data(), paris.size());
    ASSERT_TRUE(r.zone.known);
    struct Case {
        const char* zone;
        QDate day;  // where the occurrence shows
        QTime at;
    };
    // Paris is two hours ahead of UTC in summer and one in winter: 12:00 UTC on 5 August, 13:00 in
    // November and January. On 28 October Paris is already on winter time but New York changes
    // only on 3 November, giving 9:00 and then 8:00. Sydney is 10 hours ahead in August and 11 in
    // January, so 13:00 UTC on Monday 6 January is 0:00 on Tuesday 7.
    const Case cases[] = {
        {"UTC", QDate(2019, 8, 5), QTime(12, 0)},
        {"UTC", QDate(2019, 11, 4), QTime(13, 0)},
        {"UTC", QDate(2020, 1, 6), QTime(13, 0)},
        {"America/New_York", QDate(2019, 10, 28), QTime(9, 0)},  // Paris has changed, New York not yet
        {"America/New_York", QDate(2019, 11, 4), QTime(8, 0)},
        {"Australia/Sydney", QDate(2019, 8, 5), QTime(22, 0)},
        {"Australia/Sydney", QDate(2020, 1, 7), QTime(0, 0)},  // Monday's occurrence on Tuesday
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.day.toString(Qt::ISODate).toStdString());
        // TZ is set before the first start is computed and before the planner is made, because
        // both read local time; each case gets its own guard and its own planner.
        EnvGuard tz("TZ");
        tz.Set(c.zone);
        CalendarTime first;
        // 12:00 UTC on 5 August 2019, the first occurrence, is turned into local time for the
        // series start; minutes are scaled by 600000000, the count of 100-nanosecond ticks in a
        // minute.
        ASSERT_TRUE(FileTimeToLocal(static_cast<uint64_t>(Minutes(2019, 8, 5, 12)) * 600000000, &first));
        const QDateTime start(QDate(first.year, first.month, first.day), QTime(first.hour, first.minute));
        PlannerWidget planner;
        planner.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        planner.resize(720, 520);
        planner.show();
        planner.AddRecurringAppointment(start, start.addSecs(30 * 60), "Lundi", FromColorRef(10), r);
        planner.SetType(PlannerWidget::Week);
        planner.ShowDate(c.day);
        // Scrolls to an hour before the expected time, held at 0 so that the Sydney midnight case
        // does not go negative.
        planner.ScrollToMinute(std::max(0, c.at.hour() * 60 - 60));
        const QList<QRect> rects = planner.AppointmentRects(0);
        ASSERT_EQ(rects.size(), 1);
        EXPECT_TRUE(planner.DayRect(c.day).contains(rects[0].center()));
        EXPECT_NEAR(rects[0].top(), planner.TimeRect(c.day, c.at, c.at.addSecs(30 * 60)).top(), 1);
    }
}

}  // namespace
