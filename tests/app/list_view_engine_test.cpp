// Folders of a fixture store listed by the engine straight into the item list
// pane: the report holds the rows the engine sent (red lost rows in advance
// mode), the planner puts the appointments in their day columns and month
// cells, and a contact folder becomes cards with its count in the caption.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

#include "app/artwork.h"
#include "app/caption_bar.h"
#include "app/list_view.h"
#include "app_test_support.h"
#include "engine/pst_engine.h"
#include "platform/filetime.h"
#include "tests/engine/items_test_util.h"
#include "tests/engine/recurrence_blob.h"
#include "tests/platform/env_guard.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"

namespace {

using items::CalendarRecorder;
using Recorder = items::ItemListRecorder;

// Converts a FILETIME to local wall-clock time through FileTimeToLocal, to the minute, so test
// dates compare with the planner's days under whatever TZ the test runs in.
QDateTime Local(uint64_t fileTime)
{
    CalendarTime t;
    EXPECT_TRUE(FileTimeToLocal(fileTime, &t));
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute));
}

// The calendar an engine is made with, handing on to whichever calendar the
// test looks at (none: nothing is handed on).
struct PlannerSwitch : ICalendarSink {
    // The engine keeps the one planner pointer given when it is made, so a test points this at a
    // recorder for one listing and at the view for the next without rebuilding the engine; while
    // it is null, every call is dropped.
    ICalendarSink* target = nullptr;
    void AddAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef) override
    {
        if (target)
            target->AddAppointment(startUtc, endUtc, description, colorRef);
    }
    void AddRecurringAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef,
                                 const AppointmentRecurrence& recurrence) override
    {
        if (target)
            target->AddRecurringAppointment(startUtc, endUtc, description, colorRef, recurrence);
    }
    void SetDate(uint64_t utc) override
    {
        if (target)
            target->SetDate(utc);
    }
};

struct Scanned {
    // dir is declared first so it is destroyed last, after the engine, which keeps the fixture
    // file and the work folder in place for the engine's whole life.
    QTemporaryDir dir;
    std::unique_ptr<CPstEngine> engine;
    RecordingTreeSink tree;
    CAppointmentColors colors;
    PlannerSwitch planner;

    // Writes the image to fixture.pst in the temporary folder, then opens that file.
    Scanned(const QByteArray& image, uint8_t mode) { Open(WriteFile(dir.filePath("fixture.pst"), image), mode); }
    Scanned(const QString& path, uint8_t mode) { Open(path, mode); }
    void Open(const QString& path, uint8_t mode)
    {
        // The work folder sits in the same temporary folder; the hooks give the engine the tree's
        // top item, the planner switch and the colour table.
        engine = std::make_unique<CPstEngine>(
            dir.filePath("work/"),
            CEngineHooks{.rootItem = tree.Top(), .planner = &planner, .appointmentColors = &colors});
        EXPECT_TRUE(engine->OpenSourceFile(path));
        // Scanning fills the tree sink and the engine's folder table, which Folder searches
        // afterwards.
        engine->Scan(&tree, mode);
    }
    // Maps a folder nid from the builder to the tree item the scan made for it, by a linear search
    // of the folder table's parallel nids and treeItems arrays; a nid the scan did not list gives
    // TREE_ITEM_NONE.
    TreeItemId Folder(uint64_t nid) const
    {
        const CFolderTable& t = engine->Folders();
        for (size_t i = 0; i < t.Count(); ++i)
            if (t.nids[i] == nid)
                return t.treeItems[i];
        return TREE_ITEM_NONE;
    }
};

