#pragma once
// The stored form of a multi-valued string or binary property: a count, each
// value's offset from the start, then the values one after the other (each
// runs to the next one's offset, the last to the end).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/byte_reader.h"

// The values of the stored form; false, with none, when the bytes hold no
// count or an offset points outside them, into the offsets or back before
// the value before it.
inline bool SplitOffsetValues(std::span<const uint8_t> stored, std::vector<std::span<const uint8_t>>* values)
{
    values->clear();
    const ByteReader r(stored);
    if (!r.Has(0, 4))
        return false;
    const size_t count = r.U32(0);
    if (count > (r.Size() - 4) / 4)
        return false;
    const size_t first = 4 + 4 * count;
    values->reserve(count);
    for (size_t k = 0; k < count; ++k) {
        const size_t start = r.U32(4 + 4 * k);
        const size_t end = k + 1 < count ? r.U32(8 + 4 * k) : r.Size();
        if (start < first || end < start || !r.Has(start, end - start)) {
            values->clear();
            return false;
        }
        values->push_back(r.Bytes(start, end - start));
    }
    return true;
}
