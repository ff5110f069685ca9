#include "platform/filetime.h"

#include <QByteArray>

#include <ctime>
#include <limits>

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;
constexpr int kMaxYear = 30827;
// 1601-01-01 was a Monday.
constexpr int kFirstDayOfWeek = 1;

constexpr int kDaysPer400Years = 146097;
constexpr int kDaysPer100Years = 36524;
constexpr int kDaysPer4Years = 1461;

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// 1-based day of the year; the date must be valid.
int DayOfYear(int year, int month, int day)
{
    int days = day;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    return days;
}

bool IsValidDate(int year, int month, int day)
{
    return year >= 1601 && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// 1601 opens a 400-year cycle, so the cycle, century and four-year blocks all
// end in their leap year and a plain division finds the date without time_t.
void CivilFromDays(int64_t days, CalendarTime* out)
{
    const int64_t cycles = days / kDaysPer400Years;
    int rest = static_cast<int>(days % kDaysPer400Years);
    int centuries = rest / kDaysPer100Years;
    if (centuries == 4)  // the last day of a cycle, 31 December of a leap century
        centuries = 3;
    rest -= centuries * kDaysPer100Years;
    const int quads = rest / kDaysPer4Years;
    rest -= quads * kDaysPer4Years;
    int years = rest / 365;
    if (years == 4)  // 31 December of the leap year closing the block
        years = 3;
    rest -= years * 365;

    out->year = static_cast<int>(1601 + cycles * 400 + centuries * 100 + quads * 4 + years);
    int month = 1;
    while (rest >= DaysInMonth(out->year, month)) {
        rest -= DaysInMonth(out->year, month);
        ++month;
    }
    out->month = month;
    out->day = rest + 1;
    out->dayOfWeek = static_cast<int>((days + kFirstDayOfWeek) % 7);
}

int64_t DaysFromCivil(int year, int month, int day)
{
    const int64_t y = year - 1601;
    return y * 365 + y / 4 - y / 100 + y / 400 + DayOfYear(year, month, day) - 1;
}

// Seconds since 1601 plus milliseconds into a calendar value; false before
// 1601 or after the last day Windows accepts.
bool FromSeconds(int64_t seconds, int millisecond, CalendarTime* out)
{
    if (seconds < 0)
        return false;
    CalendarTime t;
    CivilFromDays(seconds / kSecondsPerDay, &t);
    if (t.year > kMaxYear)
        return false;
    const int secondOfDay = static_cast<int>(seconds % kSecondsPerDay);
    t.hour = secondOfDay / 3600;
    t.minute = secondOfDay / 60 % 60;
    t.second = secondOfDay % 60;
    t.millisecond = millisecond;
    *out = t;
    return true;
}

bool SplitFileTime(uint64_t fileTime, int64_t* seconds, int* millisecond)
{
    if (fileTime >> 63)
        return false;
    *seconds = static_cast<int64_t>(fileTime / kTicksPerSecond);
    *millisecond = static_cast<int>(fileTime % kTicksPerSecond / kTicksPerMillisecond);
    return true;
}

// The zone's offset east of UTC at that moment, from the zone database's
// rules for that date. Where time_t cannot hold the moment (32-bit time_t
// builds), the offset at the nearest moment it can hold is used.
bool UtcOffsetAt(int64_t unixSeconds, long* offset)
{
    time_t t;
    if (unixSeconds > static_cast<int64_t>(std::numeric_limits<time_t>::max()))
        t = std::numeric_limits<time_t>::max();
    else if (unixSeconds < static_cast<int64_t>(std::numeric_limits<time_t>::min()))
        t = std::numeric_limits<time_t>::min();
    else
        t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (::localtime_r(&t, &local) == nullptr)
        return false;
    *offset = local.tm_gmtoff;
    return true;
}

const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// The decimal digits, with zeros in front up to width.
void AppendNumber(QByteArray* out, int value, int width)
{
    char digits[16];
    int n = 0;
    if (value < 0) {
        n = std::snprintf(digits, sizeof digits, "%d", value);
    } else {
        // Written from the last digit backwards, then turned around.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::reverse(digits, digits + n);
    }
    for (int i = n; i < width; ++i)
        out->append('0');
    out->append(digits, n);
}

// Fields of a hand-made CalendarTime may be out of range: such a name prints
// as "?" rather than reading past a table.
void AppendName(QByteArray* out, const char* const* names, int count, int index, bool abbreviated)
{
    if (index < 0 || index >= count) {
        out->append('?');
        return;
    }
    const qsizetype length = static_cast<qsizetype>(std::strlen(names[index]));
    out->append(names[index], abbreviated ? std::min<qsizetype>(length, 3) : length);
}

}  // namespace

bool FileTimeToUtc(uint64_t fileTime, CalendarTime* out)
{
    int64_t seconds;
    int millisecond;
    if (out == nullptr || !SplitFileTime(fileTime, &seconds, &millisecond))
        return false;
    return FromSeconds(seconds, millisecond, out);
}

bool FileTimeToLocal(uint64_t fileTime, CalendarTime* out)
{
    int64_t seconds;
    int millisecond;
    if (out == nullptr || !SplitFileTime(fileTime, &seconds, &millisecond))
        return false;
    CalendarTime utc;
    if (!FromSeconds(seconds, millisecond, &utc))
        return false;
    long offset;
    if (!UtcOffsetAt(seconds - kUnixEpochSeconds, &offset))
        return false;
    return FromSeconds(seconds + offset, millisecond, out);
}

uint64_t UtcToFileTime(const CalendarTime& t)
{
    if (!IsValidDate(t.year, t.month, t.day) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999)
        return 0;
    const int64_t seconds =
        DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    return static_cast<uint64_t>(seconds) * kTicksPerSecond +
           static_cast<uint64_t>(t.millisecond) * kTicksPerMillisecond;
}

QString FormatCalendarTime(const CalendarTime& t, const char* pattern)
{
    QByteArray out;
    if (pattern == nullptr)
        return QString();
    out.reserve(64);
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            out.append(*p);
            continue;
        }
        ++p;
        switch (*p) {
        case 'a':
            AppendName(&out, kDayNames, 7, t.dayOfWeek, true);
            break;
        case 'A':
            AppendName(&out, kDayNames, 7, t.dayOfWeek, false);
            break;
        case 'b':
            AppendName(&out, kMonthNames, 12, t.month - 1, true);
            break;
        case 'B':
            AppendName(&out, kMonthNames, 12, t.month - 1, false);
            break;
        case 'd':
            AppendNumber(&out, t.day, 2);
            break;
        case 'm':
            AppendNumber(&out, t.month, 2);
            break;
        case 'Y':
            AppendNumber(&out, t.year, 4);
            break;
        case 'y':
            AppendNumber(&out, (t.year % 100 + 100) % 100, 2);
            break;
        case 'H':
            AppendNumber(&out, t.hour, 2);
            break;
        case 'I':
            AppendNumber(&out, t.hour % 12 == 0 ? 12 : t.hour % 12, 2);
            break;
        case 'M':
            AppendNumber(&out, t.minute, 2);
            break;
        case 'S':
            AppendNumber(&out, t.second, 2);
            break;
        case 'p':
            out.append(t.hour < 12 ? "AM" : "PM");
            break;
        case 'j':
            if (IsValidDate(t.year, t.month, t.day))
                AppendNumber(&out, DayOfYear(t.year, t.month, t.day), 3);
            else
                out.append('?');
            break;
        case '%':
            out.append('%');
            break;
        default:
            out.append('%');
            out.append(*p);
            break;
        }
    }
    return QString::fromUtf8(out);
}
