// Table contexts: TCINFO, its column descriptions and the row matrix.
#include "table_context.h"

#include "format/byte_reader.h"
#include "heap_reader.h"

namespace {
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
    case 0x0002:
    case 0x0003:
    case 0x0004:
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x000A:
    case 0x000B:
    case 0x0014:
    case 0x0040:
        return true;
    default:
        return false;
    }
}

bool IsHid(uint32_t hnid)
{
    return (hnid & 0x1F) == 0;
}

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
void AddCell(const HeapReader& heap, const TcSubnodeBlocks& subnodes, const CTcColumn& col,
             std::span<const uint8_t> row, uint32_t cebStart, qsizetype* budget, CPropList* out)
{
    const ByteReader r(row);
    const uint32_t cebByte = cebStart + col.iBit / 8u;
    if (!r.Has(cebByte, 1) || !(r.U8(cebByte) & (0x80u >> (col.iBit % 8))))
        return;
    if (static_cast<uint32_t>(col.ibData) + col.cbData > cebStart || col.cbData == 0)
        return;
    if (IsFixedSizeCell(col.type)) {
        const std::span<const uint8_t> cell = r.Bytes(col.ibData, col.cbData);
        out->AppendValue(col.id, col.type, cell.data(), static_cast<uint32_t>(cell.size()));
        return;
    }
    if (col.cbData != 4)
        return;
    const uint32_t hnid = r.U32(col.ibData);
    if (hnid == 0) {
        out->AppendEmpty(col.id, col.type);
        return;
    }
    if (*budget <= 0)
        return;
    // A heap value is read where it lies; a subnode value is joined first.
    QByteArray joined;
    std::span<const uint8_t> value;
    if (IsHid(hnid)) {
        value = heap.Allocation(hnid);
    } else if (subnodes) {
        joined = Joined(subnodes(hnid));
        value = {reinterpret_cast<const uint8_t*>(joined.constData()), static_cast<size_t>(joined.size())};
    }
    const auto valueSize = static_cast<qsizetype>(value.size());
    // A value that does not fit is charged too: every later row would read it
    // again only to drop it.
    const bool fits = valueSize != 0 && valueSize <= *budget;
    *budget -= valueSize;
    if (!fits)
        return;
    out->AppendValue(col.id, col.type, value.data(), static_cast<uint32_t>(value.size()));
}

}  // namespace

bool ParseTableContext(const uint8_t* data, size_t size, const CBlockSpans* spans, const TcSubnodeBlocks& subnodes,
                       size_t maxRows, CTableRows* out)
{
    out->columns.clear();
    out->rows.clear();
    const HeapReader heap(data, size, spans);
    if (size < 12 || heap.Signature() != HEAP_SIGNATURE || heap.ClientSignature() != CLIENT_SIG_TABLE_CONTEXT)
        return false;
    const ByteReader t(heap.Allocation(heap.UserRoot()));
    if (t.Size() < kTcInfoBytes || t.U8(0) != CLIENT_SIG_TABLE_CONTEXT)
        return false;
    const uint32_t cCols = t.U8(1);
    const uint32_t end4 = t.U16(2), end2 = t.U16(4), end1 = t.U16(6), rowSize = t.U16(8);
    // The groups of cells follow each other, and the existence bits follow them.
    if (!(end4 <= end2 && end2 <= end1 && end1 < rowSize) || rowSize - end1 < (cCols + 7) / 8)
        return false;
    if (!t.Has(kTcInfoBytes, kColumnBytes * cCols))
        return false;
    out->columns.reserve(cCols);
    for (uint32_t i = 0; i < cCols; ++i) {
        const size_t at = kTcInfoBytes + kColumnBytes * i;
        const uint32_t tag = t.U32(at);
        out->columns.push_back({static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF), t.U16(at + 4),
                                t.U8(at + 6), t.U8(at + 7)});
    }

    // The row matrix: one heap allocation, or a subnode whose blocks each hold
    // whole rows (none in a block that could not be read).
    const uint32_t hnidRows = t.U32(14);
    std::vector<QByteArray> subnodeBlocks;
    std::vector<std::span<const uint8_t>> blocks;
    if (hnidRows != 0) {
        if (IsHid(hnidRows)) {
            blocks.push_back(heap.Allocation(hnidRows));
        } else if (subnodes) {
            subnodeBlocks = subnodes(hnidRows);
            for (const QByteArray& block : subnodeBlocks)
                blocks.emplace_back(reinterpret_cast<const uint8_t*>(block.constData()),
                                    static_cast<size_t>(block.size()));
        }
    }
    qsizetype budget = kMaxValueBytes;
    for (const std::span<const uint8_t> block : blocks) {
        const ByteReader b(block);
        const size_t rowsHere = b.Size() / rowSize;
        for (size_t i = 0; i < rowsHere && out->rows.size() < maxRows; ++i) {
            auto row = std::make_unique<CPropList>();
            const std::span<const uint8_t> rowBytes = b.Bytes(i * rowSize, rowSize);
            for (const CTcColumn& col : out->columns)
                AddCell(heap, subnodes, col, rowBytes, end1, &budget, row.get());
            out->rows.push_back(std::move(row));
        }
    }
    return true;
}
