#include "recurrence.h"

#include "format/byte_reader.h"

#include <QDate>
#include <algorithm>
#include <limits>

namespace {
constexpr int64_t kMinutesPerDay = 1440;
constexpr uint32_t kNeverEndDate = 0x5AE980DF;
// However long a series runs, one expansion looks at no more periods than
// this (a daily series over five centuries).
constexpr int64_t kMaxPeriods = 200000;
constexpr uint32_t kMaxSpanMinutes = 366 * kMinutesPerDay;
const int64_t kJulian1601 = QDate(1601, 1, 1).toJulianDay();

// Reads forward through the blob; once a read fails every later one fails too.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_r(data, size) {}
    bool Ok() const { return m_ok; }
    size_t Left() const { return m_ok ? m_r.Size() - m_pos : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    const uint8_t* Skip(size_t len)
    {
        if (!m_ok || !m_r.Has(m_pos, len)) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_r.Data() + m_pos;
        m_pos += len;
        return p;
    }

private:
    uint64_t Take(size_t len)
    {
        const uint8_t* p = Skip(len);
        uint64_t v = 0;
        for (size_t i = 0; p && i < len; ++i)
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
    ByteReader m_r;
    size_t m_pos = 0;
    bool m_ok = true;
};

// The dates of a list, checked against what the bytes can hold before any room is taken.
bool ReadDates(Cursor& c, std::vector<int64_t>* out)
{
    const uint32_t count = c.U32();
    if (!c.Ok() || count > c.Left() / 4)
        return false;
    out->reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        out->push_back(static_cast<int64_t>(c.U32() / kMinutesPerDay * kMinutesPerDay));
    return c.Ok();
}

// Lunar calendars count months of their own; their monthly and yearly
// patterns are not Gregorian months.
bool LunarCalendar(uint16_t calendarType)
{
    return calendarType == 6 || calendarType == 8 || (calendarType >= 14 && calendarType <= 20) || calendarType == 23;
}

int DayOfWeek(int64_t day)  // 0 Sunday; 1601-01-01 was a Monday
{
    return static_cast<int>(((day % 7) + 8) % 7);
}

QDate DateOf(int64_t day)
{
    return QDate::fromJulianDay(kJulian1601 + day);
}

int64_t DayOf(const QDate& date)
{
    return date.toJulianDay() - kJulian1601;
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The day of a month the pattern names, or -1 when the month has none.
int64_t MonthDay(const AppointmentRecurrence& r, int year, int month)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return -1;
    const int days = first.daysInMonth();
    switch (r.patternType) {
    case AppointmentRecurrence::Month:
        return DayOf(first) + std::min<int64_t>(r.dayOfMonth, days) - 1;
    case AppointmentRecurrence::MonthEnd:
        return DayOf(first) + days - 1;
    case AppointmentRecurrence::MonthNth: {
        int64_t found = -1;
        uint32_t seen = 0;
        for (int d = 0; d < days; ++d) {
            const int64_t day = DayOf(first) + d;
            if (!(r.weekDays & (1u << DayOfWeek(day))))
                continue;
            found = day;
            if (++seen == r.nth)
                return day;
        }
        return r.nth == 5 ? found : -1;
    }
    default:
        return -1;
    }
}

// Calls visit(day) for each day the pattern places an occurrence on, in
// order, from the start or (skipAhead) from shortly before fromDay; stops
// when visit returns false or after kMaxPeriods periods.
template <class Visit>
void ForEachPatternDay(const AppointmentRecurrence& r, int64_t fromDay, bool skipAhead, Visit&& visit)
{
    const int64_t first = r.startDate / kMinutesPerDay;
    auto skipTo = [&](int64_t origin, int64_t step) {
        return skipAhead ? std::max<int64_t>(0, FloorDiv(fromDay - origin, step) - 1) : 0;
    };
    switch (r.patternType) {
    case AppointmentRecurrence::Day: {
        const int64_t step = r.period;
        const int64_t p0 = skipTo(first, step);
        for (int64_t p = p0; p < p0 + kMaxPeriods; ++p) {
            if (!visit(first + p * step))
                return;
        }
        return;
    }
    case AppointmentRecurrence::Week: {
        const int64_t weekStart = first - (DayOfWeek(first) - static_cast<int>(r.firstDayOfWeek % 7) + 7) % 7;
        const int64_t step = 7 * static_cast<int64_t>(r.period);
        const int64_t p0 = skipTo(weekStart, step);
        for (int64_t p = p0; p < p0 + kMaxPeriods; ++p) {
            for (int i = 0; i < 7; ++i) {
                const int64_t day = weekStart + p * step + i;
                if (day >= first && (r.weekDays & (1u << DayOfWeek(day))) && !visit(day))
                    return;
            }
        }
        return;
    }
    default: {
        const QDate start = DateOf(first);
        const int64_t month0 = static_cast<int64_t>(start.year()) * 12 + start.month() - 1;
        int64_t p0 = 0;
        if (skipAhead) {
            const QDate from = DateOf(std::max(first, fromDay));
            p0 = std::max<int64_t>(
                0, FloorDiv(static_cast<int64_t>(from.year()) * 12 + from.month() - 1 - month0, r.period) - 1);
        }
        for (int64_t p = p0; p < p0 + kMaxPeriods; ++p) {
            const int64_t m = month0 + p * static_cast<int64_t>(r.period);
            if (m / 12 > 9999)
                return;
            const int64_t day = MonthDay(r, static_cast<int>(m / 12), static_cast<int>(m % 12) + 1);
            if (day >= first && !visit(day))
                return;
        }
        return;
    }
    }
}

bool Contains(const std::vector<int64_t>& sorted, int64_t value)
{
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// No zone is a day away from UTC, nor moves its clock by a day.
constexpr int32_t kMaxBiasMinutes = static_cast<int32_t>(kMinutesPerDay);
constexpr size_t kZoneRuleSize = 48;         // three biases and two years with their dates
constexpr size_t kDefinitionRuleSize = 66;   // the same after a header, flags and a start
constexpr uint16_t kEffectiveRule = 0x0002;  // the rule a definition's times follow
constexpr uint16_t kDefinitionHasGuid = 0x0001, kDefinitionHasKeyName = 0x0002;

// A SYSTEMTIME naming when a clock changes (seconds are dropped).
bool ReadTransition(const ByteReader& r, size_t at, ZoneTransition* out)
{
    ZoneTransition t;
    t.year = r.U16(at);
    t.month = r.U16(at + 2);
    t.dayOfWeek = r.U16(at + 4);
    t.day = r.U16(at + 6);
    t.hour = r.U16(at + 8);
    t.minute = r.U16(at + 10);
    *out = t;
    if (t.month == 0)
        return true;  // no change
    return t.month <= 12 && t.dayOfWeek <= 6 && t.hour <= 23 && t.minute <= 59 && t.day >= 1 &&
           t.day <= (t.year == 0 ? 5 : 31);
}

// The three biases and the two changes, in the order both properties keep
// them from `at`; the dates follow the biases after `datesGap` bytes, and
// lie 16 + `datesGap` bytes apart.
bool ReadZoneRule(const ByteReader& r, size_t at, size_t datesGap, SeriesTimeZone* out)
{
    SeriesTimeZone z;
    z.bias = static_cast<int32_t>(r.U32(at));
    z.standardBias = static_cast<int32_t>(r.U32(at + 4));
    z.daylightBias = static_cast<int32_t>(r.U32(at + 8));
    const size_t standardAt = at + 12 + datesGap;
    const size_t daylightAt = standardAt + 16 + datesGap;
    if (!r.Has(at, daylightAt + 16 - at) || !ReadTransition(r, standardAt, &z.toStandard) ||
        !ReadTransition(r, daylightAt, &z.toDaylight))
        return false;
    // Summed wide: the biases are file data, and any of them may be far out.
    const int64_t bias = z.bias;
    for (const int64_t b :
         {bias, int64_t{z.standardBias}, int64_t{z.daylightBias}, bias + z.standardBias, bias + z.daylightBias}) {
        if (b < -kMaxBiasMinutes || b > kMaxBiasMinutes)
            return false;
    }
    // A zone with one change and not the other keeps standard time all year.
    if (z.toStandard.month == 0 || z.toDaylight.month == 0)
        z.toStandard = z.toDaylight = ZoneTransition{};
    z.known = true;
    *out = z;
    return true;
}

// The single rule: biases, then each date after a copy of its year.
bool ParseZoneRule(const uint8_t* data, size_t size, SeriesTimeZone* out)
{
    if (!data || size < kZoneRuleSize)
        return false;
    return ReadZoneRule(ByteReader(data, size), 0, 2, out);
}

// The rule of a zone definition marked effective.
bool ParseZoneDefinition(const uint8_t* data, size_t size, SeriesTimeZone* out)
{
    if (!data)
        return false;
    const ByteReader r(data, size);
    if (r.U8(0) != 2 || !r.Has(0, 6))  // another major version is another format
        return false;
    const size_t rulesAt = 4 + static_cast<size_t>(r.U16(2));
    const uint16_t flags = r.U16(4);
    size_t at = 6;
    if (flags & kDefinitionHasGuid)
        at += 16;
    if (flags & kDefinitionHasKeyName)
        at += 2 + 2 * static_cast<size_t>(r.U16(at));
    if (at + 2 > rulesAt || !r.Has(at, 2))
        return false;
    const uint16_t count = r.U16(at);
    at = rulesAt;
    for (uint16_t i = 0; i < count && r.Has(at, kDefinitionRuleSize); ++i) {
        const size_t next = at + 4 + static_cast<size_t>(r.U16(at + 2));
        if (r.U8(at) != 2 || next < at + kDefinitionRuleSize)
            return false;
        if (r.U16(at + 4) & kEffectiveRule)
            return ReadZoneRule(r, at + 22, 0, out);
        at = next;
    }
    return false;
}

// Where a change of the clock falls in a year, in minutes of the clock
// before it since 1601.
int64_t TransitionMinute(const ZoneTransition& t, int year)
{
    const QDate first(year, t.month, 1);
    const int64_t firstDay = DayOf(first);
    const int days = first.daysInMonth();
    int64_t day = firstDay + std::min<int>(t.day, days) - 1;
    if (t.year == 0) {
        day = firstDay + (t.dayOfWeek - DayOfWeek(firstDay) + 7) % 7 + 7 * (t.day - 1);
        while (day >= firstDay + days)
            day -= 7;  // the fifth is the last
    }
    return day * kMinutesPerDay + t.hour * 60 + t.minute;
}
}  // namespace

SeriesTimeZone ReadSeriesTimeZone(const uint8_t* definition, size_t definitionSize, const uint8_t* rule,
                                  size_t ruleSize)
{
    SeriesTimeZone fromDefinition, fromRule;
    const bool haveDefinition = ParseZoneDefinition(definition, definitionSize, &fromDefinition);
    const bool haveRule = ParseZoneRule(rule, ruleSize, &fromRule);
    // A program that knows only the single rule may have changed it since
    // the definition was written: then the rule holds.
    if (haveDefinition && (!haveRule || fromDefinition == fromRule))
        return fromDefinition;
    return haveRule ? fromRule : SeriesTimeZone{};
}

int64_t ZoneTimeToUtc(const SeriesTimeZone& zone, int64_t minutes)
{
    int32_t extra = zone.standardBias;
    const QDate date = DateOf(FloorDiv(minutes, kMinutesPerDay));
    if (zone.toDaylight.month != 0 && zone.toStandard.month != 0 && date.isValid()) {
        // The hour the spring change skips counts as before it.
        const int64_t skipped = std::max<int64_t>(0, static_cast<int64_t>(zone.standardBias) - zone.daylightBias);
        const int64_t from = TransitionMinute(zone.toDaylight, date.year()) + skipped;
        const int64_t to = TransitionMinute(zone.toStandard, date.year());
        // South of the equator daylight saving time runs over the new year.
        const bool daylight = from < to ? minutes >= from && minutes < to : minutes >= from || minutes < to;
        if (daylight)
            extra = zone.daylightBias;
    }
    return minutes + zone.bias + extra;
}

bool ParseAppointmentRecurrence(const uint8_t* data, size_t size, AppointmentRecurrence* out)
{
    if (!data || !out)
        return false;
    Cursor c(data, size);
    AppointmentRecurrence r;
    const uint16_t readerVersion = c.U16();
    c.U16();  // writer version
    r.frequency = c.U16();
    r.patternType = c.U16();
    const uint16_t calendarType = c.U16();
    c.U32();  // FirstDateTime: the same start, counted another way
    const uint32_t period = c.U32();
    c.U32();  // sliding flag: tasks only
    switch (r.patternType) {
    case AppointmentRecurrence::Day:
        break;
    case AppointmentRecurrence::Week:
        r.weekDays = c.U32() & 0x7F;
        break;
    case AppointmentRecurrence::Month:
    case AppointmentRecurrence::MonthEnd:
        r.dayOfMonth = c.U32();
        break;
    case AppointmentRecurrence::MonthNth:
        r.weekDays = c.U32() & 0x7F;
        r.nth = c.U32();
        break;
    default:
        return false;  // lunar-calendar patterns and unknown ones
    }
    const uint32_t endType = c.U32();
    r.occurrenceCount = c.U32();
    r.firstDayOfWeek = c.U32();
    if (!c.Ok() || readerVersion != 0x3004 || !ReadDates(c, &r.deletedDates))
        return false;
    std::vector<int64_t> modifiedDates;
    if (!ReadDates(c, &modifiedDates))
        return false;
    const uint32_t startDate = c.U32();
    const uint32_t endDate = c.U32();
    c.U32();  // reader version 2
    const uint32_t writerVersion2 = c.U32();
    r.startOffset = c.U32();
    r.endOffset = c.U32();
    if (!c.Ok())
        return false;

    // The pattern must describe something that can be counted out.
    switch (r.patternType) {
    case AppointmentRecurrence::Day:
        if (period == 0 || period % kMinutesPerDay != 0)
            return false;
        r.period = period / kMinutesPerDay;
        break;
    case AppointmentRecurrence::Week:
        if (period == 0 || r.weekDays == 0)
            return false;
        r.period = period;
        break;
    default:
        if (period == 0 || LunarCalendar(calendarType))
            return false;
        if (r.patternType == AppointmentRecurrence::Month && (r.dayOfMonth < 1 || r.dayOfMonth > 31))
            return false;
        if (r.patternType == AppointmentRecurrence::MonthNth && (r.weekDays == 0 || r.nth < 1 || r.nth > 5))
            return false;
        r.period = period;
        break;
    }
    r.endType = endType == AppointmentRecurrence::EndAfterDate || endType == AppointmentRecurrence::EndAfterCount
                    ? endType
                    : static_cast<uint32_t>(AppointmentRecurrence::NeverEnd);
    if (r.endType == AppointmentRecurrence::EndAfterDate && endDate == kNeverEndDate)
        r.endType = AppointmentRecurrence::NeverEnd;
    if (r.endType == AppointmentRecurrence::EndAfterCount && r.occurrenceCount == 0)
        return false;
    r.startDate = startDate / kMinutesPerDay * kMinutesPerDay;
    r.endDate = r.endType == AppointmentRecurrence::NeverEnd || endDate == kNeverEndDate
                    ? std::numeric_limits<int64_t>::max()
                    : static_cast<int64_t>(endDate / kMinutesPerDay * kMinutesPerDay);
    if (r.endDate < r.startDate)
        return false;
    if (r.startOffset >= kMinutesPerDay || r.endOffset < r.startOffset || r.endOffset - r.startOffset > kMaxSpanMinutes)
        return false;
    std::sort(r.deletedDates.begin(), r.deletedDates.end());

    // The moved occurrences. A list cut short keeps those read before the cut:
    // their original dates are deleted dates anyway, so nothing is drawn twice.
    const uint16_t exceptionCount = c.U16();
    std::vector<uint16_t> flags;
    for (uint32_t i = 0; c.Ok() && i < exceptionCount; ++i) {
        RecurrenceException e;
        e.start = c.U32();
        e.end = c.U32();
        e.originalStart = c.U32();
        const uint16_t overrides = c.U16();
        if (overrides & 0x0001) {
            c.U16();
            const uint16_t length = c.U16();
            const uint8_t* text = c.Skip(length);
            if (text) {
                e.hasSubject = true;
                e.subject = QString::fromLatin1(reinterpret_cast<const char*>(text), length);
            }
        }
        for (const uint16_t field : {0x0002, 0x0004, 0x0008}) {
            if (overrides & field)
                c.U32();
        }
        if (overrides & 0x0010) {
            c.U16();
            c.Skip(c.U16());
        }
        for (const uint16_t field : {0x0020, 0x0040, 0x0080, 0x0100}) {
            if (overrides & field)
                c.U32();
        }
        if (!c.Ok())
            break;
        e.end = std::max(e.end, e.start);
        r.exceptions.push_back(std::move(e));
        flags.push_back(overrides);
    }
    if (c.Ok() && r.exceptions.size() == exceptionCount) {
        // The extended part carries the moved occurrences' subjects in UTF-16.
        c.Skip(c.U32());  // reserved block 1
        for (size_t i = 0; c.Ok() && i < r.exceptions.size(); ++i) {
            if (writerVersion2 >= 0x3009)
                c.Skip(c.U32());  // change highlight
            c.Skip(c.U32());      // reserved block EE1
            if (!(flags[i] & 0x0011))
                continue;
            c.Skip(12);  // the dates again
            if (flags[i] & 0x0001) {
                const uint16_t chars = c.U16();
                const uint8_t* text = c.Skip(static_cast<size_t>(chars) * 2);
                if (text) {
                    QString subject(chars, Qt::Uninitialized);
                    for (uint16_t k = 0; k < chars; ++k)
                        subject[k] = QChar(static_cast<char16_t>(text[2 * k] | (text[2 * k + 1] << 8)));
                    r.exceptions[i].subject = subject;
                }
            }
            if (flags[i] & 0x0010)
                c.Skip(static_cast<size_t>(c.U16()) * 2);
            c.Skip(c.U32());  // reserved block EE2
        }
    }
    *out = std::move(r);
    return true;
}

std::vector<Occurrence> ExpandOccurrences(const AppointmentRecurrence& r, int64_t from, int64_t to, size_t maxCount)
{
    std::vector<Occurrence> out;
    if (to <= from || maxCount == 0)
        return out;
    const int64_t duration = static_cast<int64_t>(r.endOffset) - r.startOffset;
    const int64_t fromDay = FloorDiv(from - r.startOffset - duration, kMinutesPerDay);
    const int64_t lastDay =
        r.endType == AppointmentRecurrence::NeverEnd ? std::numeric_limits<int64_t>::max() : r.endDate / kMinutesPerDay;
    const bool counted = r.endType == AppointmentRecurrence::EndAfterCount;
    std::vector<int64_t> moved;
    for (const RecurrenceException& e : r.exceptions)
        moved.push_back(e.originalStart / kMinutesPerDay * kMinutesPerDay);
    std::sort(moved.begin(), moved.end());

    uint32_t index = 0;
    ForEachPatternDay(r, fromDay, !counted, [&](int64_t day) {
        if (day > lastDay || (counted && index >= r.occurrenceCount))
            return false;
        ++index;
        const int64_t midnight = day * kMinutesPerDay;
        const int64_t start = midnight + r.startOffset, end = midnight + r.endOffset;
        if (start >= to)
            return false;
        if (std::max(end, start + 1) > from && !Contains(r.deletedDates, midnight) && !Contains(moved, midnight))
            out.push_back({start, end, -1});
        return out.size() < maxCount;
    });
    for (size_t i = 0; i < r.exceptions.size(); ++i) {
        const RecurrenceException& e = r.exceptions[i];
        if (e.start < to && std::max(e.end, e.start + 1) > from)
            out.push_back({e.start, e.end, static_cast<int>(i)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    if (out.size() > maxCount)
        out.resize(maxCount);
    return out;
}
