// Blocks: fetching by BID, recognising and undoing the encoding, assembling
// the data of XBLOCKs and XXBLOCKs, and streaming subnode data to a file.
#include <algorithm>
#include <unordered_set>

#include "byte_reader.h"
#include "crypt.h"
#include "pst_engine.h"

namespace {
constexpr uint8_t kBlockTypeX = 0x01;
constexpr uint8_t kHeapSig = 0xEC;

// Client signatures a heap-on-node may carry.
bool IsKnownClientSig(uint8_t sig)
{
    switch (sig) {
    case 0x6C: case 0x7C: case 0x8C: case 0x9C: case 0xA5:
    case 0xAC: case 0xB5: case 0xBC: case 0xCC:
        return true;
    default:
        return false;
    }
}

uint32_t CyclicKey(uint64_t bid) { return static_cast<uint32_t>(bid & ~uint64_t{1}); }

// The child BIDs of an XBLOCK/XXBLOCK whose shape checks out, else empty.
std::vector<uint64_t> InternalChildren(const std::vector<uint8_t>& raw, bool ansi, int* level)
{
    std::vector<uint64_t> children;
    const ByteReader r(raw.data(), raw.size());
    if (raw.size() <= 8 || r.U8(0) != kBlockTypeX)
        return children;
    *level = r.U8(1);
    const uint16_t cEnt = r.U16(2);
    if ((*level != 1 && *level != 2) || cEnt == 0)
        return children;
    const size_t width = ansi ? 4 : 8;
    for (size_t i = 0; i < cEnt && r.Has(8 + width * i, width); ++i)
        children.push_back(r.Id(8 + width * i, ansi));
    return children;
}
}  // namespace

bool CPstEngine::IsHeapBlock(const uint8_t* data, size_t size) const
{
    if (size < 12)
        return false;
    const ByteReader r(data, size);
    return r.U8(2) == kHeapSig && IsKnownClientSig(r.U8(3)) && r.U16(0) < size;
}

void CPstEngine::DecodeWith(uint32_t method, uint8_t* data, size_t size, uint64_t bid) const
{
    if (method == 1 || method == 2)
        CryptBlock(data, static_cast<int>(size), CyclicKey(bid), true, static_cast<int>(method));
}

bool CPstEngine::ReadBlockAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out)
{
    if (size > MAX_BLOCK_BYTES || offset >= FileSize())
        return false;
    out.assign(static_cast<size_t>(size), 0);
    m_file.m_file.ReadAt(offset, out.data(), out.size());
    return true;
}

bool CPstEngine::ReadRawBlock(uint64_t bid, std::vector<uint8_t>& out)
{
    uint64_t offset = 0, size = 0;
    if (!LookupBlock(m_ibBbtRoot, bid, &offset, &size))
        return false;
    return ReadBlockAt(offset, size, out);
}

void CPstEngine::ReadBlock(std::vector<uint8_t>& data, uint64_t bid, CBlockSpans* spans)
{
    if (data.size() < 3)
        return;
    // Internal blocks are never encoded: an XBLOCK is recognised by its BID and
    // shape before any decoding is tried, so a chance match of the heap
    // signature cannot mistake it for data.
    if (bid & BID_INTERNAL_BIT) {
        int level = 0;
        if (!InternalChildren(data, m_bAnsi != 0, &level).empty()) {
            std::vector<uint8_t> assembled;
            if (AssembleInternal(data, bid, assembled, spans))
                data.swap(assembled);
            return;
        }
    }
    if (IsHeapBlock(data.data(), data.size())) {
        m_nCryptMethod = 0;
        return;
    }
    for (uint32_t method : {1u, 2u}) {
        std::vector<uint8_t> copy = data;
        DecodeWith(method, copy.data(), copy.size(), bid);
        if (IsHeapBlock(copy.data(), copy.size())) {
            data.swap(copy);
            m_nCryptMethod = method;
            return;
        }
    }
    // A damaged BID may have lost its internal bit: the shape still tells.
    if (!(bid & BID_INTERNAL_BIT)) {
        std::vector<uint8_t> assembled;
        if (AssembleInternal(data, bid, assembled, spans))
            data.swap(assembled);
    }
}

