// Heap ids into allocations of a heap-on-node.
#include "heap_reader.h"

bool HeapReader::Locate(uint32_t hid, uint32_t* start, uint32_t* end) const
{
    *start = 0;
    *end = 0;
    // A HID's type bits are zero; anything else is not a heap allocation.
    if ((hid & 0x1F) != 0)
        return false;
    const uint32_t index = (hid >> 4) & 0xFFF;
    if (index == 0)
        return false;
    // The block of the heap that holds the allocation, each with its own page map.
    const uint32_t block = hid >> 16;
    const uint64_t size = m_r.Size();
    uint64_t base = 0, limit = size, pageMap = m_pageMapAt;
    if (block > 0) {
        if (!m_spans || block >= m_spans->Count() || m_spans->sizes[block] == 0)
            return false;
        base = m_spans->positions[block];
        limit = base + m_spans->sizes[block];
        if (limit > size || !m_r.Has(base, 2))
            return false;
        pageMap = m_r.U16(base);
    }
    const uint64_t at = base + pageMap + index + 2;
    if (!m_r.Has(at, 4) || at + 4 > limit)
        return false;
    const uint64_t s = base + m_r.U16(at);
    const uint64_t e = base + m_r.U16(at + 2);
    if (e <= s || e > limit)
        return false;
    *start = static_cast<uint32_t>(s);
    *end = static_cast<uint32_t>(e);
    return true;
}

std::span<const uint8_t> HeapReader::Allocation(uint32_t hid) const
{
    uint32_t start = 0, end = 0;
    if (!Locate(hid, &start, &end))
        return {};
    return m_r.Bytes(start, end - start);
}
