// Table contexts: TCINFO, its column descriptions and the row matrix.
#include "table_context.h"

#include "byte_reader.h"
#include "pst_engine.h"

namespace {
constexpr uint8_t kHeapSig = 0xEC;
constexpr uint8_t kClientTableContext = 0x7C;
constexpr size_t kTcInfoBytes = 22;
constexpr size_t kColumnBytes = 8;
// What the values of one table may hold in memory together: a damaged table
// can name the same large subnode in every row.
constexpr qsizetype kMaxValueBytes = 64 << 20;

// Types whose value sits in the row itself; every other type keeps an HNID
// there (a heap allocation or a subnode).
bool IsFixedSizeCell(uint16_t type)
{
    switch (type) {
    case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006:
    case 0x0007: case 0x000A: case 0x000B: case 0x0014: case 0x0040:
        return true;
    default:
        return false;
    }
}

bool IsHid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

struct Heap {
    const uint8_t* data;
    size_t size;
    uint32_t ibHnpm;
    const CBlockSpans* spans;

    QByteArray Allocation(uint32_t hid) const
    {
        uint32_t s = 0, e = 0;
        if (!CPstEngine::ResolveHid(size, data, ibHnpm, hid, &s, &e, spans))
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(data + s), static_cast<qsizetype>(e - s));
    }
};

// A value kept in a subnode; empty when a block of it cannot be read, as a
// value with a piece missing would be wrong.
QByteArray Joined(const std::vector<QByteArray>& blocks)
{
    QByteArray all;
    for (const QByteArray& b : blocks) {
        if (b.isEmpty())
            return QByteArray();
        all.append(b);
    }
    return all;
}

// One cell into the row's property list; nothing when it does not exist or
// cannot be read.
void AddCell(const Heap& heap, const TcSubnodeBlocks& subnodes, const CTcColumn& col, const uint8_t* row,
             uint32_t rowSize, uint32_t cebStart, qsizetype* budget, CPropList* out)
{
    const uint32_t cebByte = cebStart + col.iBit / 8u;
    if (cebByte >= rowSize || !(row[cebByte] & (0x80u >> (col.iBit % 8))))
        return;
    if (static_cast<uint32_t>(col.ibData) + col.cbData > cebStart || col.cbData == 0)
        return;
    const ByteReader r(row, rowSize);
    if (IsFixedSizeCell(col.type)) {
        out->AppendValue(col.id, col.type, row + col.ibData, col.cbData);
        return;
    }
    if (col.cbData != 4)
        return;
    const uint32_t hnid = r.U32(col.ibData);
    if (hnid == 0)
        return;
    if (*budget <= 0)
        return;
    const QByteArray value = IsHid(hnid) ? heap.Allocation(hnid) : (subnodes ? Joined(subnodes(hnid)) : QByteArray());
    // A value that does not fit is charged too: every later row would read it
    // again only to drop it.
    const bool fits = !value.isEmpty() && value.size() <= *budget;
    *budget -= value.size();
    if (!fits)
        return;
    out->AppendValue(col.id, col.type, reinterpret_cast<const uint8_t*>(value.constData()),
                     static_cast<uint32_t>(value.size()));
}

}  // namespace

bool ParseTableContext(const uint8_t* data, size_t size, const CBlockSpans* spans, const TcSubnodeBlocks& subnodes,
                       size_t maxRows, CTableRows* out)
{
    out->columns.clear();
    out->rows.clear();
    const ByteReader r(data, size);
    if (size < 12 || r.U8(2) != kHeapSig || r.U8(3) != kClientTableContext)
        return false;
    const Heap heap{data, size, r.U16(0), spans};
    const QByteArray info = heap.Allocation(r.U32(4));
    const ByteReader t(reinterpret_cast<const uint8_t*>(info.constData()), static_cast<size_t>(info.size()));
    if (static_cast<size_t>(info.size()) < kTcInfoBytes || t.U8(0) != kClientTableContext)
        return false;
    const uint32_t cCols = t.U8(1);
    const uint32_t end4 = t.U16(2), end2 = t.U16(4), end1 = t.U16(6), rowSize = t.U16(8);
    // The groups of cells follow each other, and the existence bits follow them.
    if (!(end4 <= end2 && end2 <= end1 && end1 < rowSize) || rowSize - end1 < (cCols + 7) / 8)
        return false;
    if (!t.Has(kTcInfoBytes, kColumnBytes * cCols))
        return false;
    for (uint32_t i = 0; i < cCols; ++i) {
        const size_t at = kTcInfoBytes + kColumnBytes * i;
        const uint32_t tag = t.U32(at);
        out->columns.push_back({static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF), t.U16(at + 4),
                                t.U8(at + 6), t.U8(at + 7)});
    }

    // The row matrix: one heap allocation, or a subnode whose blocks each hold
    // whole rows (none in a block that could not be read).
    const uint32_t hnidRows = t.U32(14);
    std::vector<QByteArray> blocks;
    if (hnidRows != 0) {
        if (IsHid(hnidRows))
            blocks.push_back(heap.Allocation(hnidRows));
        else if (subnodes)
            blocks = subnodes(hnidRows);
    }
    qsizetype budget = kMaxValueBytes;
    for (const QByteArray& block : blocks) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(block.constData());
        const size_t rowsHere = static_cast<size_t>(block.size()) / rowSize;
        for (size_t i = 0; i < rowsHere && out->rows.size() < maxRows; ++i) {
            auto row = std::make_unique<CPropList>();
            for (const CTcColumn& col : out->columns)
                AddCell(heap, subnodes, col, bytes + i * rowSize, rowSize, end1, &budget, row.get());
            out->rows.push_back(std::move(row));
        }
    }
    return true;
}
