// Folder listings of the sample files written by real mail programs, against
// what an independent reader (pffexport) finds in them. Skipped where the
// samples are absent.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>

#include "items_test_util.h"
#include "test_util.h"
#include "tests/support/recording_sinks.h"

using namespace items;

namespace {

const UtcZone kUtc;

struct FolderCount {
    const char* file;
    const char* path;  // "" stands for the whole store
    int items;
};

const std::vector<FolderCount>& IndependentCounts()
{
    static const std::vector<FolderCount> table = {
#include "items_independent_counts.inc"
    };
    return table;
}

QString SampleDir()
{
    return TestDataDir() + "/pst";
}

// Every folder of one scan, listed: rows and cards per folder path.
struct Listing {
    std::map<QString, std::vector<ItemRow>> rows;
    std::map<QString, std::vector<QString>> cards;
    std::vector<CalendarRecorder::Entry> calendar;
    bool opened = false;

    int Count(const QString& path) const
    {
        int n = 0;
        for (const auto& [p, r] : rows)
            if (path.isEmpty() || p == path)
                n += static_cast<int>(r.size());
        for (const auto& [p, c] : cards)
            if (path.isEmpty() || p == path)
                n += static_cast<int>(c.size());
        return n;
    }
};

// Other test programs may hold the sample open for a moment (the engine
// locks its source): try again for a while before giving up.
bool OpenSource(CPstEngine& engine, const QString& path)
{
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (engine.OpenSourceFile(path))
            return true;
        QThread::msleep(500);
    }
    return false;
}

Listing ListAll(const QString& file, uint8_t mode)
{
    Listing out;
    QTemporaryDir work;
    RecordingTreeSink tree;
    CalendarRecorder calendar;
    CAppointmentColors colors;
    CPstEngine engine(work.filePath("TempBkp/"),
                      CEngineHooks{.rootItem = tree.Top(), .planner = &calendar, .appointmentColors = &colors});
    out.opened = OpenSource(engine, file);
    if (!out.opened)
        return out;
    engine.Scan(&tree, mode);
    const QStringList paths = tree.Paths();
    const auto walk = tree.Walk();
    for (size_t i = 0; i < walk.size(); ++i) {
        const TreeItemId item = walk[i].first;
        if (engine.FindFolderIndex(item) < 0)
            continue;
        const QString& path = paths[static_cast<int>(i)];
        ItemListRecorder list;
        engine.ListFolderItems(item, &list, tree.At(item).image);
        auto& rows = out.rows[path];
        rows.insert(rows.end(), list.rows.begin(), list.rows.end());
        auto& cards = out.cards[path];
        cards.insert(cards.end(), list.cards.begin(), list.cards.end());
    }
    out.calendar = calendar.entries;
    return out;
}

TEST(ItemsRealFiles, FolderItemsMatchTheIndependentReader)
{
    if (!QFileInfo(SampleDir()).isDir())
        GTEST_SKIP() << "no sample files";
    std::map<QString, Listing> quick;
    for (const FolderCount& c : IndependentCounts()) {
        const QString file = SampleDir() + "/" + c.file;
        if (!QFileInfo::exists(file))
            continue;
        if (!quick.count(c.file))
            quick[c.file] = ListAll(file, SCAN_MODE_QUICK);
        const Listing& l = quick[c.file];
        ASSERT_TRUE(l.opened) << c.file;
        EXPECT_EQ(l.Count(QString::fromUtf8(c.path)), c.items) << c.file << " " << c.path;
    }
    // No folder holds items the table does not list.
    for (const auto& [file, listing] : quick) {
        int expected = 0;
        for (const FolderCount& c : IndependentCounts())
            if (file == c.file)
                expected += c.items;
        EXPECT_EQ(listing.Count(""), expected) << qPrintable(file);
    }
}

// The advance scan finds every live row of the quick scan, unmarked, in the
// same folder; what it adds is marked lost (contact cards carry no mark).
TEST(ItemsRealFiles, AdvanceScanKeepsTheLiveRowsAndMarksTheRest)
{
    const QDir dir(SampleDir());
    if (!dir.exists())
        GTEST_SKIP() << "no sample files";
    for (const QString& name : dir.entryList({"*.pst", "*.ost"}, QDir::Files)) {
        const Listing quick = ListAll(dir.filePath(name), SCAN_MODE_QUICK);
        const Listing advance = ListAll(dir.filePath(name), SCAN_MODE_ADVANCE);
        ASSERT_TRUE(quick.opened && advance.opened) << qPrintable(name);
        for (const auto& [path, rows] : quick.rows) {
            std::multiset<std::pair<uint64_t, uint64_t>> live, found;
            for (const ItemRow& r : rows) {
                EXPECT_FALSE(r.lost) << qPrintable(name);
                live.insert({r.locator.nid, r.locator.dataBid});
            }
            const auto it = advance.rows.find(path);
            if (it != advance.rows.end())
                for (const ItemRow& r : it->second)
                    if (!r.lost)
                        found.insert({r.locator.nid, r.locator.dataBid});
            EXPECT_EQ(found, live) << qPrintable(name) << " " << qPrintable(path);
        }
        for (const auto& [path, cards] : quick.cards) {
            const auto it = advance.cards.find(path);
            EXPECT_GE(it == advance.cards.end() ? 0u : it->second.size(), cards.size()) << qPrintable(name);
        }
    }
}

