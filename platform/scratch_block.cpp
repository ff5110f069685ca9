#include "scratch_block.h"

#include <vector>

namespace {

// A file in the making holds one block, a document being written over its
// attachments' files a few more.
constexpr size_t kKeptBlocks = 4;

struct FreeBlocks {
    std::vector<char*> blocks;
    FreeBlocks() { blocks.reserve(kKeptBlocks); }
    ~FreeBlocks()
    {
        for (char* block : blocks)
            delete[] block;
    }
};

thread_local FreeBlocks t_free;

}  // namespace

char* ScratchBlock::Take()
{
    if (t_free.blocks.empty())
        return new char[kBytes];
    char* block = t_free.blocks.back();
    t_free.blocks.pop_back();
    return block;
}

void ScratchBlock::Give(char* block)
{
    if (!block)
        return;
    if (t_free.blocks.size() < kKeptBlocks) {
        t_free.blocks.push_back(block);
        return;
    }
    delete[] block;
}

ScratchBlock::ScratchBlock() : m_block(Take())
{}

ScratchBlock::~ScratchBlock()
{
    Give(m_block);
}
