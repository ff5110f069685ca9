#pragma once
// Property types as property contexts, table contexts and MSG files store
// them, and the 32-bit tags made of a property id and a type.
#include <cstdint>

inline constexpr uint16_t PT_SHORT = 0x0002;
inline constexpr uint16_t PT_LONG = 0x0003;
inline constexpr uint16_t PT_FLOAT = 0x0004;
inline constexpr uint16_t PT_DOUBLE = 0x0005;
inline constexpr uint16_t PT_CURRENCY = 0x0006;
inline constexpr uint16_t PT_APPTIME = 0x0007;
inline constexpr uint16_t PT_ERROR = 0x000A;
inline constexpr uint16_t PT_BOOLEAN = 0x000B;
inline constexpr uint16_t PT_OBJECT = 0x000D;
inline constexpr uint16_t PT_LONGLONG = 0x0014;
inline constexpr uint16_t PT_STRING8 = 0x001E;
inline constexpr uint16_t PT_UNICODE = 0x001F;
inline constexpr uint16_t PT_SYSTIME = 0x0040;
inline constexpr uint16_t PT_CLSID = 0x0048;
inline constexpr uint16_t PT_BINARY = 0x0102;
// Multi-valued types: the single type with this bit set.
inline constexpr uint16_t MV_FLAG = 0x1000;
inline constexpr uint16_t PT_MV_LONG = MV_FLAG | PT_LONG;
inline constexpr uint16_t PT_MV_STRING8 = MV_FLAG | PT_STRING8;
inline constexpr uint16_t PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
inline constexpr uint16_t PT_MV_BINARY = MV_FLAG | PT_BINARY;

inline constexpr uint32_t Tag(uint16_t id, uint16_t type)
{
    return (static_cast<uint32_t>(id) << 16) | type;
}
inline constexpr uint16_t TagId(uint32_t tag)
{
    return static_cast<uint16_t>(tag >> 16);
}
inline constexpr uint16_t TagType(uint32_t tag)
{
    return static_cast<uint16_t>(tag);
}