// The report's rows against the rows the engine sent.
void ExpectSameRows(const ItemListModel& model, const std::vector<ItemRow>& rows)
{
    // Compares every column, the hidden locator columns too, row by row in the order the engine
    // sent them; a count mismatch stops the check before any row is read.
    ASSERT_EQ(model.Count(), static_cast<int>(rows.size()));
    for (int i = 0; i < model.Count(); ++i) {
        SCOPED_TRACE(i);
        const ItemRow& want = rows[static_cast<size_t>(i)];
        auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(i, column).data(role); };
        EXPECT_EQ(cell(ItemListModel::ColFrom).toString(), want.from);
        EXPECT_EQ(cell(ItemListModel::ColSubject).toString(), want.subject);
        EXPECT_EQ(cell(ItemListModel::ColDate).toString(), want.dateText);
        // The Stat column reads "Lost/Deleted" for lost rows and is empty otherwise.
        EXPECT_EQ(cell(ItemListModel::ColLost).toString(), want.lost ? "Lost/Deleted" : "");
        EXPECT_EQ(cell(ItemListModel::ColNid).toULongLong(), want.locator.nid);
        EXPECT_EQ(cell(ItemListModel::ColDataBid).toULongLong(), want.locator.dataBid);
        EXPECT_EQ(cell(ItemListModel::ColSubBid).toULongLong(), want.locator.subnodeBid);
        EXPECT_EQ(cell(ItemListModel::ColIcon, ItemListModel::ImageRole).toInt(), want.kindImage);
        EXPECT_EQ(cell(ItemListModel::ColImportance, ItemListModel::ImageRole).toInt(), want.importanceImage);
        // The attachment column holds an image index, not a flag.
        EXPECT_EQ(cell(ItemListModel::ColAttachment, ItemListModel::ImageRole).toInt(),
                  want.hasAttachment ? ITEM_IMAGE_ATTACHMENT : ITEM_IMAGE_NONE);
        // Lost rows have a red subject and others a black one; only unread rows carry a
        // background.
        EXPECT_EQ(cell(ItemListModel::ColSubject, Qt::ForegroundRole).value<QBrush>().color(),
                  want.lost ? QColor(255, 0, 0) : QColor(0, 0, 0));
        EXPECT_EQ(cell(ItemListModel::ColSubject, Qt::BackgroundRole).isValid(), want.unread);
    }
}

// The week view shows an occurrence of appointment index on a day at a time.
void ExpectOccurrenceAt(PlannerWidget* planner, int index, const QDate& day, const QTime& at)
{
    SCOPED_TRACE(day.toString(Qt::ISODate).toStdString() + " " + at.toString().toStdString());
    // Shows the week holding day and scrolls to an hour before at, clamped at minute 0, so the
    // slot is on screen; for 12:00 that is minute 660.
    planner->SetType(PlannerWidget::Week);
    planner->ShowDate(day);
    planner->ScrollToMinute(std::max(0, at.hour() * 60 - 60));
    // The half-hour slot's rectangle gives the top edge the occurrence must have.
    const QRect slot = planner->TimeRect(day, at, at.addSecs(30 * 60));
    int found = 0;
    // Counts drawn pieces whose centre lies in the day's column and whose top is within one pixel
    // of the slot; exactly one must match, so neither a missing nor a doubled occurrence passes.
    for (const QRect& r : planner->AppointmentRects(index))
        found += planner->DayRect(day).contains(r.center()) && std::abs(r.top() - slot.top()) <= 1 ? 1 : 0;
    EXPECT_EQ(found, 1);
}

