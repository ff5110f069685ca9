#pragma once
// The recurrence of an appointment series, read from its recurrence blob
// (the binary named property 0x8216 of the appointment property set): the
// pattern (daily, weekly on several days, monthly on a day or on the nth
// weekday, yearly), how it ends, and the occurrences that were deleted or
// moved. Dates and times are minutes since 1601-01-01 00:00 in the series'
// own time zone, as the blob stores them; that zone comes from two more
// properties of the series (0x8260, a definition with rules, and 0x8233, the
// older single rule), and turns each occurrence into UTC by the clock in
// force on its own date.
//
// The blob is file data: every read is bounds-checked, every count is held
// to what the bytes can carry, and expanding a series never runs unbounded,
// whatever its end.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int LID_APPOINTMENT_RECUR = 0x8216;
inline constexpr int LID_TIME_ZONE_STRUCT = 0x8233;
inline constexpr int LID_TIME_ZONE_DEFINITION_RECUR = 0x8260;

// The day a zone's clock changes each year, as the zone rule stores it: the
// nth (5: the last) weekday of a month, or with a year a fixed day of the
// month, at a time of the clock before the change.
struct ZoneTransition {
    uint16_t year = 0;  // 0: the nth weekday; else day is the day of the month
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;  // 0 Sunday
    uint16_t day = 0;        // the nth (1-5), or the day of the month
    uint16_t hour = 0;
    uint16_t minute = 0;
    bool operator==(const ZoneTransition&) const = default;
};

// The rule a series' times follow: UTC is the local time plus bias plus the
// standard or the daylight bias, all in minutes. A zone without daylight
// saving time has no daylight month.
struct SeriesTimeZone {
    bool known = false;
    int32_t bias = 0;
    int32_t standardBias = 0;
    int32_t daylightBias = 0;
    ZoneTransition toStandard;  // in daylight saving time's clock
    ZoneTransition toDaylight;  // in standard time's clock
    bool operator==(const SeriesTimeZone&) const = default;
};

struct RecurrenceException {
    int64_t start = 0;  // the moved occurrence's own start and end
    int64_t end = 0;
    int64_t originalStart = 0;  // where the pattern put it
    bool hasSubject = false;
    QString subject;
};

struct AppointmentRecurrence {
    enum Frequency : uint16_t { Daily = 0x200A, Weekly = 0x200B, Monthly = 0x200C, Yearly = 0x200D };
    enum PatternType : uint16_t { Day = 0, Week = 1, Month = 2, MonthNth = 3, MonthEnd = 4 };
    enum EndType : uint32_t { EndAfterDate = 0x2021, EndAfterCount = 0x2022, NeverEnd = 0x2023 };

    uint16_t frequency = Daily;
    uint16_t patternType = Day;
    uint32_t period = 0;      // days for Day, weeks for Week, months otherwise
    uint32_t weekDays = 0;    // Week and MonthNth: bit 0 Sunday ... bit 6 Saturday
    uint32_t dayOfMonth = 0;  // Month
    uint32_t nth = 0;         // MonthNth: 1-4, 5 for the last
    uint32_t endType = NeverEnd;
    uint32_t occurrenceCount = 0;
    uint32_t firstDayOfWeek = 0;        // 0 Sunday
    int64_t startDate = 0;              // midnight of the first occurrence
    int64_t endDate = 0;                // midnight of the last one (ignored when the series never ends)
    uint32_t startOffset = 0;           // minutes after midnight each occurrence starts
    uint32_t endOffset = 0;             // and ends (may pass midnight)
    std::vector<int64_t> deletedDates;  // sorted midnights of deleted or moved occurrences
    std::vector<RecurrenceException> exceptions;
    // Not part of the blob: unknown when the series carries no readable zone,
    // and then its times are taken to keep one distance from local time.
    SeriesTimeZone zone;
};

// False when the blob is not a recurrence this reader can expand (cut short,
// an unknown or lunar-calendar pattern, a zero period or an empty day set);
// the appointment is then shown once, at its own start.
bool ParseAppointmentRecurrence(const uint8_t* data, size_t size, AppointmentRecurrence* out);

// The zone of a series from its zone definition (0x8260) and its single rule
// (0x8233), either of which may be absent (null): the definition's effective
// rule where it agrees with the single rule or stands alone, else the single
// rule, as calendar programs read them. Unknown when neither is usable.
SeriesTimeZone ReadSeriesTimeZone(const uint8_t* definition, size_t definitionSize, const uint8_t* rule,
                                  size_t ruleSize);

// UTC, in minutes since 1601, of a time of the zone's clock in minutes since
// 1601, by the rule in force on that date. A time the spring change skips is
// read by the clock before it (so it lands after the change); one that the
// autumn change repeats, as its first passing.
int64_t ZoneTimeToUtc(const SeriesTimeZone& zone, int64_t minutes);

struct Occurrence {
    int64_t start = 0;
    int64_t end = 0;
    int exception = -1;  // index into exceptions for a moved occurrence
};

// The occurrences that overlap [from, to), by start, at most maxCount of
// them. Regular occurrences on a deleted date are left out and moved ones
// appear at their new time. A series that never ends is expanded only as
// far as the window; one that is counted is counted from its start.
std::vector<Occurrence> ExpandOccurrences(const AppointmentRecurrence& r, int64_t from, int64_t to, size_t maxCount);
