// Heap-on-node and property contexts: node data into a property list.
#include <unordered_set>

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "heap_reader.h"
#include "platform/guid.h"
#include "platform/new_file.h"
#include "pst_engine.h"

namespace {
constexpr int kMaxIndexLevels = 8;
// Transport headers of a listed row; real ones are a few KB.
constexpr uint64_t kMaxListHeaderBytes = 1u << 20;
// The bytes of a context's spill files are kept in memory beside the files,
// so that bodies and attachments are not read back: each value up to the
// second bound (a larger one is read from its file, as large buffers made
// anew for every item cost more than the reading), all of them up to the
// first.
constexpr qsizetype kMaxKeptSpillBytes = qsizetype(16) << 20;
constexpr qsizetype kMaxKeptSpillValue = qsizetype(64) << 10;

bool IsInlineType(uint16_t type)
{
    return type <= 0x0004 || type == 0x000A || type == 0x000B;
}
}  // namespace

void CPstEngine::LoadPropertyContext(uint64_t bid, CPropList* out, const CSubnodeList* subnodes, CBlockSpans* spans)
{
    std::vector<uint8_t> data;
    if (!ReadRawBlock(bid, data))
        return;
    ReadBlock(data, bid, spans);
    ParsePropertyContext(data.data(), data.size(), out, subnodes, spans, false);
}

void CPstEngine::ParsePropertyContext(const uint8_t* data, uint64_t size, CPropList* out, const CSubnodeList* subnodes,
                                      const CBlockSpans* spans, bool listMode, uint16_t listSubnodeId)
{
    const HeapReader heap(data, static_cast<size_t>(size), spans);
    const ByteReader& r = heap.Reader();
    if (size < 16 || heap.Signature() != HEAP_SIGNATURE)
        return;
    const uint32_t ibHnpm = heap.PageMapAt();
    if (ibHnpm + 4u > size)
        return;
    const uint32_t cAlloc = r.U16(ibHnpm);
    if (ibHnpm + 2ull * cAlloc + 6 > size)
        return;

    // The page map: allocation offsets that lie before the map itself.
    std::vector<uint32_t> offsets;
    offsets.reserve(cAlloc + 1);
    for (uint32_t i = 0; i <= cAlloc; ++i) {
        const uint32_t off = r.U16(ibHnpm + 4 + 2 * i);
        if (off <= ibHnpm)
            offsets.push_back(off);
    }
    if (heap.ClientSignature() != CLIENT_SIG_PROPERTY_CONTEXT || offsets.size() < 3)
        return;

    const uint32_t h = offsets[0];
    if (h + 8ull >= size || h + 8 >= ibHnpm)
        return;
    if (r.U8(h) != CLIENT_SIG_BTREE_ON_HEAP || r.U8(h + 1) != 2 || r.U8(h + 2) != 6)
        return;
    const int idxLevels = r.U8(h + 3);
    const uint32_t hidRoot = r.U32(h + 4);

    // Descend the index levels (2-byte key, 4-byte HID) down to the leaf
    // allocations, in key order.
    std::vector<std::pair<uint32_t, uint32_t>> level;  // allocations: start, end
    uint32_t s, e;
    if (!heap.Locate(hidRoot, &s, &e))
        return;
    level.emplace_back(s, e);
    if (idxLevels > kMaxIndexLevels)
        return;
    // Only an index of several levels needs the set (it allocates).
    std::unordered_set<uint32_t> seenHids;
    if (idxLevels > 0)
        seenHids.insert(hidRoot);
    for (int depth = 0; depth < idxLevels; ++depth) {
        std::vector<std::pair<uint32_t, uint32_t>> next;
        for (const auto& [as, ae] : level) {
            for (uint32_t p = as; p + 6 <= ae; p += 6) {
                const uint32_t hid = r.U32(p + 2);
                if (!seenHids.insert(hid).second)
                    continue;
                if (heap.Locate(hid, &s, &e))
                    next.emplace_back(s, e);
            }
        }
        level.swap(next);
    }

    qsizetype keepRoom = kMaxKeptSpillBytes;
    for (const auto& [as, ae] : level) {
        for (uint32_t p = as; p + 8 <= ae; p += 8) {
            const uint16_t id = r.U16(p);
            const uint16_t type = r.U16(p + 2);
            const uint32_t hnid = r.U32(p + 4);
            if (IsInlineType(type)) {
                const std::span<const uint8_t> value = r.Bytes(p + 4, 4);
                out->AppendValue(id, type, value.data(), static_cast<uint32_t>(value.size()));
                continue;
            }
            if (hnid == 0) {
                out->AppendEmpty(id, type);
                continue;
            }
            if ((hnid & 0xF) == 0xF) {
                // The value lives in a subnode. Listing rows take only the
                // transport headers (and the one property the caller names,
                // an appointment's recurrence), and keep them in memory: a
                // folder listing writes no file per row.
                if (listMode) {
                    if ((id != PR_TRANSPORT_HEADERS && (listSubnodeId == 0 || id != listSubnodeId)) || !subnodes)
                        continue;
                    const QByteArray bytes = ReadSubnodeBytes(hnid, subnodes, kMaxListHeaderBytes, nullptr);
                    if (!bytes.isEmpty())
                        out->AppendValue(id, type, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         static_cast<uint32_t>(bytes.size()));
                    continue;
                }
                const QString folder = m_tempFolder.GetPath();
                if (folder.isEmpty())
                    continue;
                const QString path = folder + NewGuidText() + QStringLiteral(".Bin");
                // A value that could not be written whole is not kept cut
                // short: the writer removes it and the item's watch has the
                // error, so the item fails rather than losing part of a body.
                // A small value is held in memory and its file made only for
                // whoever needs the file itself.
                const SpilledValue value =
                    SpillSubnodeData(hnid, subnodes, path, std::min(keepRoom, kMaxKeptSpillValue));
                if (value.failed)
                    continue;
                if (value.size > 0) {
                    keepRoom -= value.bytes.size();
                    out->Append(id, type, path, value.bytes, value.inFile);
                    continue;
                }
                if (value.inFile)
                    RemoveNewFile(path);
                // An attached message is still found by the reference.
                if (id == PR_ATTACH_DATA)
                    out->AppendUnreadSubnode(id, type, hnid);
                continue;
            }
            const std::span<const uint8_t> value = heap.Allocation(hnid);
            if (!value.empty())
                out->AppendValue(id, type, value.data(), static_cast<uint32_t>(value.size()));
            else if (heap.Locate(hnid, &s, &e) && s == e)
                out->AppendEmpty(id, type);
        }
    }
}