// Each appointment, with the planner moved to its start as opening it does,
// shows in every view in its own day: a block at its hour in the time grid, a
// bar in its cell in the month (or behind that cell's "+n more"). A work week
// leaves out the weekend. A series whose first occurrence was deleted or
// moved is drawn where its occurrences are, which the series tests check.
void ExpectEachAppointmentInItsDay(CZephrinListView& view, const std::vector<CalendarRecorder::Entry>& entries)
{
    PlannerWidget* planner = view.Planner();
    // Appointments are indexed in the order the recorder received them, so entry i is checked
    // against AppointmentRects(i).
    ASSERT_EQ(planner->AppointmentCount(), static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const CalendarRecorder::Entry& e = entries[i];
        SCOPED_TRACE(e.description.toStdString());
        const std::vector<int64_t>& deleted = e.recurrence.deletedDates;
        // A series whose first date is among its deleted dates has no occurrence at its start and
        // is skipped; binary_search needs deletedDates in ascending order.
        if (e.recurring && std::binary_search(deleted.begin(), deleted.end(), e.recurrence.startDate))
            continue;
        const QDateTime start = Local(e.start);
        // The last day is taken from one tick before the end, so an appointment ending exactly at
        // midnight stays on its starting day; Trip, from 2 February noon to 4 February noon UTC,
        // gets 4 February.
        const QDate last = Local(std::max(e.start, e.end - 1)).date();
        view.SetDate(e.start);
        EXPECT_EQ(planner->Date(), start.date());
        for (int type : {PlannerWidget::Day, PlannerWidget::WorkWeek, PlannerWidget::Week, PlannerWidget::Month}) {
            SCOPED_TRACE(type);
            view.ViewAction(type)->trigger();
            const QList<QDate> days = planner->VisibleDays();
            const QList<QRect> rects = planner->AppointmentRects(static_cast<int>(i));
            // Only the work week may leave the start day out, when that day falls on a weekend.
            if (!days.contains(start.date())) {
                EXPECT_EQ(type, PlannerWidget::WorkWeek);
                continue;
            }
            // A crowded month cell may show "+n more" in place of the bar.
            if (type == PlannerWidget::Month && rects.isEmpty() && planner->MoreCount(start.date()) > 0)
                continue;
            ASSERT_FALSE(rects.isEmpty());
            const QRect r = rects.first();
            EXPECT_TRUE(planner->DayRect(start.date()).contains(r.topLeft()));
            // A one-day appointment fits in its day's rectangle, and in the time grids its top
            // lies within a pixel of its start time.
            if (start.date() == last) {
                EXPECT_TRUE(planner->DayRect(start.date()).contains(r.bottomRight()));
                if (type != PlannerWidget::Month) {
                    EXPECT_NEAR(r.top(), planner->TimeRect(start.date(), start.time(), start.time()).top(), 1);
                }
            } else {
                // A longer one reaches its last day, or the last visible day when it runs past the
                // view.
                EXPECT_TRUE(planner->DayRect(days.contains(last) ? last : days.last()).contains(r.topRight()));
            }
        }
    }
}

using namespace pstfix;
using items::FileTime;

// Property ids that StartEndFileUnderNames binds in the store's name-to-id map, used for each
// appointment's start and end and for each contact's file-under name.
constexpr uint16_t kPropStart = 0x8010, kPropEnd = 0x8011, kPropFileUnder = 0x8012;

// Builds a message with only a subject; with live false it is the kind the advance-mode test
// expects to see listed as lost.
MessagePlan Message(const QString& subject, bool live = true)
{
    MessagePlan m;
    m.subject = subject;
    m.live = live;
    return m;
}

struct Store {
    QByteArray image;
    uint64_t inbox = 0, calendar = 0, contacts = 0;
};

Store BuildStore()
{
    PstBuilder b({Layout::Unicode, 1, {4, 4, 3}});
    Store s;
    const StoreNids nids = b.AddStandardStore();
    // The three folder ids are kept so tests can find each folder's tree item through
    // Scanned::Folder.
    s.inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    s.calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    s.contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    b.AddNameToIdMap(StartEndFileUnderNames(kPropStart, kPropEnd, kPropFileUnder));

    for (int i = 0; i < 3; ++i) {
        MessagePlan m;
        // Message 2 carries a tab in its subject.
        m.subject = i == 2 ? QString("Tab\there") : QString("Message %1").arg(i);
        m.senderName = "Sam";
        m.senderEmail = "sam@example.org";
        // Delivered on 1, 2 and 3 February 2021 at 09:30; message 1 stays unread and carries the
        // attachment.
        m.deliveryTime = FileTime(2021, 2, 1 + i, 9, 30);
        m.read = i != 1;
        if (i == 1) {
            AttachmentSpec a;
            a.fileName = "note.txt";
            a.data = "attached";
            m.attachments = {a};
        }
        if (i == 0)
            m.extraProps = {PropValue::Int32(0x0017, 2)};
        b.AddMessage(s.inbox, m);
    }

    // Noon UTC keeps every appointment on its day in any time zone within
    // eleven hours of UTC.
    struct Appt {
        const char* subject;
        uint64_t start, end;
    };
    // Trip spans three days, and Later is the latest, three weeks after the others, so the planner
    // opens on its period and the month check finds it in a later week.
    const Appt appts[] = {
        {"Review", FileTime(2021, 2, 4, 12), FileTime(2021, 2, 4, 13)},
        {"Planning", FileTime(2021, 2, 1, 12), FileTime(2021, 2, 1, 14)},
        {"Trip", FileTime(2021, 2, 2, 12), FileTime(2021, 2, 4, 12)},
        {"Later", FileTime(2021, 2, 24, 12), FileTime(2021, 2, 24, 12, 30)},
    };
    for (const Appt& a : appts) {
        MessagePlan m;
        m.messageClass = "IPM.Appointment";
        m.subject = a.subject;
        m.extraProps = {PropValue::Systime(kPropStart, a.start), PropValue::Systime(kPropEnd, a.end)};
        b.AddMessage(s.calendar, m);
    }

    for (int i = 0; i < 5; ++i) {
        MessagePlan m;
        m.messageClass = "IPM.Contact";
        m.subject = QString("Person %1").arg(i);
        // Each contact's file-under name, which its card shows, is "Person, Number i".
        m.extraProps = {PropValue::Unicode(kPropFileUnder, QString("Person, Number %1").arg(i))};
        b.AddMessage(s.contacts, m);
    }
    EXPECT_TRUE(b.Build());
    s.image = b.Image();
    return s;
}

