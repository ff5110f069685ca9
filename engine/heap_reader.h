#pragma once
// A heap-on-node: the data of one node (a single block, or the blocks of an
// XBLOCK joined, with the spans of those blocks) and its allocations by heap
// id. Property contexts and table contexts read their values through it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/byte_reader.h"
#include "pst_types.h"

class HeapReader {
public:
    // spans may be null for data of one block.
    HeapReader(const uint8_t* data, size_t size, const CBlockSpans* spans)
        : m_r(data, size), m_spans(spans), m_pageMapAt(m_r.U16(0))
    {}

    const ByteReader& Reader() const { return m_r; }
    uint32_t PageMapAt() const { return m_pageMapAt; }  // ibHnpm of the first block
    uint8_t Signature() const { return m_r.U8(2); }
    uint8_t ClientSignature() const { return m_r.U8(3); }
    uint32_t UserRoot() const { return m_r.U32(4); }  // hidUserRoot

    // Where an allocation lies in the data, [*start, *end). False (both 0)
    // when the id is no heap id, names no allocation, or its allocation is
    // empty or does not lie whole in its own block.
    bool Locate(uint32_t hid, uint32_t* start, uint32_t* end) const;
    // The bytes of an allocation; empty when Locate fails.
    std::span<const uint8_t> Allocation(uint32_t hid) const;

private:
    ByteReader m_r;
    const CBlockSpans* m_spans;
    uint32_t m_pageMapAt;
};
