// Recurrence blobs of appointment series: each kind of pattern and end
// counted out into its occurrences, deleted and moved occurrences, and blobs
// that are cut short or lie about their counts; the series' zone read from
// its two properties, and its times turned into UTC across clock changes.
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

// Times of a series' own clock in UTC, by the rule of each date: summer and
// winter, the hour the spring change skips and the one autumn repeats, a zone
// whose summer runs over the new year, one without summer time, and changes
// named by a fixed date.
TEST(SeriesZone, TimesTurnIntoUtcByTheRuleOfTheirDate)
{
    struct Case {
        const char* name;
        ZoneRule rule;
        int64_t local;
        QString utc;
    };
    ZoneRule fixedDates = kParis;
    fixedDates.toDaylight = {2019, 3, 0, 31, 2, 0};
    fixedDates.toStandard = {2019, 10, 0, 27, 3, 0};
    const Case cases[] = {
        {"Paris in August", kParis, Minutes(2019, 8, 5, 14), "2019-08-05 12:00"},
        {"Paris in November", kParis, Minutes(2019, 11, 4, 14), "2019-11-04 13:00"},
        {"Paris in January", kParis, Minutes(2020, 1, 6, 14), "2020-01-06 13:00"},
        {"Paris before the spring change", kParis, Minutes(2019, 3, 31, 1, 59), "2019-03-31 00:59"},
        {"Paris in the skipped hour", kParis, Minutes(2019, 3, 31, 2, 30), "2019-03-31 01:30"},
        {"Paris after the spring change", kParis, Minutes(2019, 3, 31, 3), "2019-03-31 01:00"},
        {"Paris in the repeated hour", kParis, Minutes(2019, 10, 27, 2, 30), "2019-10-27 00:30"},
        {"Paris after the autumn change", kParis, Minutes(2019, 10, 27, 3), "2019-10-27 02:00"},
        {"Paris, the last Sunday being the fourth", kParis, Minutes(2020, 10, 25, 3), "2020-10-25 02:00"},
        {"Sydney in January", kSydney, Minutes(2020, 1, 15, 9), "2020-01-14 22:00"},
        {"Sydney in July", kSydney, Minutes(2020, 7, 15, 9), "2020-07-14 23:00"},
        {"Sydney in the skipped hour", kSydney, Minutes(2019, 10, 6, 2, 30), "2019-10-05 16:30"},
        {"Sydney after its autumn change", kSydney, Minutes(2020, 4, 5, 3), "2020-04-04 17:00"},
        {"Tokyo in July", kTokyo, Minutes(2020, 7, 1, 9), "2020-07-01 00:00"},
        {"fixed dates, summer", fixedDates, Minutes(2019, 4, 1, 14), "2019-04-01 12:00"},
        {"fixed dates, winter", fixedDates, Minutes(2019, 3, 30, 14), "2019-03-30 13:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ZoneStruct(c.rule);
        const SeriesTimeZone zone = ReadSeriesTimeZone(nullptr, 0, bytes.data(), bytes.size());
        ASSERT_TRUE(zone.known);
        EXPECT_EQ(Text(ZoneTimeToUtc(zone, c.local)), c.utc);
    }
}

// Which rule a series follows: the definition's effective rule where the
// single rule agrees or is absent, else the single rule; neither when both
// are unreadable, cut short or out of range.
TEST(SeriesZone, DefinitionOrSingleRule)
{
    auto definition = [](std::vector<DefinedRule> rules, uint8_t major = 2) {
        return ZoneDefinition(rules, "Romance Standard Time", major);
    };
    const std::vector<uint8_t> paris = definition({{2, 1601, kParis}});
    const std::vector<uint8_t> tokyoFirst = definition({{0, 1601, kTokyo}, {3, 2007, kParis}});
    const std::vector<uint8_t> noneEffective = definition({{0, 1601, kParis}});
    const std::vector<uint8_t> otherMajor = definition({{2, 1601, kParis}}, 3);
    ZoneRule badMonth = kParis;
    badMonth.toStandard.month = 13;
    ZoneRule farBias = kParis;
    farBias.bias = 100000;
    ZoneRule wrappingBias = kParis;  // a sum that leaves the 32-bit range
    wrappingBias.bias = INT32_MAX;
    wrappingBias.standardBias = 1;
    ZoneRule halfDaylight = kParis;  // a change in spring and none in autumn
    halfDaylight.toStandard = {};
    // Each reading by the time it gives for 14:00 of 5 August 2019 (null: no zone).
    struct Case {
        const char* name;
        std::vector<uint8_t> definition, rule;
        const char* august;
    };
    const Case cases[] = {
        {"definition alone", paris, {}, "2019-08-05 12:00"},
        {"single rule alone", {}, ZoneStruct(kParis), "2019-08-05 12:00"},
        {"both agree", paris, ZoneStruct(kParis), "2019-08-05 12:00"},
        {"the effective rule of several", tokyoFirst, {}, "2019-08-05 12:00"},
        {"the single rule changed since", paris, ZoneStruct(kTokyo), "2019-08-05 05:00"},
        {"no effective rule", noneEffective, {}, nullptr},
        {"no effective rule, a single one", noneEffective, ZoneStruct(kSydney), "2019-08-05 04:00"},
        {"another major version", otherMajor, {}, nullptr},
        {"month out of range", definition({{2, 1601, badMonth}}), ZoneStruct(badMonth), nullptr},
        {"bias out of range", {}, ZoneStruct(farBias), nullptr},
        {"biases whose sum leaves the 32-bit range", {}, ZoneStruct(wrappingBias), nullptr},
        {"one change only: standard time all year", {}, ZoneStruct(halfDaylight), "2019-08-05 13:00"},
        {"neither", {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SeriesTimeZone zone =
            ReadSeriesTimeZone(c.definition.data(), c.definition.size(), c.rule.data(), c.rule.size());
        EXPECT_EQ(zone.known, c.august != nullptr);
        if (zone.known && c.august) {
            EXPECT_EQ(Text(ZoneTimeToUtc(zone, Minutes(2019, 8, 5, 14))), c.august);
        }
    }

    // Cut anywhere, neither property is read past its end, and only a whole
    // one counts.
    for (size_t n = 0; n < tokyoFirst.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(tokyoFirst.begin(), tokyoFirst.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(ReadSeriesTimeZone(cut.data(), cut.size(), nullptr, 0).known);
    }
    const std::vector<uint8_t> rule = ZoneStruct(kParis);
    for (size_t n = 0; n < rule.size(); ++n)
        EXPECT_FALSE(ReadSeriesTimeZone(nullptr, 0, rule.data(), n).known) << n;
    // A rule count larger than the rules behind it.
    std::vector<uint8_t> lying = noneEffective;
    lying[4 + 6 + 2 * 21 - 2] = 0xFF;
    lying[4 + 6 + 2 * 21 - 1] = 0xFF;
    EXPECT_FALSE(ReadSeriesTimeZone(lying.data(), lying.size(), nullptr, 0).known);
}

}  // namespace
