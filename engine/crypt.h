#pragma once
#include <cstdint>

// The block coder of the PST format: method 1 (permute) and method 2 (cyclic,
// keyed by the low 32 bits of the block's BID). Returns 0, or -1 when data is
// null or the method is neither 1 nor 2. Cyclic coding is its own inverse.
int CryptBlock(uint8_t* data, int size, uint32_t key, bool decode, int method);
