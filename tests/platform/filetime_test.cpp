/*
 * Tests conversion between tick counts (100 ns each, counted from 1601-01-01 UTC) and calendar
 * fields, in UTC and in a local zone, and the English formatting of those fields. Fixed cases pin
 * known dates and range limits, a day-by-day walk over two 400-year cycles checks every calendar
 * boundary, and refused inputs must leave the output untouched. Local-time cases switch TZ through
 * an EnvGuard, and the formatting test switches the process locale and resets it to C at the end.
 */
#include "platform/filetime.h"

#include "env_guard.h"

#include <QFileInfo>
#include <clocale>
#include <gtest/gtest.h>

namespace {

// Expected result of one conversion; dayOfWeek counts from 0 for Sunday, so 1970-01-01, a
// Thursday, is 4.
struct DateCase {
    uint64_t fileTime;
    int year, month, day, hour, minute, second, millisecond, dayOfWeek;
};

// Compares every calendar field but not fileTime, so a DateCase used only as a local-time
// expectation may leave fileTime at 0.
void ExpectCalendar(const CalendarTime& t, const DateCase& c)
{
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.millisecond, c.millisecond);
    EXPECT_EQ(t.dayOfWeek, c.dayOfWeek);
}

// 116444736000000000 ticks is 11644473600 seconds, the span from 1601 to 1970.
TEST(FileTimeTest, UtcCalendarBothWays)
{
    const DateCase cases[] = {
        {0, 1601, 1, 1, 0, 0, 0, 0, 1},
        {116444736000000000, 1970, 1, 1, 0, 0, 0, 0, 4},
        {129235824000000000, 2010, 7, 14, 12, 0, 0, 0, 3},
        {125963423991234567, 2000, 2, 29, 23, 59, 59, 123, 2},  // sub-ms ticks dropped
        {126227807990000000, 2000, 12, 31, 23, 59, 59, 0, 0},   // last day of a 400-year cycle
        {127489248000000000, 2004, 12, 31, 0, 0, 0, 0, 5},      // last day of a leap year
        {31555872000000000, 1700, 12, 31, 0, 0, 0, 0, 5},       // last day of a century
        {126227808000000000, 2001, 1, 1, 0, 0, 0, 0, 1},        // day after a leap century
        {94670208000000000, 1901, 1, 1, 0, 0, 0, 0, 2},
        {94405824000000000, 1900, 3, 1, 0, 0, 0, 0, 4},             // 1900 had no 29 February
        {157469184000000000, 2100, 1, 1, 0, 0, 0, 0, 5},            // past 32-bit time_t
        {9223149887999990000u, 30827, 12, 31, 23, 59, 59, 999, 5},  // last accepted value
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.fileTime);
        CalendarTime t;
        ASSERT_TRUE(FileTimeToUtc(c.fileTime, &t));
        ExpectCalendar(t, c);
        // The return trip keeps whole milliseconds only: 125963423991234567 / 10000 * 10000 is
        // 125963423991230000, which matches millisecond 123.
        EXPECT_EQ(UtcToFileTime(t), c.fileTime / 10000 * 10000);
    }
}

TEST(FileTimeTest, EveryDayOfTwoCyclesFollowsTheOneBefore)
{
    // Two 400-year cycles day by day: any slip at a month, year, century or
    // cycle boundary shows as a skipped or repeated date.
    constexpr uint64_t kTicksPerDay = 864000000000;
    CalendarTime previous;
    ASSERT_TRUE(FileTimeToUtc(0, &previous));
    // 146097 days make one 400-year cycle, so 292194 days from 1601-01-01 end on 2401-01-01, which
    // is checked after the loop.
    for (uint64_t day = 1; day <= 2 * 146097; ++day) {
        CalendarTime t;
        ASSERT_TRUE(FileTimeToUtc(day * kTicksPerDay, &t));
        const bool nextDay = t.year == previous.year && t.month == previous.month && t.day == previous.day + 1;
        const bool nextMonth = t.year == previous.year && t.month == previous.month + 1 && t.day == 1;
        const bool nextYear =
            t.year == previous.year + 1 && t.month == 1 && t.day == 1 && previous.month == 12 && previous.day == 31;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << t.year << '-' << t.month << '-' << t.day << " after "
                                                      << previous.year << '-' << previous.month << '-' << previous.day;
        // The modulo wraps Saturday (6) to Sunday (0).
        ASSERT_EQ(t.dayOfWeek, (previous.dayOfWeek + 1) % 7);
        ASSERT_EQ(UtcToFileTime(t), day * kTicksPerDay);
        previous = t;
    }
    EXPECT_EQ(previous.year, 2401);
}

