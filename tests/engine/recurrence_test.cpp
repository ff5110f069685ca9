// Recurrence blobs of appointment series: each kind of pattern and end
// counted out into its occurrences, deleted and moved occurrences, and blobs
// that are cut short or lie about their counts.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include "engine/recurrence.h"
#include "recurrence_blob.h"

namespace {

using namespace recurrence_blob;

QString Text(int64_t minutes)
{
    const QDate day = QDate(1601, 1, 1).addDays(minutes / 1440);
    return day.toString(Qt::ISODate) + QStringLiteral(" %1:%2")
                                           .arg(minutes % 1440 / 60, 2, 10, QLatin1Char('0'))
                                           .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::vector<QString> Expand(const Blob& blob, int64_t from, int64_t to, size_t maxCount = 1000)
{
    const std::vector<uint8_t> bytes = blob.Bytes();
    AppointmentRecurrence r;
    EXPECT_TRUE(ParseAppointmentRecurrence(bytes.data(), bytes.size(), &r));
    std::vector<QString> out;
    for (const Occurrence& o : ExpandOccurrences(r, from, to, maxCount)) {
        QString text = Text(o.start) + QStringLiteral("-") + Text(o.end).mid(11);
        if (o.exception >= 0 && r.exceptions[static_cast<size_t>(o.exception)].hasSubject)
            text += QStringLiteral(" ") + r.exceptions[static_cast<size_t>(o.exception)].subject;
        out.push_back(text);
    }
    return out;
}

std::vector<QString> Days(std::initializer_list<const char*> dates, const char* times = "09:00-10:00")
{
    std::vector<QString> out;
    for (const char* d : dates)
        out.push_back(QString::fromLatin1(d) + QLatin1Char(' ') + QString::fromLatin1(times));
    return out;
}

TEST(Recurrence, PatternsAndEndsCountOutTheirOccurrences)
{
    struct Case {
        const char* name;
        Blob blob;
        std::vector<QString> want;
    };
    const int64_t jul1 = Minutes(2019, 7, 1);  // a Monday
    Case cases[] = {
        {"every second day, five times",
         {.period = 2 * 1440, .endType = 0x2022, .count = 5, .startDate = jul1, .endDate = Minutes(2019, 7, 9)},
         Days({"2019-07-01", "2019-07-03", "2019-07-05", "2019-07-07", "2019-07-09"})},
        {"Monday, Wednesday and Friday until the 19th",
         {.frequency = 0x200B,
          .patternType = 1,
          .period = 1,
          .specific = {0x2A},
          .endType = 0x2021,
          .startDate = jul1,
          .endDate = Minutes(2019, 7, 19)},
         Days({"2019-07-01", "2019-07-03", "2019-07-05", "2019-07-08", "2019-07-10", "2019-07-12", "2019-07-15",
               "2019-07-17", "2019-07-19"})},
        // The first week counts from the start: Tuesday the 2nd is before it.
        {"Tuesday and Thursday every other week, four times",
         {.frequency = 0x200B,
          .patternType = 1,
          .period = 2,
          .specific = {0x14},
          .endType = 0x2022,
          .count = 4,
          .startDate = Minutes(2019, 7, 4),
          .endDate = Minutes(2019, 7, 30)},
         Days({"2019-07-04", "2019-07-16", "2019-07-18", "2019-07-30"})},
        // Weeks from Monday: the Sunday of the 7th belongs to the first week,
        // so the next is the 21st; weeks from Sunday would give the 14th.
        {"Sunday every other week, weeks from Monday",
         {.frequency = 0x200B,
          .patternType = 1,
          .period = 2,
          .specific = {0x01},
          .endType = 0x2022,
          .count = 3,
          .firstDow = 1,
          .startDate = Minutes(2019, 7, 2),
          .endDate = Minutes(2019, 8, 4)},
         Days({"2019-07-07", "2019-07-21", "2019-08-04"})},
        {"the 31st of each month, short months on their last day",
         {.frequency = 0x200C,
          .patternType = 2,
          .period = 1,
          .specific = {31},
          .endType = 0x2022,
          .count = 4,
          .startDate = Minutes(2019, 1, 31),
          .endDate = Minutes(2019, 4, 30)},
         Days({"2019-01-31", "2019-02-28", "2019-03-31", "2019-04-30"})},
        {"the first Tuesday, six times",
         {.frequency = 0x200C,
          .patternType = 3,
          .period = 1,
          .specific = {0x04, 1},
          .endType = 0x2022,
          .count = 6,
          .startDate = Minutes(2019, 8, 6),
          .endDate = Minutes(2020, 1, 7)},
         Days({"2019-08-06", "2019-09-03", "2019-10-01", "2019-11-05", "2019-12-03", "2020-01-07"})},
        {"the last Friday every second month, never ending",
         {.frequency = 0x200C, .patternType = 3, .period = 2, .specific = {0x20, 5}, .startDate = Minutes(2019, 7, 26)},
         Days({"2019-07-26", "2019-09-27", "2019-11-29", "2020-01-31", "2020-03-27", "2020-05-29", "2020-07-31",
               "2020-09-25", "2020-11-27"})},
        {"the last day of each month",
         {.frequency = 0x200C,
          .patternType = 4,
          .period = 1,
          .specific = {31},
          .endType = 0x2021,
          .startDate = Minutes(2020, 1, 31),
          .endDate = Minutes(2020, 3, 31)},
         Days({"2020-01-31", "2020-02-29", "2020-03-31"})},
        {"yearly on the 29th of February",
         {.frequency = 0x200D,
          .patternType = 2,
          .period = 12,
          .specific = {29},
          .endType = 0x2022,
          .count = 3,
          .startDate = Minutes(2016, 2, 29),
          .endDate = Minutes(2018, 2, 28)},
         Days({"2016-02-29", "2017-02-28", "2018-02-28"})},
        {"yearly on the second Sunday of May",
         {.frequency = 0x200D,
          .patternType = 3,
          .period = 12,
          .specific = {0x01, 2},
          .startDate = Minutes(2019, 5, 12)},
         Days({"2019-05-12", "2020-05-10"})},
        // Deleted on the 12th, the 19th moved to Tuesday 11:00 with a subject of
        // its own, the 26th moved to the same hour a day later; both moved dates
        // are also in the deleted list, as writers put them.
        {"deleted and moved occurrences",
         {.frequency = 0x200B,
          .patternType = 1,
          .period = 1,
          .specific = {0x02},
          .endType = 0x2022,
          .count = 5,
          .deleted = {Minutes(2019, 8, 12), Minutes(2019, 8, 19), Minutes(2019, 8, 26)},
          .modified = {Minutes(2019, 8, 20), Minutes(2019, 8, 27)},
          .startDate = Minutes(2019, 8, 5),
          .endDate = Minutes(2019, 9, 2),
          .startOffset = 14 * 60,
          .endOffset = 14 * 60 + 30,
          .moved = {{Minutes(2019, 8, 20, 11), Minutes(2019, 8, 20, 12), Minutes(2019, 8, 19, 14), "Moved"},
                    {Minutes(2019, 8, 27, 14), Minutes(2019, 8, 27, 14, 30), Minutes(2019, 8, 26, 14), nullptr}}},
         {"2019-08-05 14:00-14:30", "2019-08-20 11:00-12:00 Moved \u00e9t\u00e9", "2019-08-27 14:00-14:30",
          "2019-09-02 14:00-14:30"}},
        // Ending past midnight: the occurrence of the 31st reaches into the window.
        {"overnight occurrences overlapping the window's start",
         {.period = 1440,
          .endType = 0x2022,
          .count = 3,
          .startDate = Minutes(2019, 7, 31),
          .endDate = Minutes(2019, 8, 2),
          .startOffset = 22 * 60,
          .endOffset = 26 * 60},
         {"2019-07-31 22:00-02:00", "2019-08-01 22:00-02:00", "2019-08-02 22:00-02:00"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t from = c.name[0] == 'o' ? Minutes(2019, 8, 1) : Minutes(2015, 1, 1);
        EXPECT_EQ(Expand(c.blob, from, Minutes(2020, 12, 1)), c.want);
    }
}

TEST(Recurrence, ExpansionIsBoundedByTheWindowAndTheCap)
{
    // A daily series without end, started in 2000, seen one week of 2026.
    Blob daily{.startDate = Minutes(2000, 1, 1)};
    EXPECT_EQ(Expand(daily, Minutes(2026, 3, 2), Minutes(2026, 3, 9)),
              Days({"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08"}));
    // Seen over centuries: never more than asked for.
    EXPECT_EQ(Expand(daily, 0, Minutes(9000, 1, 1), 50).size(), 50u);
    // Counted series are counted from their start wherever the window is.
    Blob counted{.frequency = 0x200B,
                 .patternType = 1,
                 .period = 1,
                 .specific = {0x7F},
                 .endType = 0x2022,
                 .count = 10,
                 .startDate = Minutes(2019, 7, 1),
                 .endDate = kNever};
    EXPECT_EQ(Expand(counted, Minutes(2019, 7, 9), Minutes(2019, 8, 1)), Days({"2019-07-09", "2019-07-10"}));
    EXPECT_TRUE(Expand(counted, Minutes(2019, 7, 11), Minutes(2030, 1, 1)).empty());
    // A monthly series skips ahead to a window far from its start.
    Blob monthly{
        .frequency = 0x200C, .patternType = 2, .period = 1, .specific = {15}, .startDate = Minutes(1700, 1, 15)};
    EXPECT_EQ(Expand(monthly, Minutes(2400, 3, 1), Minutes(2400, 4, 1)), Days({"2400-03-15"}));
    // A period as long as a u32 allows ends the expansion, without overflow.
    Blob huge{
        .frequency = 0x200C, .patternType = 2, .period = 0xFFFFFFFF, .specific = {1}, .startDate = Minutes(2019, 1, 1)};
    EXPECT_EQ(Expand(huge, 0, Minutes(9999, 1, 1)), Days({"2019-01-01"}));
}

TEST(Recurrence, BlobsThatCannotBeExpandedAreRefused)
{
    const Blob good{.frequency = 0x200B,
                    .patternType = 1,
                    .period = 1,
                    .specific = {0x02},
                    .deleted = {Minutes(2019, 8, 12)},
                    .startDate = Minutes(2019, 8, 5),
                    .moved = {{Minutes(2019, 8, 13, 9), Minutes(2019, 8, 13, 10), Minutes(2019, 8, 12, 9), "x"}}};
    struct Case {
        const char* name;
        Blob blob;
    };
    auto with = [&good](auto change) {
        Blob b = good;
        change(b);
        return b;
    };
    const Case cases[] = {
        {"zero period", with([](Blob& b) { b.period = 0; })},
        {"no weekday", with([](Blob& b) { b.specific = {0x80}; })},
        {"lunar month pattern", with([](Blob& b) { b.patternType = 0x0A; })},
        {"lunar calendar", with([](Blob& b) {
             b.frequency = 0x200C;
             b.patternType = 2;
             b.specific = {5};
             b.calendarType = 6;
         })},
        {"daily period not in whole days", with([](Blob& b) {
             b.patternType = 0;
             b.specific = {};
             b.period = 1000;
         })},
        {"day of month 0", with([](Blob& b) {
             b.frequency = 0x200C;
             b.patternType = 2;
             b.specific = {0};
         })},
        {"nth 6", with([](Blob& b) {
             b.frequency = 0x200C;
             b.patternType = 3;
             b.specific = {0x02, 6};
         })},
        {"counted with no occurrences", with([](Blob& b) {
             b.endType = 0x2022;
             b.count = 0;
         })},
        {"ends before it starts", with([](Blob& b) {
             b.endType = 0x2021;
             b.endDate = Minutes(2019, 1, 1);
         })},
        {"starts after midnight's day", with([](Blob& b) { b.startOffset = 1440; })},
        {"ends before it starts in the day", with([](Blob& b) { b.endOffset = 8 * 60; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.blob.Bytes();
        AppointmentRecurrence r;
        EXPECT_FALSE(ParseAppointmentRecurrence(bytes.data(), bytes.size(), &r));
    }

    // Cut anywhere: refused before the times of day, and afterwards the
    // moved occurrences read so far are kept (the deleted list still hides
    // the originals, so nothing is drawn twice).
    std::vector<uint8_t> bytes = good.Bytes();
    const size_t fixed = 4 * 2 + 1 * 2 + 4 * 3 + 4 + 4 * 3 + 4 + 4 + 4 + 4 * 2 + 4 * 4;
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        AppointmentRecurrence r;
        const bool ok = ParseAppointmentRecurrence(cut.data(), cut.size(), &r);
        EXPECT_EQ(ok, n >= fixed);
        if (ok) {
            const std::vector<Occurrence> o = ExpandOccurrences(r, Minutes(2019, 8, 1), Minutes(2019, 8, 20), 100);
            EXPECT_EQ(o.size(), r.exceptions.empty() ? 2u : 3u);  // the 5th, the 19th and the moved one
        }
    }
    // Counts larger than the bytes behind them take no room.
    bytes = good.Bytes();
    const size_t deletedCount = 2 * 5 + 4 * 3 + 4 + 4 * 3;
    for (uint32_t count : {0xFFFFFFFFu, 0x40000000u, 3u}) {
        SCOPED_TRACE(count);
        for (int i = 0; i < 4; ++i)
            bytes[deletedCount + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        AppointmentRecurrence r;
        EXPECT_FALSE(ParseAppointmentRecurrence(bytes.data(), bytes.size(), &r) && count > 3);
    }
    AppointmentRecurrence r;
    EXPECT_FALSE(ParseAppointmentRecurrence(nullptr, 0, &r));
}

}  // namespace
