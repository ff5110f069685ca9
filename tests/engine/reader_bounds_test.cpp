// The bounds every read of file bytes relies on: the byte reader's range
// check and slices, and the heap's allocation lookup.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "engine/heap_reader.h"
#include "format/byte_reader.h"

namespace {

TEST(ByteReader, RangeCheckCountsTheLength)
{
    const std::array<uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    const ByteReader r(bytes.data(), bytes.size());
    struct Case {
        size_t offset, len;
        bool inside;
    };
    const Case cases[] = {
        {0, 8, true},
        {0, 9, false},
        {4, 4, true},
        {5, 4, false},
        {7, 1, true},
        {7, 2, false},
        {8, 0, true},
        {8, 1, false},
        {9, 0, false},
        {1, std::numeric_limits<size_t>::max(), false},
        {std::numeric_limits<size_t>::max(), 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.Has(c.offset, c.len), c.inside) << c.offset << " + " << c.len;
        // A slice is handed out whole or not at all.
        const std::span<const uint8_t> slice = r.Bytes(c.offset, c.len);
        EXPECT_EQ(slice.size(), c.inside ? c.len : 0) << c.offset << " + " << c.len;
        if (c.inside && c.len != 0) {
            EXPECT_EQ(slice.data(), bytes.data() + c.offset);
        }
    }
    // A read that runs past the end yields 0, never the bytes it could reach.
    EXPECT_EQ(r.U32(4), 0x08070605u);
    EXPECT_EQ(r.U32(5), 0u);
    EXPECT_EQ(r.U16(7), 0u);
    EXPECT_EQ(r.U64(1), 0u);
    EXPECT_EQ(r.U8(8), 0u);
    // A reader over the first bytes of a longer buffer stops at its own end.
    const ByteReader head(bytes.data(), 3);
    EXPECT_EQ(head.U16(1), 0x0302u);
    EXPECT_EQ(head.U32(0), 0u);
}

// A heap block of 64 bytes whose page map sits at 40: allocations 1 to 4 as
// given, each [start, end).
std::array<uint8_t, 64> Heap(const std::array<uint16_t, 5>& bounds)
{
    std::array<uint8_t, 64> h{};
    h[0] = 40;
    h[2] = HEAP_SIGNATURE;
    h[3] = CLIENT_SIG_PROPERTY_CONTEXT;
    h[40] = 4;  // allocations
    for (size_t i = 0; i < bounds.size(); ++i) {
        h[44 + 2 * i] = static_cast<uint8_t>(bounds[i]);
        h[45 + 2 * i] = static_cast<uint8_t>(bounds[i] >> 8);
    }
    return h;
}

TEST(HeapAllocation, OnlyNonEmptyAllocationsInsideTheBlockResolve)
{
    struct Case {
        std::array<uint16_t, 5> bounds;
        uint32_t hid;
        bool found;
        uint32_t start, end;
    };
    const Case cases[] = {
        {{12, 20, 24, 30, 40}, 0x20, true, 12, 20}, {{12, 20, 24, 30, 40}, 0x80, true, 30, 40},
        {{12, 20, 20, 30, 40}, 0x40, false, 0, 0},   // empty: start == end
        {{12, 20, 18, 30, 40}, 0x40, false, 0, 0},   // ends before it starts
        {{12, 20, 24, 30, 70}, 0x80, false, 0, 0},   // ends past the block
        {{12, 20, 24, 30, 40}, 0x00, false, 0, 0},   // index 0 is no allocation
        {{12, 20, 24, 30, 40}, 0x21, false, 0, 0},   // type bits set: a NID
        {{12, 20, 24, 30, 40}, 0x220, false, 0, 0},  // past the page map
    };
    for (const Case& c : cases) {
        const auto bytes = Heap(c.bounds);
        const HeapReader heap(bytes.data(), bytes.size(), nullptr);
        uint32_t start = 99, end = 99;
        EXPECT_EQ(heap.Locate(c.hid, &start, &end), c.found) << std::hex << c.hid << " " << c.bounds[2];
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(heap.Allocation(c.hid).size(), c.end - c.start);
    }
}

}  // namespace
