// Subnode blocks (SLBLOCK, SIBLOCK) into a flat subnode list.
#include <unordered_set>

#include "byte_reader.h"
#include "pst_engine.h"

namespace {
constexpr uint8_t kBlockTypeSubnode = 0x02;

// The entry count of a subnode block whose header and entries fit its size; 0
// when they do not.
uint32_t CheckedEntryCount(const ByteReader& r, bool ansi)
{
    const uint32_t header = ansi ? 4 : 8;
    if (r.Size() <= header || r.U8(0) != kBlockTypeSubnode)
        return 0;
    const bool leaf = r.U8(1) == 0;
    const uint32_t cEnt = r.U16(2);
    const uint32_t entry = leaf ? (ansi ? 12 : 24) : (ansi ? 8 : 16);
    return header + static_cast<uint64_t>(cEnt) * entry > r.Size() ? 0 : cEnt;
}

// A node's subnode NIDs are unique: an entry repeating one that is listed
// already is damage, and would have every subnode read (and written) again.
void AppendLeafEntries(const ByteReader& r, uint32_t cEnt, bool ansi, CSubnodeList* list,
                       std::unordered_set<uint64_t>& nids)
{
    const size_t header = ansi ? 4 : 8;
    const size_t entry = ansi ? 12 : 24;
    for (uint32_t i = 0; i < cEnt; ++i) {
        const size_t e = header + i * entry;
        const uint64_t nid = r.U32(e);
        if (nids.insert(nid).second)
            list->Append(nid, r.Id(e + (ansi ? 4 : 8), ansi), r.Id(e + (ansi ? 8 : 16), ansi));
    }
}
}  // namespace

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
    const ByteReader r(block, size);
    const uint32_t cEnt = CheckedEntryCount(r, ansi);
    if (cEnt == 0)
        return;
    std::unordered_set<uint64_t> nids(list->nids.begin(), list->nids.end());
    if (r.U8(1) == 0) {
        AppendLeafEntries(r, cEnt, ansi, list, nids);
        return;
    }
    // The format has one level of SIBLOCK: its children must be SLBLOCKs, so
    // a block naming itself or another SIBLOCK ends here. Each SLBLOCK counts
    // once, however often a damaged SIBLOCK names it.
    std::unordered_set<uint64_t> children;
    const size_t header = ansi ? 4 : 8;
    const size_t entry = ansi ? 8 : 16;
    for (uint32_t i = 0; i < cEnt; ++i) {
        const uint64_t childBid = r.Id(header + i * entry + (ansi ? 4 : 8), ansi);
        if (!children.insert(childBid & ~uint64_t{1}).second)
            continue;
        std::vector<uint8_t> child;
        if (!ReadRawBlock(childBid, child))
            continue;
        const ByteReader c(child.data(), child.size());
        const uint32_t childEntries = CheckedEntryCount(c, ansi);
        if (childEntries != 0 && c.U8(1) == 0)
            AppendLeafEntries(c, childEntries, ansi, list, nids);
    }
}
