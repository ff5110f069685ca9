// Pictures of the item list pane, fed through the same sinks the engine's
// listing uses: a calendar folder with the week and the month planner on
// the folder's own period and the day that "+n more" opens, a
// contact folder's cards, a busy listing, and an advance-scan listing with
// red "Lost/Deleted" rows. Called by ui_snapshots.
#include "app/artwork.h"
#include "app/list_view.h"
#include "engine/pst_engine.h"
#include "platform/filetime.h"
#include "tests/engine/items_test_util.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <cstdio>

namespace {

using items::FileTime;

void Save(QWidget* w, const QString& folder, const QString& name)
{
    // Pending events are handled first, so the grab shows the layout and paint that the caller's
    // last changes queued.
    QApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + name;
    // A failed write is only reported on stderr; the other pictures are still taken.
    if (!w->grab().save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("wrote %s\n", qPrintable(path));
}

// Builds a bare list row whose locator comes from the NID: for 0x200004 the data block is 0x200004
// * 4 + 8 = 0x800018 and the subnode is 0.
ItemRow Row(uint64_t nid, int kind, const QString& from, const QString& subject, const QString& date)
{
    ItemRow r;
    r.locator = {nid, nid * 4 + 8, 0};
    r.kindImage = kind;
    r.from = from;
    r.subject = subject;
    r.dateText = date;
    return r;
}

// Feeds one calendar view with a recurring series and single appointments, then saves the week,
// the month, a short month before and after scrolling, and the day that a click on "+n more"
// opens.
void CalendarPictures(const QString& folder)
{
    CZephrinListView view;
    view.resize(1100, 470);
    view.show();
    view.SetFolderCaption(QStringLiteral("Calendar"), Art::FolderImage(1), true, 1);
    view.Planner()->Clear();
    // The view stays busy while entries and rows arrive and is cleared once all of them are in.
    view.SetBusy(true);
    struct Appt {
        const char* subject;
        uint64_t start, end;
    };
    // February 2021; the busiest week is the last, where the latest
    // appointment lies and so where the planner opens by itself.
    const Appt appts[] = {
        {"Budget review with finance", FileTime(2021, 2, 22, 11), FileTime(2021, 2, 22, 12, 30)},
        {"Lunch", FileTime(2021, 2, 22, 12), FileTime(2021, 2, 22, 13)},
        {"Trade fair", FileTime(2021, 2, 23, 8), FileTime(2021, 2, 25, 18)},
        {"Customer call", FileTime(2021, 2, 24, 9, 30), FileTime(2021, 2, 24, 10)},
        {"Design review", FileTime(2021, 2, 25, 10), FileTime(2021, 2, 25, 11, 30)},
        {"Design review (copy)", FileTime(2021, 2, 25, 10), FileTime(2021, 2, 25, 11, 30)},
        {"Interview", FileTime(2021, 2, 25, 10, 30), FileTime(2021, 2, 25, 11)},
        {"Release", FileTime(2021, 2, 26, 14), FileTime(2021, 2, 26, 16)},
        {"Dentist", FileTime(2021, 2, 9, 8), FileTime(2021, 2, 9, 8, 30)},
        {"Holiday", FileTime(2021, 2, 15, 0), FileTime(2021, 2, 20, 0)},
        {"Board meeting", FileTime(2021, 2, 17, 14), FileTime(2021, 2, 17, 16)},
        {"Quarter close", FileTime(2021, 2, 3, 9), FileTime(2021, 2, 3, 17)},
    };
    // Each planner entry takes the next color from this one sequence.
    CAppointmentColors colors;
    std::vector<ItemRow> rows;
    // List rows get NIDs 0x200004, 0x200024, 0x200044 and so on, one step of 0x20 per row.
    uint64_t nid = 0x200004;
    // The row's date text is the start in local time, formatted by FormatCalendarTime with the
    // given pattern.
    auto row = [&rows, &nid](const char* subject, uint64_t start) {
        CalendarTime t;
        FileTimeToLocal(start, &t);
        rows.push_back(Row(nid, ITEM_KIND_APPOINTMENT, QStringLiteral("Ann Lee<ann@example.org>"),
                           QString::fromUtf8(subject), FormatCalendarTime(t, "%a %m/%d/%Y %H:%M %p")));
        nid += 0x20;
    };
    // A weekly series, Monday 9:00 for four weeks, drawn at each occurrence.
    {
        const uint64_t start = FileTime(2021, 2, 1, 9), end = FileTime(2021, 2, 1, 10);
        CalendarTime t;
        FileTimeToLocal(start, &t);
        AppointmentRecurrence r;
        r.frequency = AppointmentRecurrence::Weekly;
        r.patternType = AppointmentRecurrence::Week;
        r.period = 1;
        r.weekDays = 0x02;
        r.endType = AppointmentRecurrence::EndAfterCount;
        r.occurrenceCount = 4;
        // The series start is in minutes since 1601-01-01, at midnight of the local start day: the
        // day difference times 1440.
        r.startDate = (QDate(t.year, t.month, t.day).toJulianDay() - QDate(1601, 1, 1).toJulianDay()) * 1440;
        // 21 days after 1 February is 22 February, so the four occurrences fall on the 1st, 8th,
        // 15th and 22nd.
        r.endDate = r.startDate + 21 * 1440;
        // The offsets are minutes after midnight: 9:00 gives 540, and the end is 600, one hour
        // later, which matches the end time.
        r.startOffset = static_cast<uint32_t>(t.hour * 60 + t.minute);
        r.endOffset = r.startOffset + 60;
        // The planner draws every occurrence, but the list gets a single row for the whole series.
        view.AddRecurringAppointment(start, end, QStringLiteral("Weekly planning"), colors.Next(), r);
        row("Weekly planning", start);
    }
    // Each single appointment goes to the planner and also to the list.
    for (const Appt& a : appts) {
        view.AddAppointment(a.start, a.end, QString::fromUtf8(a.subject), colors.Next());
        row(a.subject, a.start);
    }
    // Five more on one day: the month shows what fits and "+n more".
    for (int i = 0; i < 5; ++i)
        view.AddAppointment(FileTime(2021, 2, 11, 8 + i), FileTime(2021, 2, 11, 9 + i),
                            QStringLiteral("Session %1").arg(i + 1), colors.Next());
    // All rows are added in one batch. The five sessions have no rows, so the list holds 13 rows
    // against 18 planner entries.
    view.AddRows(rows);
    view.SetBusy(false);
    view.UpdateItemCount(Art::FolderImage(1));
    // The planner opened on the folder's own period; the pictures keep it.
    view.ViewAction(PlannerWidget::Week)->trigger();
    Save(&view, folder, QStringLiteral("list_calendar_week.png"));
    view.ViewAction(PlannerWidget::Month)->trigger();
    Save(&view, folder, QStringLiteral("list_calendar_month.png"));
    // Too short for six weeks of one bar: the weeks scroll, each day keeps its mark.
    const QSize size = view.size();
    view.resize(size.width(), 170);
    Save(&view, folder, QStringLiteral("list_calendar_month_short.png"));
    // Scrolls to the last weeks of the month.
    view.Planner()->verticalScrollBar()->setValue(view.Planner()->verticalScrollBar()->maximum());
    Save(&view, folder, QStringLiteral("list_calendar_month_short_scrolled.png"));
    view.resize(size);
    // Shows the current date again at the restored size, so MoreRect below measures the
    // full-height month.
    view.Planner()->ShowDate(view.Planner()->Date());
    // "+n more" opens its day.
    PlannerWidget* planner = view.Planner();
    const QRect more = planner->MoreRect(QDate(2021, 2, 11));
    // An empty rectangle means 11 February shows no "+n more", which happens when all of its
    // entries fit; the last picture is then skipped.
    if (more.isEmpty()) {
        std::fprintf(stderr, "no \"+n more\" on 11 February\n");
        return;
    }
    // The press is sent straight to the viewport in viewport coordinates, with the matching global
    // position. A press alone is what opens the day here.
    const QPointF at = more.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, planner->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(planner->viewport(), &press);
    Save(&view, folder, QStringLiteral("list_calendar_more_day.png"));
}

void CardPictures(const QString& folder)
{
    // The card view of a contact folder, filled with five made-up people.
    CZephrinListView view;
    view.resize(820, 420);
    view.show();
    view.SetFolderCaption(QStringLiteral("Contacts"), Art::FolderImage(11), false, 11);
    view.ResetCards();
    // The columns fill %1 FILE UNDER, %2 the display name, %3 the address and %4 the home address.
    // The names are UTF-8 bytes and the last entry holds markup characters, which test how the
    // cards render them.
    const char* const people[][4] = {
        {"Lee, Ann", "Ann Lee", "ann@example.org", "12 Elm Street\r\nSpringfield"},
        {"Okafor, Chidi", "Chidi Okafor", "chidi.okafor@example.com", "4 Harbour Road\r\nPort Town"},
        {"M\xc3\xbcller, J\xc3\xbcrgen", "J\xc3\xbcrgen M\xc3\xbcller", "j.mueller@example.de",
         "Hauptstra\xc3\x9f"
         "e 7\r\nBerlin"},
        {"Tanaka, Yuki", "Yuki Tanaka", "yuki@example.jp", "2-3-1 Marunouchi\r\nTokyo"},
        {"<b>Smith</b> & Sons", "Smith & Sons", "office@smith.example", "1 Market Square"},
    };
    for (const auto& p : people) {
        // Each card is "KEY : value" lines joined by CRLF; %3 appears twice, in the display name
        // and in the address.
        view.AddCard(
            QStringLiteral("FILE UNDER : %1\r\nHOME ADDRESS : %4\r\nEMAIL1 DISPLAY NAME : %2 (%3)\r\n"
                           "EMAIL1 ADDRESS TYPE : SMTP\r\nEMAIL1 EMAIL ADDRESS : %3\r\n"
                           "BUSINESS TELEPHONE NUMBER : +1 555 0100\r\nMOBILE TELEPHONE NUMBER : +1 555 0199\r\n"
                           "COMPANY NAME : Example Ltd\r\n")
                .arg(QString::fromUtf8(p[0]), QString::fromUtf8(p[1]), QString::fromUtf8(p[2]),
                     QString::fromUtf8(p[3])));
    }
    view.UpdateItemCount(Art::FolderImage(11));
    // Puts the current index on the first card, so the picture shows a selected card.
    view.Cards()->setCurrentIndex(view.Cards()->model()->index(0, 1));
    Save(&view, folder, QStringLiteral("list_contact_cards.png"));
}

void ReportPictures(const QString& folder)
{
    // A mail list with flags, importance, attachments and four lost rows, saved once filled and
    // once more in the busy state.
    CZephrinListView view;
    view.resize(900, 330);
    view.show();
    view.SetFolderCaption(QStringLiteral("Inbox"), Art::FolderImage(3), false, 3);
    std::vector<ItemRow> rows;
    // The NID comes from the number of rows so far: the first row gets 0x200004, and each next one
    // is 0x20 higher.
    auto add = [&rows](int kind, const char* from, const char* subject, const char* date, bool unread, bool lost,
                       bool attachment, int importance) {
        ItemRow r = Row(0x200004 + 0x20 * rows.size(), kind, QString::fromUtf8(from), QString::fromUtf8(subject),
                        QString::fromUtf8(date));
        r.unread = unread;
        r.lost = lost;
        r.hasAttachment = attachment;
        r.importanceImage = importance;
        rows.push_back(r);
    };
    // The kind column takes mail images as well as item kinds, so read and unread mail show
    // different icons.
    add(ITEM_IMAGE_READ_MAIL, "Ann Lee<ann@example.org>", "Quarterly figures", "Mon 02/01/2021 09:12 AM", false, false,
        true, ITEM_IMAGE_NONE);
    add(ITEM_IMAGE_UNREAD_MAIL, "Chidi Okafor<chidi@example.com>", "Re: shipping dates", "Mon 02/01/2021 10:40 AM",
        true, false, false, ITEM_IMAGE_HIGH_IMPORTANCE);
    add(ITEM_IMAGE_READ_MAIL, "Yuki Tanaka<yuki@example.jp>", "Meeting notes", "Tue 02/02/2021 08:05 AM", false, true,
        false, ITEM_IMAGE_NONE);
    add(ITEM_KIND_TASK, "Ann Lee", "Send the contract", "Tue 02/02/2021 11:30 AM", true, false, false, ITEM_IMAGE_NONE);
    add(ITEM_IMAGE_UNREAD_MAIL, "Newsletter<news@example.net>", "February offers", "Wed 02/03/2021 06:00 AM", true,
        true, false, ITEM_IMAGE_LOW_IMPORTANCE);
    add(ITEM_KIND_APPOINTMENT, "Ann Lee", "Design review", "Thu 02/04/2021 10:00 AM", false, false, false,
        ITEM_IMAGE_NONE);
    add(ITEM_IMAGE_READ_MAIL, "J\xc3\xbcrgen M\xc3\xbcller<j.mueller@example.de>", "Angebot <Entwurf> & Preise",
        "Thu 02/04/2021 02:17 PM", false, true, true, ITEM_IMAGE_NONE);
    add(ITEM_KIND_STICKY_NOTE, "", "Call the printer", "Fri 02/05/2021 09:00 AM", false, true, false, ITEM_IMAGE_NONE);
    add(ITEM_KIND_CONTACT, "", "Okafor, Chidi", "Fri 02/05/2021 03:45 PM", false, false, false, ITEM_IMAGE_NONE);
    add(ITEM_KIND_JOURNAL, "Ann Lee", "Phone call with the bank", "Fri 02/05/2021 04:20 PM", false, false, false,
        ITEM_IMAGE_NONE);
    add(ITEM_IMAGE_READ_MAIL, "Chidi Okafor<chidi@example.com>", "Invoice 2021-017", "Sat 02/06/2021 10:02 AM", false,
        false, true, ITEM_IMAGE_HIGH_IMPORTANCE);
    view.AddRows(rows);
    view.UpdateItemCount(Art::FolderImage(3));
    // Selects the second row, the unread high-importance mail, so the picture shows a selection
    // beside the lost rows.
    view.Report()->selectRow(1);
    Save(&view, folder, QStringLiteral("list_lost_rows.png"));

    // The same view is captioned again and then set busy for the second picture.
    view.SetFolderCaption(QStringLiteral("Inbox"), Art::FolderImage(3), false, 3);
    view.SetBusy(true);
    Save(&view, folder, QStringLiteral("list_busy.png"));
}

}  // namespace

// Each function builds its own view, which is destroyed when the function returns, so the pictures
// do not share state.
void SaveListViewSnapshots(const QString& folder)
{
    CalendarPictures(folder);
    CardPictures(folder);
    ReportPictures(folder);
}
