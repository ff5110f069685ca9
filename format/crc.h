#pragma once
// The CRC of the file format, which compressed RTF and the MSG name hashes
// share: the reflected polynomial 0xEDB88320, started at the given value
// (0 for a new sum) and not inverted at the end, which is not the common
// CRC-32.
#include <cstddef>
#include <cstdint>

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