TEST(FileTimeTest, OutOfRangeValuesAreRefused)
{
    CalendarTime t;
    // A sentinel year that no refused call may overwrite.
    t.year = 77;
    for (uint64_t bad :
         {uint64_t{9223149888000000000u}, uint64_t{0x7FFFFFFFFFFFFFFF}, uint64_t{0x8000000000000000}, UINT64_MAX}) {
        EXPECT_FALSE(FileTimeToUtc(bad, &t)) << bad;
        EXPECT_FALSE(FileTimeToLocal(bad, &t)) << bad;
    }
    EXPECT_EQ(t.year, 77) << "a refused value must leave the output alone";

    struct Bad {
        int year, month, day, hour, minute, second, ms;
    };
    // Covers a year before 1601, the first year past the range, month 13, 29 February of a common
    // year, 31 April, and hour, minute and millisecond one past their largest values.
    for (const Bad& b : {Bad{1600, 12, 31, 0, 0, 0, 0}, Bad{30828, 1, 1, 0, 0, 0, 0}, Bad{2010, 13, 1, 0, 0, 0, 0},
                         Bad{2010, 2, 29, 0, 0, 0, 0}, Bad{2010, 4, 31, 0, 0, 0, 0}, Bad{2010, 1, 1, 24, 0, 0, 0},
                         Bad{2010, 1, 1, 0, 60, 0, 0}, Bad{2010, 1, 1, 0, 0, 0, 1000}}) {
        CalendarTime in;
        in.year = b.year, in.month = b.month, in.day = b.day, in.hour = b.hour;
        in.minute = b.minute, in.second = b.second, in.millisecond = b.ms;
        // The test takes a return of 0 from UtcToFileTime as refusal.
        EXPECT_EQ(UtcToFileTime(in), 0u) << b.year << '-' << b.month << '-' << b.day;
    }
}

// Runs local conversions in Europe/Berlin and is skipped where the zone file is missing.
class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
            GTEST_SKIP() << "no zone database";
        m_tz.Set("Europe/Berlin");
    }
    // Built before SetUp and destroyed after the test, so TZ gets its earlier value back.
    EnvGuard m_tz{"TZ"};
};

TEST_F(LocalTimeTest, OffsetFollowsTheRulesOfThatDate)
{
    struct Case {
        uint64_t utc;
        DateCase local;
    };
    // Each utc value is the local time minus the offset in force on that date, e.g. 13:00 in
    // January (+1) is 12:00 UTC; the DST cases sit on each side of the jump from 02:00 to 03:00.
    const Case cases[] = {
        {129080304000000000, {0, 2010, 1, 15, 13, 0, 0, 0, 5}},   // winter, +1
        {129235824000000000, {0, 2010, 7, 14, 14, 0, 0, 0, 3}},   // summer, +2
        {129142115990000000, {0, 2010, 3, 28, 1, 59, 59, 0, 0}},  // last second before DST
        {129142116000000000, {0, 2010, 3, 28, 3, 0, 0, 0, 0}},    // first second of DST
        {129383118000000000, {0, 2011, 1, 1, 0, 30, 0, 0, 6}},    // local day after UTC's
        {118495440000000000, {0, 1976, 7, 1, 13, 0, 0, 0, 4}},    // summer, but no summer time then
        {121020048000000000, {0, 1984, 7, 1, 14, 0, 0, 0, 0}},    // summer time, 1984
        {119705004000000000, {0, 1980, 5, 1, 13, 0, 0, 0, 4}},    // 1980 summer began 6 April: +2
        {164359152000000000, {0, 2121, 11, 1, 13, 0, 0, 0, 6}},   // far future, winter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        CalendarTime t;
        ASSERT_TRUE(FileTimeToLocal(c.utc, &t));
        ExpectCalendar(t, c.local);
    }
}

TEST(FormatCalendarTimeTest, EnglishNamesWhateverTheLocale)
{
    EnvGuard lang("LANG"), all("LC_ALL");
    lang.Set("de_DE.UTF-8");
    all.Set("de_DE.UTF-8");
    // Makes the C library use a German locale where one exists, to show that names and AM/PM stay
    // English.
    std::setlocale(LC_ALL, "");  // falls back to C when German is not installed

    CalendarTime t;
    t.year = 2010, t.month = 7, t.day = 4, t.hour = 15, t.minute = 5, t.second = 9;
    t.dayOfWeek = 0;
    CalendarTime midnight = t;
    midnight.hour = 0;
    CalendarTime noon = t;
    noon.hour = 12;
    CalendarTime leapEnd = t;
    leapEnd.year = 2012, leapEnd.month = 12, leapEnd.day = 31;
    CalendarTime broken = t;
    broken.month = 13, broken.dayOfWeek = -1;

    struct Case {
        const CalendarTime* time;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {&t, "%a %A %b %B", "Sun Sunday Jul July"},
        {&t, "%d/%m/%Y %y", "04/07/2010 10"},
        {&t, "%H:%M:%S %I %p", "15:05:09 03 PM"},
        {&t, "%j", "185"},
        {&leapEnd, "%j", "366"},
        {&midnight, "%I %p", "12 AM"},
        {&noon, "%I %p", "12 PM"},
        {&t, "100%% %Q %", "100% %Q %"},
        {&t, "Zeit \xc3\xa4 %H", "Zeit \xc3\xa4 15"},
        {&broken, "%a %b %j", "? ? ?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatCalendarTime(*c.time, c.pattern), QString::fromUtf8(c.expected)) << c.pattern;
    // A null pattern gives a null QString.
    EXPECT_EQ(FormatCalendarTime(t, nullptr), QString());

    // EnvGuard restores only the variables, not the locale already applied, so it is reset here
    // for later tests in the process.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