class ListViewEngine : public ::testing::Test {
protected:
    // The store is built by the member initializer before SetUp, and the view is sized and shown
    // before the quick scan runs.
    void SetUp() override
    {
        view.resize(900, 500);
        view.show();
        scan = std::make_unique<Scanned>(store.image, SCAN_MODE_QUICK);
    }
    Store store = BuildStore();
    std::unique_ptr<Scanned> scan;
    CZephrinListView view;
};

TEST_F(ListViewEngine, MailFolderFillsTheReportWithTheEngineRows)
{
    // The first listing goes to a recorder, so the rows the engine sends can be compared with what
    // the view makes of them.
    Recorder sent;
    CPstEngine& engine = *scan->engine;
    engine.ListFolderItems(scan->Folder(store.inbox), &sent, FOLDER_ICON_MAIL);
    ASSERT_EQ(sent.rows.size(), 3u);

    // The count passed here, 3, is what the caption shows as "Inbox (3 )".
    view.SetFolderCaption("Inbox", Art::FolderImage(3), false, 3);
    view.SetBusy(true);
    engine.ListFolderItems(scan->Folder(store.inbox), &view, FOLDER_ICON_MAIL);
    view.SetBusy(false);
    // Returns the number of rows in the model, 3 here.
    EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(3)), 3);
    EXPECT_EQ(view.Caption()->Text(), "Inbox (3 )");
    ExpectSameRows(*view.Model(), sent.rows);
    // The engine's own variety is there: unread, attachment, importance.
    bool unread = false, attachment = false, high = false;
    for (const ItemRow& r : sent.rows) {
        unread |= r.unread;
        attachment |= r.hasAttachment;
        high |= r.importanceImage == ITEM_IMAGE_HIGH_IMPORTANCE;
    }
    EXPECT_TRUE(unread && attachment && high);

    // Listing again replaces the rows.
    engine.ListFolderItems(scan->Folder(store.inbox), &view, FOLDER_ICON_MAIL);
    EXPECT_EQ(view.Model()->Count(), 3);
}

TEST_F(ListViewEngine, CalendarFolderPutsAppointmentsInTheirDays)
{
    CPstEngine& engine = *scan->engine;
    CalendarRecorder sent;
    Recorder rows;
    // The appointments reach the recorder through the planner switch, while rows gets the item
    // rows of the same listing.
    scan->planner.target = &sent;
    engine.ListFolderItems(scan->Folder(store.calendar), &rows, FOLDER_ICON_CALENDAR);
    ASSERT_EQ(sent.entries.size(), 4u);

    // The view becomes the planner, cleared first so that only this listing's appointments are in
    // it.
    scan->planner.target = &view;
    view.SetFolderCaption("Calendar", Art::FolderImage(1), true, 1);
    view.Planner()->Clear();
    engine.ListFolderItems(scan->Folder(store.calendar), &view, FOLDER_ICON_CALENDAR);
    // Each appointment is also a row in the model, so the count is 4.
    EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(1)), 4);
    PlannerWidget* planner = view.Planner();
    ASSERT_EQ(planner->AppointmentCount(), 4);
    ExpectSameRows(*view.Model(), rows.rows);
    // Listed, the planner shows the period of the latest appointment.
    EXPECT_TRUE(planner->VisibleDays().contains(Local(FileTime(2021, 2, 24, 12)).date()));

    ExpectEachAppointmentInItsDay(view, sent.entries);
    // The month shows the one on the 24th too.
    view.ViewAction(PlannerWidget::Month)->trigger();
    // A month showing 4 February must still put Later's bar in the cell of the 24th.
    view.SetDate(FileTime(2021, 2, 4, 12));
    int later = -1;
    // Finds Later's index by its description; the planner uses the same index for
    // AppointmentRects.
    for (size_t i = 0; i < sent.entries.size(); ++i)
        later = sent.entries[i].description == "Later" ? static_cast<int>(i) : later;
    ASSERT_GE(later, 0);
    EXPECT_TRUE(planner->DayRect(QDate(2021, 2, 24)).contains(planner->AppointmentRects(later).value(0).center()));
}

