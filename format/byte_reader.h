#pragma once
// Little-endian reads from file bytes. Every read is checked against the
// buffer's length; a read that would leave the buffer yields 0 and false.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(std::span<const uint8_t> bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

    size_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_data; }
    bool Has(size_t offset, size_t len) const { return offset <= m_size && len <= m_size - offset; }
    // The len bytes from offset; empty when they do not all lie in the buffer.
    std::span<const uint8_t> Bytes(size_t offset, size_t len) const
    {
        if (!Has(offset, len))
            return {};
        return {m_data + offset, len};
    }

    uint8_t U8(size_t offset) const { return Has(offset, 1) ? m_data[offset] : 0; }
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
    uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
    uint64_t U64(size_t offset) const { return Le(offset, 8); }
    // A 32-bit field in the ANSI layout or a 64-bit one in the Unicode layout,
    // always zero-extended.
    uint64_t Id(size_t offset, bool ansi) const { return ansi ? U32(offset) : U64(offset); }

private:
    uint64_t Le(size_t offset, size_t len) const
    {
        if (!Has(offset, len))
            return 0;
        uint64_t v = 0;
        // On a little-endian machine the bytes are the value: one load.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, m_data + offset, len);
            return v;
        }
        for (size_t i = 0; i < len; ++i)
            v |= static_cast<uint64_t>(m_data[offset + i]) << (8 * i);
        return v;
    }
    const uint8_t* m_data;
    size_t m_size;
};