// With the header lost (its first 512 bytes zeroed) the advance scan finds
// what it finds with the header: the same folders, empty ones included, and
// the same rows, the live ones unmarked.
TEST(ItemsRealFiles, ALostHeaderLosesNothingElse)
{
    const QDir dir(SampleDir());
    if (!dir.exists())
        GTEST_SKIP() << "no sample files";
    QTemporaryDir copies;
    for (const char* name : {"tika-testPST.pst", "jtr-97_outlook_pass12345-ansi.pst", "vitam-ContactCalendar-test.pst",
                             "aspose-net-SampleOstFile.ost"}) {
        QFile sample(dir.filePath(name));
        if (!sample.open(QIODevice::ReadOnly))
            continue;
        SCOPED_TRACE(name);
        QByteArray bytes = sample.readAll();
        bytes.replace(0, 512, QByteArray(512, '\0'));
        const QString headerless = copies.filePath(name);
        ASSERT_TRUE(WriteBytes(headerless, bytes));
        const Listing whole = ListAll(dir.filePath(name), SCAN_MODE_ADVANCE);
        const Listing lost = ListAll(headerless, SCAN_MODE_ADVANCE);
        ASSERT_TRUE(whole.opened && lost.opened);
        const auto keys = [](const Listing& l) {
            std::map<QString, std::multiset<std::tuple<uint64_t, uint64_t, bool>>> out;
            for (const auto& [path, rows] : l.rows) {
                auto& set = out[path];
                for (const ItemRow& r : rows)
                    set.insert({r.locator.nid, r.locator.dataBid, r.lost});
            }
            return out;
        };
        EXPECT_EQ(keys(lost), keys(whole));
        EXPECT_EQ(lost.cards, whole.cards);
    }
}

struct RowFields {
    const char* file;
    const char* subject;
    const char* from;  // as the row shows it
    const char* date;
    int kindImage;
};

// Senders and subjects as pffexport's headers give them (Exchange senders
// resolved to their SMTP address; dates in UTC).
TEST(ItemsRealFiles, RowFieldsOfKnownItems)
{
    if (!QFileInfo(SampleDir()).isDir())
        GTEST_SKIP() << "no sample files";
    const RowFields cases[] = {
        {"libyal-outlook.pst", "Welcome to Microsoft Office Outlook 2003", "Outlook 2003 Team<olteam@microsoft.com>",
         "Sun 04/29/2007 22:27 PM", ITEM_IMAGE_READ_MAIL},
        {"aspose-net-SampleOstFile.ost", "first email to saqib", "Saqib Razzaq<saqib.razzaq@ex2010.local>",
         "Thu 04/28/2011 11:39 AM", ITEM_IMAGE_READ_MAIL},
        {"aspose-net-passwordprotectedPST.pst",
         "\u91c7\u8d2d\u6210\u672c\u4e3a\u4f55\u5c45\u9ad8\u4e0d\u4e0b\u5462\uff1f",
         "\u5f6d\u6c75\u831c<xtkruanmei@lasic.com.tw>", nullptr, ITEM_IMAGE_READ_MAIL},
        {"hughbe-Outlook.pst", "Task", "Unknown<Unknown>", "Thu 02/04/2021 12:01 PM", ITEM_KIND_TASK},
        {"vitam-ContactCalendar-test.pst", "Rdv loop 01-08-2019-Mon-14-00", nullptr, nullptr, ITEM_KIND_APPOINTMENT},
    };
    for (const RowFields& c : cases) {
        const QString file = SampleDir() + "/" + c.file;
        if (!QFileInfo::exists(file))
            continue;
        const Listing l = ListAll(file, SCAN_MODE_QUICK);
        const ItemRow* found = nullptr;
        for (const auto& [path, rows] : l.rows)
            for (const ItemRow& r : rows)
                if (!found && r.subject == QString::fromUtf8(c.subject))
                    found = &r;
        ASSERT_TRUE(found) << c.file << " " << c.subject;
        if (c.from) {
            EXPECT_EQ(found->from, QString::fromUtf8(c.from)) << c.file;
        }
        if (c.date) {
            EXPECT_EQ(found->dateText, c.date) << c.file;
        }
        EXPECT_EQ(found->kindImage, c.kindImage) << c.file;
    }
}

