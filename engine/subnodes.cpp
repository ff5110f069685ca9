// Subnode blocks (SLBLOCK, SIBLOCK) into a flat subnode list.
#include <unordered_set>

#include "format/byte_reader.h"
#include "format/pst_layout.h"
#include "pst_engine.h"

namespace {
// The entry count of a subnode block whose header and entries fit its size; 0
// when they do not.
uint32_t CheckedEntryCount(const ByteReader& r, const PstLayout& layout)
{
    const size_t header = layout.subnodeHeaderBytes;
    const BlockHeader h = PstLayout::Header(r);
    if (r.Size() <= header || h.btype != BTYPE_SUBNODE)
        return 0;
    const size_t entry = h.level == 0 ? layout.slEntryBytes : layout.siEntryBytes;
    return header + static_cast<uint64_t>(h.cEnt) * entry > r.Size() ? 0 : h.cEnt;
}

// A node's subnode NIDs are unique: an entry repeating one that is listed
// already is damage, and would have every subnode read (and written) again.
void AppendLeafEntries(const ByteReader& r, uint32_t cEnt, const PstLayout& layout, CSubnodeList* list,
                       std::unordered_set<uint64_t>& nids)
{
    for (uint32_t i = 0; i < cEnt; ++i) {
        const SlEntry e = layout.Sl(r, i);
        if (nids.insert(e.nid).second)
            list->Append(e.nid, e.dataBid, e.subBid);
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
    const PstLayout& layout = Layout();
    const ByteReader r(block, size);
    const uint32_t cEnt = CheckedEntryCount(r, layout);
    if (cEnt == 0)
        return;
    std::unordered_set<uint64_t> nids(list->nids.begin(), list->nids.end());
    if (PstLayout::Header(r).level == 0) {
        AppendLeafEntries(r, cEnt, layout, list, nids);
        return;
    }
    // The format has one level of SIBLOCK: its children must be SLBLOCKs, so
    // a block naming itself or another SIBLOCK ends here. Each SLBLOCK counts
    // once, however often a damaged SIBLOCK names it.
    std::unordered_set<uint64_t> children;
    for (uint32_t i = 0; i < cEnt; ++i) {
        const uint64_t childBid = layout.Si(r, i).slBid;
        if (!children.insert(childBid & ~uint64_t{1}).second)
            continue;
        std::vector<uint8_t> child;
        if (!ReadRawBlock(childBid, child))
            continue;
        const ByteReader c(child.data(), child.size());
        const uint32_t childEntries = CheckedEntryCount(c, layout);
        if (childEntries != 0 && PstLayout::Header(c).level == 0)
            AppendLeafEntries(c, childEntries, layout, list, nids);
    }
}
