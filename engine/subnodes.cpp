// Subnode blocks (SLBLOCK, SIBLOCK) into a flat subnode list.
#include "byte_reader.h"
#include "pst_engine.h"

namespace {
constexpr uint8_t kBlockTypeSubnode = 0x02;
}

void CPstEngine::ReadSubnodes(uint64_t bid, CSubnodeList* list)
{
    if (bid == 0 || !list)
        return;
    std::vector<uint8_t> block;
    if (!ReadRawBlock(bid, block))
        return;
    ParseSubnodeBlock(block.data(), static_cast<uint32_t>(block.size()), list);
}

void CPstEngine::ParseSubnodeBlock(const uint8_t* block, uint32_t size, CSubnodeList* list)
{
    const bool ansi = m_bAnsi != 0;
    const uint32_t header = ansi ? 4 : 8;
    const ByteReader r(block, size);
    if (size <= header || r.U8(0) != kBlockTypeSubnode)
        return;
    const bool leaf = r.U8(1) == 0;
    const uint32_t cEnt = r.U16(2);
    const uint32_t entry = leaf ? (ansi ? 12 : 24) : (ansi ? 8 : 16);
    if (cEnt == 0 || header + static_cast<uint64_t>(cEnt) * entry > size)
        return;
    for (uint32_t i = 0; i < cEnt; ++i) {
        const size_t e = header + static_cast<size_t>(i) * entry;
        const uint64_t nid = r.U32(e);
        if (leaf) {
            list->Append(nid, r.Id(e + (ansi ? 4 : 8), ansi), r.Id(e + (ansi ? 8 : 16), ansi));
            continue;
        }
        // The format has one level of SIBLOCK: its children must be SLBLOCKs,
        // so a block naming itself or another SIBLOCK ends here.
        std::vector<uint8_t> child;
        if (!ReadRawBlock(r.Id(e + (ansi ? 4 : 8), ansi), child))
            continue;
        const ByteReader c(child.data(), child.size());
        if (c.U8(0) == kBlockTypeSubnode && c.U8(1) == 0)
            ParseSubnodeBlock(child.data(), static_cast<uint32_t>(child.size()), list);
    }
}