// The occurrences of a series as dates and local times of the series' own zone.
std::vector<QString> OccurrenceTexts(const AppointmentRecurrence& r, const QDate& from, const QDate& to)
{
    const int64_t base = QDate(1601, 1, 1).toJulianDay();
    std::vector<QString> out;
    for (const Occurrence& o :
         ExpandOccurrences(r, (from.toJulianDay() - base) * 1440, (to.toJulianDay() - base) * 1440, 1000))
        out.push_back(QDate::fromJulianDay(base + o.start / 1440).toString(Qt::ISODate) +
                      QTime(0, 0).addSecs(o.start % 1440 * 60).toString(QStringLiteral(" hh:mm")));
    return out;
}

// A time of a series' own clock (a date and "hh:mm") as a FILETIME of UTC by
// the series' zone.
uint64_t SeriesTimeInUtc(const AppointmentRecurrence& r, const QDate& day, const char* time)
{
    const QTime t = QTime::fromString(QLatin1String(time), QStringLiteral("hh:mm"));
    const int64_t minutes = (day.toJulianDay() - QDate(1601, 1, 1).toJulianDay()) * 1440 + t.hour() * 60 + t.minute();
    return static_cast<uint64_t>(ZoneTimeToUtc(r.zone, minutes)) * 600000000;
}