TEST_F(ListViewEngine, ContactFolderBecomesCards)
{
    CPstEngine& engine = *scan->engine;
    view.SetFolderCaption("Contacts", Art::FolderImage(11), false, 11);
    engine.ListFolderItems(scan->Folder(store.contacts), &view, FOLDER_ICON_CONTACTS);
    // Contacts give no rows in the item model, so UpdateItemCount returns 0 while the caption
    // counts the 5 cards and saving as HTML is disabled.
    EXPECT_EQ(view.Model()->Count(), 0);
    EXPECT_EQ(view.Cards()->CardCount(), 5);
    // Five cards three to a row make two rows in the card model.
    EXPECT_EQ(view.Cards()->CardModel()->rowCount(), 2);
    EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(11)), 0);
    EXPECT_EQ(view.Caption()->Text(), "Contacts (5 )");
    EXPECT_FALSE(view.SaveHtmlAction()->isEnabled());
    QStringList names;
    for (int i = 0; i < 5; ++i)
        names << GetFileUnder(view.Cards()->CardModel()->CardText(i / 3, i % 3)).remove('\r');
    names.sort();
    EXPECT_EQ(names, QStringList({"Person, Number 0", "Person, Number 1", "Person, Number 2", "Person, Number 3",
                                  "Person, Number 4"}));
}

