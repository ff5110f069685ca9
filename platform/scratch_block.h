#pragma once
#include <cstddef>

// The 64 KB buffers through which files are written and read piece by piece.
// Opening an item writes and reads several files, each with such a buffer;
// allocated anew each time, they move the top of the heap up and down (a
// system call each way). A few freed blocks are kept per thread for the next
// file instead. Bytes are not zeroed.
class ScratchBlock {
public:
    static constexpr size_t kBytes = size_t(64) << 10;

    ScratchBlock();
    ~ScratchBlock();
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;

    char* data() const { return m_block; }

    // The same for code that holds a block by pointer (a C object's field).
    static char* Take();
    static void Give(char* block);

private:
    char* m_block;
};