// The pattern alone counts out the rule; with the deleted and moved
// occurrences of the file (which readpst's rules leave out) it gives the
// rule's other dates and the moved ones.
void ExpectRuleWithChanges(const AppointmentRecurrence& r, const std::vector<QString>& rule, const QDate& from,
                           const QDate& to)
{
    AppointmentRecurrence pattern = r;
    pattern.deletedDates.clear();
    pattern.exceptions.clear();
    EXPECT_EQ(OccurrenceTexts(pattern, from, to), rule);
    std::vector<QString> want;
    for (const QString& o : rule) {
        const int64_t midnight =
            (QDate::fromString(o.left(10), Qt::ISODate).toJulianDay() - QDate(1601, 1, 1).toJulianDay()) * 1440;
        if (!std::binary_search(r.deletedDates.begin(), r.deletedDates.end(), midnight))
            want.push_back(o);
    }
    for (const RecurrenceException& x : r.exceptions) {
        const QDateTime at = QDateTime(QDate(1601, 1, 1), QTime(0, 0)).addSecs(x.start * 60);
        if (at.date() >= from && at.date() < to)
            want.push_back(at.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(OccurrenceTexts(r, from, to), want);
}

std::vector<QString> Every(QDate first, int count, const std::function<QDate(QDate)>& next, const char* time)
{
    std::vector<QString> out;
    for (int i = 0; i < count; ++i, first = next(first))
        out.push_back(first.toString(Qt::ISODate) + QLatin1Char(' ') + QLatin1String(time));
    return out;
}

// The first Tuesday of the month after the one of a date.
QDate NextFirstTuesday(QDate d)
{
    QDate first(d.year(), d.month(), 1);
    first = first.addMonths(1);
    return first.addDays((Qt::Tuesday - first.dayOfWeek() + 7) % 7);
}

// Ten recurring appointments and nine single ones: one calendar entry each,
// at the first occurrence; the series carry their recurrence, which counts
// out the occurrences that readpst's rules name (FREQ=WEEKLY;COUNT=26;BYDAY=MO
// and FREQ=MONTHLY;COUNT=6;BYSETPOS=1;BYDAY=TU), at the hour of the first
// occurrence in the zone it was made in (Paris: UTC+2 in summer, UTC+1 in
// winter, which the series' zone tells).
TEST(ItemsRealFiles, CalendarEntriesOfAppointments)
{
    const QString file = SampleDir() + "/vitam-ContactCalendar-test.pst";
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << "sample absent";
    const Listing l = ListAll(file, SCAN_MODE_QUICK);
    ASSERT_EQ(l.calendar.size(), 19u);
    const std::vector<QString> mondays = Every(
        QDate(2019, 8, 5), 26, [](QDate d) { return d.addDays(7); }, "14:00");
    const std::vector<QString> tuesdays = Every(QDate(2019, 8, 6), 6, NextFirstTuesday, "13:00");
    bool seen = false;
    int recurring = 0, moved = 0, deleted = 0;
    for (const auto& e : l.calendar) {
        SCOPED_TRACE(e.description.toStdString());
        EXPECT_LE(e.start, e.end);
        if (e.description == "Rdv loop 01-08-2019-Mon-14-00") {
            seen = true;
            EXPECT_EQ(e.start, FileTime(2019, 8, 5, 12, 0));
            EXPECT_EQ(e.end, FileTime(2019, 8, 5, 12, 30));
        }
        if (!e.recurring)
            continue;
        ++recurring;
        const bool monday = e.description.contains("Mon-14-00");
        if (!monday && !e.description.contains("1Tue-13-00")) {
            ADD_FAILURE() << "a series readpst does not know";
            continue;
        }
        const std::vector<QString>& rule = monday ? mondays : tuesdays;
        ExpectRuleWithChanges(e.recurrence, rule, QDate(2019, 1, 1), QDate(2021, 1, 1));
        ASSERT_TRUE(e.recurrence.zone.known);
        EXPECT_EQ(
            SeriesTimeInUtc(e.recurrence, monday ? QDate(2019, 8, 5) : QDate(2019, 8, 6), monday ? "14:00" : "13:00"),
            e.start);
        EXPECT_EQ(SeriesTimeInUtc(e.recurrence, QDate(2019, 12, 3), "13:00"), FileTime(2019, 12, 3, 12, 0));
        moved += static_cast<int>(e.recurrence.exceptions.size());
        deleted += static_cast<int>(e.recurrence.deletedDates.size());
    }
    // Some copies had occurrences deleted and moved before the file was saved.
    EXPECT_GT(moved, 0);
    EXPECT_GT(deleted, moved);
    EXPECT_TRUE(seen);
    EXPECT_EQ(recurring, 10);
}

// A weekly series without end (readpst: FREQ=WEEKLY;BYDAY=TU from
// 2016-08-02 15:00 UTC), with deleted and moved occurrences, is counted out
// in any month, however far.
TEST(ItemsRealFiles, NeverEndingSeriesOfAnotherWriter)
{
    const QString file = SampleDir() + "/javalibpst-dist-list.pst";
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << "sample absent";
    const Listing l = ListAll(file, SCAN_MODE_QUICK);
    int recurring = 0;
    for (const auto& e : l.calendar) {
        if (!e.recurring)
            continue;
        ++recurring;
        EXPECT_EQ(e.start, FileTime(2016, 8, 2, 15, 0));
        // Its own zone is seven hours behind UTC in summer: 08:00 there,
        // 16:00 UTC in winter.
        ASSERT_TRUE(e.recurrence.zone.known);
        EXPECT_EQ(SeriesTimeInUtc(e.recurrence, QDate(2016, 8, 2), "08:00"), e.start);
        EXPECT_EQ(SeriesTimeInUtc(e.recurrence, QDate(2016, 12, 6), "08:00"), FileTime(2016, 12, 6, 16, 0));
        const auto tuesdays = [](const QDate& first, int count) {
            return Every(
                first, count, [](QDate d) { return d.addDays(7); }, "08:00");
        };
        ExpectRuleWithChanges(e.recurrence, tuesdays(QDate(2016, 8, 2), 9), QDate(2016, 1, 1), QDate(2016, 10, 1));
        ExpectRuleWithChanges(e.recurrence, tuesdays(QDate(2031, 7, 1), 5), QDate(2031, 7, 1), QDate(2031, 8, 1));
        EXPECT_EQ(e.recurrence.exceptions.size(), 2u);
    }
    EXPECT_EQ(recurring, 1);
}

// The damaged copy lists at least 90% of what its intact predecessor holds.
TEST(ItemsRealFiles, DamagedFileListsWhatItsPredecessorHolds)
{
    const QString intactFile = SampleDir() + "/aspose-net-CSharp-Outlook-before-damage.pst";
    const QString damagedFile = SampleDir() + "/damaged-aspose-net-CSharp-Outlook.pst";
    if (!QFileInfo::exists(intactFile) || !QFileInfo::exists(damagedFile))
        GTEST_SKIP() << "samples absent";
    const Listing intact = ListAll(intactFile, SCAN_MODE_QUICK);
    const Listing damaged = ListAll(damagedFile, SCAN_MODE_ADVANCE);
    std::multiset<QString> want, have;
    for (const auto& [path, rows] : intact.rows)
        for (const ItemRow& r : rows)
            want.insert(r.subject + "|" + r.dateText);
    for (const auto& [path, rows] : damaged.rows)
        for (const ItemRow& r : rows)
            have.insert(r.subject + "|" + r.dateText);
    int found = 0;
    for (const QString& s : want)
        if (have.count(s))
            ++found;
    ASSERT_GT(want.size(), 10u);
    EXPECT_GE(found * 10, static_cast<int>(want.size()) * 9) << found << " of " << want.size();
}

}  // namespace