// Joins the data blocks of an XBLOCK (or of the XBLOCKs of an XXBLOCK), each
// decoded with its own BID as the cyclic key. The encoding is recognised on
// the first block, which carries the heap header. False (out untouched) when
// the block is not an XBLOCK or the data would exceed 64 KB.
bool CPstEngine::AssembleInternal(const std::vector<uint8_t>& raw, uint64_t bid, std::vector<uint8_t>& out,
                                  CBlockSpans* spans)
{
    const bool ansi = m_bAnsi != 0;
    int level = 0;
    const std::vector<uint64_t> top = InternalChildren(raw, ansi, &level);
    if (top.empty())
        return false;

    // The data blocks in order; an unreadable XBLOCK under an XXBLOCK keeps
    // one empty place.
    std::vector<uint64_t> dataBids;
    if (level == 1) {
        dataBids = top;
    } else {
        std::unordered_set<uint64_t> seen{bid & ~uint64_t{1}};
        for (uint64_t child : top) {
            std::vector<uint8_t> xraw;
            int childLevel = 0;
            std::vector<uint64_t> grand;
            if (seen.insert(child & ~uint64_t{1}).second && ReadRawBlock(child, xraw))
                grand = InternalChildren(xraw, ansi, &childLevel);
            if (childLevel != 1 || grand.empty()) {
                dataBids.push_back(0);
                continue;
            }
            dataBids.insert(dataBids.end(), grand.begin(), grand.end());
            if (dataBids.size() > MAX_BLOCK_BYTES)
                return false;
        }
    }

    std::vector<uint8_t> result;
    CBlockSpans local;
    uint32_t method = m_nCryptMethod;
    bool first = true;
    for (uint64_t child : dataBids) {
        std::vector<uint8_t> block;
        const bool readable = child != 0 && !(child & BID_INTERNAL_BIT) && ReadRawBlock(child, block);
        if (!readable) {
            local.Append(static_cast<uint32_t>(result.size()), 0);
            first = false;
            continue;
        }
        if (first) {
            // Recognise the encoding on the block that holds the heap header.
            if (IsHeapBlock(block.data(), block.size())) {
                method = 0;
            } else {
                for (uint32_t m : {1u, 2u}) {
                    std::vector<uint8_t> copy = block;
                    DecodeWith(m, copy.data(), copy.size(), child);
                    if (IsHeapBlock(copy.data(), copy.size())) {
                        method = m;
                        break;
                    }
                }
            }
            first = false;
        }
        DecodeWith(method, block.data(), block.size(), child);
        if (result.size() + block.size() > MAX_BLOCK_BYTES)
            return false;
        local.Append(static_cast<uint32_t>(result.size()), static_cast<uint32_t>(block.size()));
        result.insert(result.end(), block.begin(), block.end());
    }
    if (result.empty())
        return false;
    m_nCryptMethod = method;
    out.swap(result);
    if (spans) {
        spans->positions.insert(spans->positions.end(), local.positions.begin(), local.positions.end());
        spans->sizes.insert(spans->sizes.end(), local.sizes.begin(), local.sizes.end());
    }
    return true;
}

// Output of one subnode is capped: by its XBLOCK's lcbTotal where that is
// plausible, else by the size of the source file. A block already written in
// this call is not written again.
struct CPstEngine::WriteState {
    uint64_t written = 0;
    uint64_t cap = 0;
    std::unordered_set<uint64_t> seen;
};

uint64_t CPstEngine::WriteSubnodeData(uint64_t nid, const CSubnodeList* subnodes, QIODevice* output, uint64_t* subBid)
{
    if (!subnodes || !output || (nid >> 32) != 0)
        return 0;
    size_t index = subnodes->Count();
    for (size_t i = 0; i < subnodes->Count(); ++i) {
        if (subnodes->nids[i] == nid) {
            index = i;
            break;
        }
    }
    if (index == subnodes->Count())
        return 0;
    if (subBid)
        *subBid = subnodes->subnodeBids[index] & ~uint64_t{1};
    const uint64_t dataBid = subnodes->dataBids[index] & ~uint64_t{1};
    WriteState state;
    state.cap = std::min(FileSize(), m_itemWriteBudget);
    if (dataBid & BID_INTERNAL_BIT)
        AppendInternalBlock(dataBid, output, state, 0);
    else
        AppendDataBlock(dataBid, output, state);
    m_itemWriteBudget -= std::min(m_itemWriteBudget, state.written);
    return state.written;
}

void CPstEngine::AppendInternalBlock(uint64_t bid, QIODevice* output)
{
    WriteState state;
    state.cap = FileSize();
    AppendInternalBlock(bid, output, state, 0);
}

void CPstEngine::AppendDataBlock(uint64_t bid, QIODevice* output)
{
    WriteState state;
    state.cap = FileSize();
    AppendDataBlock(bid, output, state);
}

void CPstEngine::AppendInternalBlock(uint64_t bid, QIODevice* output, WriteState& state, int depth)
{
    if (depth > 1 || !state.seen.insert(bid & ~uint64_t{1}).second)
        return;
    std::vector<uint8_t> block;
    if (!ReadRawBlock(bid, block))
        return;
    const ByteReader r(block.data(), block.size());
    if (r.U8(0) != kBlockTypeX) {
        // Not an XBLOCK after all: the block is data.
        DecodeWith(m_nCryptMethod, block.data(), block.size(), bid);
        const uint64_t take = std::min<uint64_t>(block.size(), state.cap - std::min(state.cap, state.written));
        state.written += static_cast<uint64_t>(std::max<qint64>(0, output->write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(take))));
        return;
    }
    const int level = r.U8(1);
    const uint16_t cEnt = r.U16(2);
    if (depth == 0) {
        const uint32_t lcbTotal = r.U32(4);
        if (lcbTotal != 0 && lcbTotal < state.cap)
            state.cap = lcbTotal;
    }
    const bool ansi = m_bAnsi != 0;
    const size_t width = ansi ? 4 : 8;
    for (size_t i = 0; i < cEnt && r.Has(8 + width * i, width); ++i) {
        if (state.written >= state.cap)
            return;
        const uint64_t child = r.Id(8 + width * i, ansi);
        if (level == 1)
            AppendDataBlock(child, output, state);
        else if (level == 2)
            AppendInternalBlock(child, output, state, depth + 1);
    }
}

void CPstEngine::AppendDataBlock(uint64_t bid, QIODevice* output, WriteState& state)
{
    bid &= ~uint64_t{1};
    if (state.written >= state.cap || !state.seen.insert(bid).second)
        return;
    std::vector<uint8_t> block;
    if (!ReadRawBlock(bid, block))
        return;
    DecodeWith(m_nCryptMethod, block.data(), block.size(), bid);
    const uint64_t take = std::min<uint64_t>(block.size(), state.cap - state.written);
    const qint64 n = output->write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(take));
    if (n > 0)
        state.written += static_cast<uint64_t>(n);
}
