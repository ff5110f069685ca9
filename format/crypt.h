#pragma once
#include <cstdint>

// The block coding of the format, as the header's bCryptMethod names it.
inline constexpr uint8_t CRYPT_NONE = 0;
inline constexpr uint8_t CRYPT_PERMUTE = 1;
inline constexpr uint8_t CRYPT_CYCLIC = 2;

// The block coder: CRYPT_PERMUTE, or CRYPT_CYCLIC keyed by the low 32 bits of
// the block's BID. Returns 0, or -1 when data is null or the method is
// neither. Cyclic coding is its own inverse.
int CryptBlock(uint8_t* data, int size, uint32_t key, bool decode, int method);
