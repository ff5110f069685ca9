#pragma once
// FILETIME (100 ns ticks since 1601-01-01 UTC) to calendar values.
#include <QString>
#include <cstdint>

struct CalendarTime {
    int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;
    int dayOfWeek = 0;  // 0 = Sunday
    int millisecond = 0;
};

// UTC calendar value of a FILETIME; false for values with the top bit set or
// past the year 30827 (the range the Windows conversions accept).
bool FileTimeToUtc(uint64_t fileTime, CalendarTime* out);

// Local time under the time-zone rules in force at that date (TZ and the
// system zone database), not today's offset.
bool FileTimeToLocal(uint64_t fileTime, CalendarTime* out);

// strftime-like formatting with fixed English names whatever the locale:
// %a %A %b %B %d %m %Y %y %H %I %M %S %p %j %%. Unknown sequences are copied.
QString FormatCalendarTime(const CalendarTime& t, const char* pattern);

// FILETIME from a UTC calendar value (for tests and writers); 0 for a value
// outside 1601..30827 or with a field out of range (dayOfWeek is ignored).
uint64_t UtcToFileTime(const CalendarTime& t);
