#pragma once
// Recurrence blobs of appointment series built as a calendar program writes
// them, for the tests of the reader and of the listing that feeds the planner.
#include <QDate>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace recurrence_blob {

constexpr uint32_t kNever = 0x5AE980DF;

inline int64_t Minutes(int y, int m, int d, int hour = 0, int minute = 0)
{
    return (QDate(y, m, d).toJulianDay() - QDate(1601, 1, 1).toJulianDay()) * 1440 + hour * 60 + minute;
}

struct Moved {
    int64_t start, end, original;
    const char* subject;  // null: none of its own
};

// A recurrence blob as a calendar program writes it.
struct Blob {
    uint16_t frequency = 0x200A;
    uint16_t patternType = 0;
    uint16_t calendarType = 0;
    uint32_t period = 1440;
    std::vector<uint32_t> specific{};  // the pattern's own fields
    uint32_t endType = 0x2023;
    uint32_t count = 10;
    uint32_t firstDow = 0;
    std::vector<int64_t> deleted{};
    std::vector<int64_t> modified{};
    int64_t startDate = 0;
    int64_t endDate = kNever;
    uint32_t startOffset = 9 * 60;
    uint32_t endOffset = 10 * 60;
    std::vector<Moved> moved{};

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b;
        auto put = [&b](uint64_t v, int width) {
            for (int i = 0; i < width; ++i)
                b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(0x3004, 2);
        put(0x3004, 2);
        put(frequency, 2);
        put(patternType, 2);
        put(calendarType, 2);
        put(0, 4);
        put(period, 4);
        put(0, 4);
        for (uint32_t v : specific)
            put(v, 4);
        put(endType, 4);
        put(count, 4);
        put(firstDow, 4);
        put(deleted.size(), 4);
        for (int64_t d : deleted)
            put(static_cast<uint64_t>(d), 4);
        put(modified.size(), 4);
        for (int64_t d : modified)
            put(static_cast<uint64_t>(d), 4);
        put(static_cast<uint64_t>(startDate), 4);
        put(static_cast<uint64_t>(endDate), 4);
        put(0x3006, 4);
        put(0x3009, 4);
        put(startOffset, 4);
        put(endOffset, 4);
        put(moved.size(), 2);
        for (const Moved& m : moved) {
            put(static_cast<uint64_t>(m.start), 4);
            put(static_cast<uint64_t>(m.end), 4);
            put(static_cast<uint64_t>(m.original), 4);
            put(m.subject ? 0x0011 : 0x0020, 2);  // subject and location, or busy status
            if (m.subject) {
                const std::string s(m.subject);
                put(s.size() + 1, 2);
                put(s.size(), 2);
                b.insert(b.end(), s.begin(), s.end());
                put(4, 2);
                put(3, 2);
                for (char c : std::string("Hal"))
                    b.push_back(static_cast<uint8_t>(c));
            } else {
                put(2, 4);
            }
        }
        put(0, 4);  // reserved block 1
        for (const Moved& m : moved) {
            put(4, 4);  // change highlight
            put(0, 4);
            put(0, 4);  // reserved block EE1
            if (!m.subject)
                continue;
            put(static_cast<uint64_t>(m.start), 4);
            put(static_cast<uint64_t>(m.end), 4);
            put(static_cast<uint64_t>(m.original), 4);
            const QString s = QString::fromUtf8(m.subject) + QStringLiteral(" \u00e9t\u00e9");
            put(static_cast<uint64_t>(s.size()), 2);
            for (QChar c : s)
                put(c.unicode(), 2);
            put(3, 2);
            for (char c : std::string("Hal"))
                put(static_cast<uint8_t>(c), 2);
            put(0, 4);  // reserved block EE2
        }
        put(0, 4);  // reserved block 2
        return b;
    }
};

// A zone rule as a series keeps it: biases in minutes (UTC = local + bias +
// the standard or daylight bias) and the two yearly changes as SYSTEMTIME
// fields (year 0: the nth weekday of the month, 5 the last).
struct ZoneDate {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0;
};
struct ZoneRule {
    int32_t bias = 0, standardBias = 0, daylightBias = 0;
    ZoneDate toStandard{}, toDaylight{};
};

// Central Europe: standard time UTC+1, summer time from the last Sunday of
// March at 02:00 to the last Sunday of October at 03:00.
inline constexpr ZoneRule kParis{-60, 0, -60, {0, 10, 0, 5, 3, 0}, {0, 3, 0, 5, 2, 0}};
// Eastern Australia: UTC+10, summer time from the first Sunday of October to
// the first Sunday of April.
inline constexpr ZoneRule kSydney{-600, 0, -60, {0, 4, 0, 1, 3, 0}, {0, 10, 0, 1, 2, 0}};
// UTC+9 all year.
inline constexpr ZoneRule kTokyo{-540, 0, 0, {}, {}};

namespace detail {
inline void Put(std::vector<uint8_t>& b, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutDate(std::vector<uint8_t>& b, const ZoneDate& d)
{
    for (uint16_t v : {d.year, d.month, d.dayOfWeek, d.day, d.hour, d.minute, uint16_t(0), uint16_t(0)})
        Put(b, v, 2);
}
inline void PutBiases(std::vector<uint8_t>& b, const ZoneRule& r)
{
    Put(b, static_cast<uint32_t>(r.bias), 4);
    Put(b, static_cast<uint32_t>(r.standardBias), 4);
    Put(b, static_cast<uint32_t>(r.daylightBias), 4);
}
}  // namespace detail

// The single rule of a series (48 bytes).
inline std::vector<uint8_t> ZoneStruct(const ZoneRule& r)
{
    std::vector<uint8_t> b;
    detail::PutBiases(b, r);
    detail::Put(b, r.toStandard.year, 2);
    detail::PutDate(b, r.toStandard);
    detail::Put(b, r.toDaylight.year, 2);
    detail::PutDate(b, r.toDaylight);
    return b;
}

// A zone definition: a key name and rules, each with its flags (2: the
// effective one) and the year it starts.
struct DefinedRule {
    uint16_t flags;
    uint16_t year;
    ZoneRule rule;
};
inline std::vector<uint8_t> ZoneDefinition(const std::vector<DefinedRule>& rules, const char* key = "Zone Key",
                                           uint8_t major = 2)
{
    using detail::Put;
    const std::string name(key);
    std::vector<uint8_t> b{major, 1};
    Put(b, 6 + 2 * name.size(), 2);  // flags, key length, key, rule count
    Put(b, 0x0002, 2);
    Put(b, name.size(), 2);
    for (char c : name)
        Put(b, static_cast<uint8_t>(c), 2);
    Put(b, rules.size(), 2);
    for (const DefinedRule& d : rules) {
        b.push_back(2);
        b.push_back(1);
        Put(b, 62, 2);
        Put(b, d.flags, 2);
        Put(b, d.year, 2);
        b.insert(b.end(), 14, 0);
        detail::PutBiases(b, d.rule);
        detail::PutDate(b, d.rule.toStandard);
        detail::PutDate(b, d.rule.toDaylight);
    }
    return b;
}

}  // namespace recurrence_blob