// Advance mode: messages that only a stale page remembers are red and marked.
TEST(ListViewEngineAdvance, LostRowsAreRed)
{
    PstBuilder b({Layout::Unicode, 1, {4, 0, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t live = b.AddMessage(inbox, Message("live"));
    const uint64_t gone = b.AddMessage(inbox, Message("gone", false));
    // Both messages are entered in a stale leaf of the node tree, and gone is the one built with
    // live false.
    b.AddStaleNbtLeaf({b.NodeEntry(live), b.NodeEntry(gone)});
    ASSERT_TRUE(b.Build());
    // Advance mode lists both messages, gone among them as lost.
    Scanned scan(b.Image(), SCAN_MODE_ADVANCE);
    Recorder sent;
    scan.engine->ListFolderItems(scan.Folder(inbox), &sent, FOLDER_ICON_MAIL);
    CZephrinListView view;
    scan.engine->ListFolderItems(scan.Folder(inbox), &view, FOLDER_ICON_MAIL);
    ExpectSameRows(*view.Model(), sent.rows);
    int lost = 0;
    for (const ItemRow& r : sent.rows)
        lost += r.lost ? 1 : 0;
    // Exactly one of the two rows is lost, and ExpectSameRows has already checked that the view
    // paints it red.
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(sent.rows.size(), 2u);
}

// The calendar folder of a fixture store listed by the engine into a shown pane.
struct ListedCalendar {
    // scan is declared before view, so the store is scanned before the view is built, and the view
    // is destroyed first.
    Scanned scan;
    CZephrinListView view;
    ListedCalendar(const QByteArray& image, uint64_t calendar) : scan(image, SCAN_MODE_QUICK)
    {
        // The pane is shown, its planner cleared and made the engine's planner, and the calendar
        // listed, so a test begins with the planner filled.
        view.resize(1000, 560);
        view.show();
        view.SetFolderCaption("Calendar", Art::FolderImage(1), true, 1);
        view.Planner()->Clear();
        scan.planner.target = &view;
        scan.engine->ListFolderItems(scan.Folder(calendar), &view, FOLDER_ICON_CALENDAR);
    }
};

// A calendar of two series: one that meets on Monday, Wednesday and Friday,
// and a daily one whose recurrence, long with deleted dates, is kept in a
// subnode. The planner opens on the period of the last occurrence and draws
// every occurrence.
TEST(ListViewEngineSeries, EachOccurrenceDrawn)
{
    using namespace recurrence_blob;
    // Property ids for the recurrence blob and the recurring flag, bound by name in the map below
    // like start and end.
    constexpr uint16_t kPropRecur = 0x8013, kPropRecurring = 0x8014;
    PstBuilder b({Layout::Unicode, 1, {4, 4, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    std::vector<NamedProp> names = StartEndFileUnderNames(kPropStart, kPropEnd, kPropFileUnder);
    names.push_back(NamedById("00062002-0000-0000-c000-000000000046", 0x8216, kPropRecur));
    names.push_back(NamedById("00062002-0000-0000-c000-000000000046", 0x8223, kPropRecurring));
    b.AddNameToIdMap(names);
    // Noon UTC keeps every occurrence on its day within eleven hours of UTC.
    const Blob standup{.frequency = 0x200B,
                       .patternType = 1,
                       .period = 1,
                       .specific = {0x2A},
                       .endType = 0x2021,
                       .startDate = Minutes(2019, 7, 1),
                       .endDate = Minutes(2019, 7, 26),
                       .startOffset = 12 * 60,
                       .endOffset = 12 * 60 + 15};
    // Daily runs from 22 to 31 July with the 24th deleted.
    Blob daily{.endType = 0x2021,
               .deleted = {Minutes(2019, 7, 24)},
               .startDate = Minutes(2019, 7, 22),
               .endDate = Minutes(2019, 7, 31),
               .startOffset = 12 * 60,
               .endOffset = 12 * 60 + 30};
    // A thousand more deleted dates, one day (1440 minutes) apart from 1 January 2100, lie far
    // past the series end and only make the blob large; they keep the list ascending.
    for (int i = 0; i < 1000; ++i)
        daily.deleted.push_back(Minutes(2100, 1, 1) + i * 1440);
    struct Series {
        const char* subject;
        const Blob& blob;
        uint64_t start, end;
    };
    // Each series' start and end are its first occurrence at noon UTC.
    for (const Series& series : {Series{"Standup", standup, FileTime(2019, 7, 1, 12), FileTime(2019, 7, 1, 12, 15)},
                                 Series{"Daily", daily, FileTime(2019, 7, 22, 12), FileTime(2019, 7, 22, 12, 30)}}) {
        const std::vector<uint8_t> bytes = series.blob.Bytes();
        MessagePlan m;
        m.messageClass = "IPM.Appointment";
        m.subject = series.subject;
        m.extraProps = {PropValue::Systime(kPropStart, series.start), PropValue::Systime(kPropEnd, series.end),
                        PropValue::Binary(kPropRecur, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<qsizetype>(bytes.size()))),
                        PropValue::Bool(kPropRecurring, true)};
        b.AddMessage(calendar, m);
    }
    // The size check shows the daily blob is too large for a heap and so is kept in a subnode.
    ASSERT_GT(daily.Bytes().size(), 4000u);  // more than a heap holds
    ASSERT_TRUE(b.Build());
    ListedCalendar listed(b.Image(), calendar);
    CZephrinListView& view = listed.view;
    PlannerWidget* planner = view.Planner();
    ASSERT_EQ(planner->AppointmentCount(), 2);
    // The planner opens on the period of the last occurrence, 31 July.
    EXPECT_TRUE(planner->VisibleDays().contains(Local(FileTime(2019, 7, 31, 12)).date()));
    int standupIndex = -1;
    // Finds which of the two model rows is Standup; the planner uses the same index, so 1 -
    // standupIndex is Daily.
    for (int i = 0; i < 2; ++i)
        standupIndex = view.Model()->At(i).row.subject == "Standup" ? i : standupIndex;
    ASSERT_GE(standupIndex, 0);
    view.ViewAction(PlannerWidget::Month)->trigger();
    // A month view of July holds both series in full.
    planner->ShowDate(QDate(2019, 7, 15));
    EXPECT_EQ(planner->AppointmentRects(standupIndex).size(), 12);     // 1 to 26 July, three a week
    EXPECT_EQ(planner->AppointmentRects(1 - standupIndex).size(), 9);  // 22 to 31 July but the 24th
}

// A series made in Paris, listed on a desktop in UTC: its zone comes with it
// from the item (both zone properties, the definition's rule effective), so
// winter occurrences are an hour later in UTC than summer ones.
TEST(ListViewEngineSeries, OccurrencesFollowTheSeriesZone)
{
    using namespace recurrence_blob;
    constexpr uint16_t kPropRecur = 0x8013, kPropRecurring = 0x8014, kPropZoneDefinition = 0x8015,
                       kPropZoneRule = 0x8016;
    const char* appointmentSet = "00062002-0000-0000-c000-000000000046";
    EnvGuard tz("TZ");
    // With TZ set to UTC, the planner's local times are UTC times.
    tz.Set("UTC");
    PstBuilder b({Layout::Unicode, 1, {4, 4, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    std::vector<NamedProp> names = StartEndFileUnderNames(kPropStart, kPropEnd, kPropFileUnder);
    names.push_back(NamedById(appointmentSet, 0x8216, kPropRecur));
    names.push_back(NamedById(appointmentSet, 0x8223, kPropRecurring));
    names.push_back(NamedById(appointmentSet, 0x8260, kPropZoneDefinition));
    names.push_back(NamedById(appointmentSet, 0x8233, kPropZoneRule));
    b.AddNameToIdMap(names);
    // A weekly series from 5 August 2019; startOffset counts minutes from midnight, so 14 * 60 is
    // 14:00 in the series' own zone.
    const Blob mondays{.frequency = 0x200B,
                       .patternType = 1,
                       .period = 1,
                       .specific = {0x02},
                       .startDate = Minutes(2019, 8, 5),
                       .startOffset = 14 * 60,
                       .endOffset = 14 * 60 + 30};
    // Wraps a byte vector as a binary property.
    auto binary = [](uint16_t id, const std::vector<uint8_t>& bytes) {
        return PropValue::Binary(
            id, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    };
    MessagePlan m;
    m.messageClass = "IPM.Appointment";
    m.subject = "Lundi";
    // The item's own start, 12:00 UTC, is 14:00 in Paris in summer.
    m.extraProps = {PropValue::Systime(kPropStart, FileTime(2019, 8, 5, 12)),
                    PropValue::Systime(kPropEnd, FileTime(2019, 8, 5, 12, 30)),
                    binary(kPropRecur, mondays.Bytes()),
                    PropValue::Bool(kPropRecurring, true),
                    binary(kPropZoneDefinition, ZoneDefinition({{0, 1601, kTokyo}, {3, 2007, kParis}})),
                    binary(kPropZoneRule, ZoneStruct(kParis))};
    b.AddMessage(calendar, m);
    ASSERT_TRUE(b.Build());
    ListedCalendar listed(b.Image(), calendar);
    PlannerWidget* planner = listed.view.Planner();
    ASSERT_EQ(planner->AppointmentCount(), 1);
    // Paris is two hours ahead of UTC in summer time and one in winter time, so 14:00 there is
    // 12:00 UTC on 5 August and 21 October, 13:00 on 28 October and in January, and 12:00 again on
    // 30 March.
    ExpectOccurrenceAt(planner, 0, QDate(2019, 8, 5), QTime(12, 0));
    ExpectOccurrenceAt(planner, 0, QDate(2019, 10, 21), QTime(12, 0));
    ExpectOccurrenceAt(planner, 0, QDate(2019, 10, 28), QTime(13, 0));
    ExpectOccurrenceAt(planner, 0, QDate(2020, 1, 6), QTime(13, 0));
    ExpectOccurrenceAt(planner, 0, QDate(2020, 3, 30), QTime(12, 0));
}

// The calendar and contacts of a real file: appointments (recurring ones
// among them, and copies at the same hour) in their days in every view, the
// contact as a card.
TEST(ListViewRealFiles, CalendarAndContactSample)
{
    const QString path = SampleFile("vitam-ContactCalendar-test.pst");
    // The sample is optional; without it the test is skipped.
    if (path.isEmpty())
        GTEST_SKIP() << "sample file absent";
    Scanned scan(path, SCAN_MODE_QUICK);
    CZephrinListView view;
    view.resize(900, 500);
    view.show();
    int calendars = 0;
    // Both calendar folders of the sample are found by their tree text, and each is listed once to
    // the recorders and once to the view.
    for (const char* name : {"Calendrier", "\xc3\x89l\xc3\xa9ments supprim\xc3\xa9s"}) {
        SCOPED_TRACE(name);
        const TreeItemId folder = scan.tree.ByText(QString::fromUtf8(name));
        ASSERT_NE(folder, TREE_ITEM_NONE);
        CalendarRecorder sent;
        Recorder rows;
        scan.planner.target = &sent;
        scan.engine->ListFolderItems(folder, &rows, FOLDER_ICON_CALENDAR);
        scan.planner.target = &view;
        view.SetFolderCaption(QString::fromUtf8(name), Art::FolderImage(1), true, 1);
        view.Planner()->Clear();
        scan.engine->ListFolderItems(folder, &view, FOLDER_ICON_CALENDAR);
        ExpectSameRows(*view.Model(), rows.rows);
        ExpectEachAppointmentInItsDay(view, sent.entries);
        // Appointments are summed over both folders before the total is checked.
        calendars += static_cast<int>(sent.entries.size());
    }
    EXPECT_GE(calendars, 4);

    const TreeItemId contacts = scan.tree.ByText("Contacts");
    ASSERT_NE(contacts, TREE_ITEM_NONE);
    view.SetFolderCaption("Contacts", Art::FolderImage(11), false, 11);
    scan.engine->ListFolderItems(contacts, &view, FOLDER_ICON_CONTACTS);
    // The contact folder also yields no rows; its one card's file-under text keeps a trailing
    // carriage return.
    EXPECT_EQ(view.UpdateItemCount(Art::FolderImage(11)), 0);
    EXPECT_EQ(view.Caption()->Text(), "Contacts (1 )");
    EXPECT_EQ(GetFileUnder(view.Cards()->CardModel()->CardText(0, 0)), "Last Name, First Name Second Name\r");
}

// The calendar of a real file on a desktop in UTC: the weekly series (14:00
// in Paris) and the one on the first Tuesday (13:00 in Paris) are an hour
// later in UTC in winter than in summer.
TEST(ListViewRealFiles, SeriesOfTheSampleInTheirOwnZone)
{
    const QString path = SampleFile("vitam-ContactCalendar-test.pst");
    if (path.isEmpty())
        GTEST_SKIP() << "sample file absent";
    EnvGuard tz("TZ");
    tz.Set("UTC");
    // The scan runs after TZ is set, so every time the listing produces is in UTC.
    Scanned scan(path, SCAN_MODE_QUICK);
    CZephrinListView view;
    view.resize(1000, 560);
    view.show();
    const TreeItemId folder = scan.tree.ByText("Calendrier");
    ASSERT_NE(folder, TREE_ITEM_NONE);
    CalendarRecorder sent;
    Recorder rows;
    scan.planner.target = &sent;
    scan.engine->ListFolderItems(folder, &rows, FOLDER_ICON_CALENDAR);
    view.SetFolderCaption("Calendrier", Art::FolderImage(1), true, 1);
    scan.planner.target = &view;
    scan.engine->ListFolderItems(folder, &view, FOLDER_ICON_CALENDAR);
    // The two series are found by their subjects, keeping the last match of each.
    int monday = -1, tuesday = -1;
    for (size_t i = 0; i < sent.entries.size(); ++i) {
        monday = sent.entries[i].description == "Rdv loop 01-08-2019-Mon-14-00" ? static_cast<int>(i) : monday;
        tuesday = sent.entries[i].description == "Rdv loop 01-08-2019-1Tue-13-00" ? static_cast<int>(i) : tuesday;
    }
    ASSERT_GE(monday, 0);
    ASSERT_GE(tuesday, 0);
    PlannerWidget* planner = view.Planner();
    // The weekly series at 14:00 in Paris falls at 12:00 UTC in August and at 13:00 in November
    // and January.
    ExpectOccurrenceAt(planner, monday, QDate(2019, 8, 5), QTime(12, 0));
    ExpectOccurrenceAt(planner, monday, QDate(2019, 11, 4), QTime(13, 0));
    ExpectOccurrenceAt(planner, monday, QDate(2020, 1, 6), QTime(13, 0));
    // The first-Tuesday series at 13:00 in Paris is 11:00 UTC in September and 12:00 in November
    // and January.
    ExpectOccurrenceAt(planner, tuesday, QDate(2019, 9, 3), QTime(11, 0));  // the first was deleted
    ExpectOccurrenceAt(planner, tuesday, QDate(2019, 11, 5), QTime(12, 0));
    ExpectOccurrenceAt(planner, tuesday, QDate(2020, 1, 7), QTime(12, 0));
}

}  // namespace
