/*
 * Builds the byte images of the lists-tables-properties layer for test files: typed property
 * values, a heap spread over blocks, B-trees kept in that heap, and property and table contexts
 * built on both. HeapBuilder hands out HIDs as allocations are made and lays out the page maps
 * only in Finish, so callers can patch an allocation through At until then. BuildBth and both
 * context builders allocate a header first, then its contents, and fill the header in last. Values
 * too large for the heap become subnodes of the returned NodeImage.
 */
#include "tests/support/pst_ltp.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

#include "companion/pst/pst_ltp.h"

namespace pstfix {

// ---------------------------------------------------------------- values

namespace {

// Stores the low width bytes of v little-endian; e.g. Int16 of -2 passes 0xFFFE with width 2 and
// yields the bytes FE FF.
PropValue Make(uint16_t id, uint16_t type, uint64_t v, int width)
{
    PropValue p;
    p.id = id;
    p.type = type;
    Append(p.data, v, width);
    return p;
}

// Each QChar's UTF-16 code unit is written as two bytes, so surrogate pairs pass through as two
// units, and no terminator is added.
Bytes Utf16(const QString& text)
{
    Bytes b;
    for (QChar c : text)
        Append(b, c.unicode(), 2);
    return b;
}

Bytes FromQt(const QByteArray& a)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(a.constData());
    return Bytes(p, p + a.size());
}

// Multi-valued variable-size values: count, one offset per value, values.
Bytes MvVariable(const std::vector<Bytes>& values)
{
    Bytes b;
    Append(b, values.size(), 4);
    // Offsets count from the start of the value: two strings of 4 and 6 bytes give count 2,
    // offsets 12 and 16, then the 10 string bytes.
    uint32_t at = static_cast<uint32_t>(4 + 4 * values.size());
    for (const Bytes& v : values) {
        Append(b, at, 4);
        at += static_cast<uint32_t>(v.size());
    }
    for (const Bytes& v : values)
        b.insert(b.end(), v.begin(), v.end());
    return b;
}

}  // namespace

PropValue PropValue::Int16(uint16_t id, int16_t v)
{
    // The cast through uint16_t keeps a negative value from sign-extending into the wider argument
    // of Make.
    return Make(id, PT_SHORT, static_cast<uint16_t>(v), 2);
}
PropValue PropValue::Int32(uint16_t id, uint32_t v)
{
    return Make(id, PT_LONG, v, 4);
}
PropValue PropValue::Bool(uint16_t id, bool v)
{
    return Make(id, PT_BOOLEAN, v ? 1 : 0, 1);
}
PropValue PropValue::Int64(uint16_t id, int64_t v)
{
    return Make(id, PT_LONGLONG, static_cast<uint64_t>(v), 8);
}
PropValue PropValue::Systime(uint16_t id, uint64_t filetime)
{
    return Make(id, PT_SYSTIME, filetime, 8);
}

PropValue PropValue::Double(uint16_t id, double v)
{
    // The double's bit pattern is copied as it sits in memory, not converted to an integer value.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return Make(id, PT_DOUBLE, bits, 8);
}

PropValue PropValue::Unicode(uint16_t id, const QString& text)
{
    return {id, PT_UNICODE, Utf16(text)};
}
PropValue PropValue::String8(uint16_t id, const QByteArray& bytes)
{
    return {id, PT_STRING8, FromQt(bytes)};
}
PropValue PropValue::Binary(uint16_t id, const QByteArray& bytes)
{
    return {id, PT_BINARY, FromQt(bytes)};
}
PropValue PropValue::Guid(uint16_t id, const uint8_t guid[16])
{
    return {id, PT_CLSID, Bytes(guid, guid + 16)};
}
PropValue PropValue::Raw(uint16_t id, uint16_t type, const QByteArray& bytes)
{
    return {id, type, FromQt(bytes)};
}

PropValue PropValue::MvInt32(uint16_t id, const std::vector<uint32_t>& values)
{
    // Fixed-size multi-valued data is just the values back to back, with no count or offsets,
    // unlike MvVariable.
    PropValue p{id, PT_MV_LONG, {}};
    for (uint32_t v : values)
        Append(p.data, v, 4);
    return p;
}

PropValue PropValue::MvUnicode(uint16_t id, const QStringList& values)
{
    std::vector<Bytes> parts;
    for (const QString& s : values)
        parts.push_back(Utf16(s));
    return {id, PT_MV_UNICODE, MvVariable(parts)};
}

PropValue PropValue::MvBinary(uint16_t id, const std::vector<QByteArray>& values)
{
    std::vector<Bytes> parts;
    for (const QByteArray& a : values)
        parts.push_back(FromQt(a));
    return {id, PT_MV_BINARY, MvVariable(parts)};
}

bool IsInlineType(uint16_t type)
{
    return type == PT_SHORT || type == PT_LONG || type == PT_FLOAT || type == PT_ERROR || type == PT_BOOLEAN ||
           type == 0x0001;
}

uint64_t FileTimeFromUnix(int64_t secondsSince1970)
{
    // Adds the seconds between the FILETIME epoch and the Unix epoch, then scales to
    // 100-nanosecond ticks; Unix time 0 thus gives 116444736000000000.
    return static_cast<uint64_t>(secondsSince1970 + 11644473600LL) * 10000000ULL;
}

NodeImage PlainNode(const Bytes& data, size_t maxBlock)
{
    NodeImage n;
    // Data no larger than maxBlock, empty data included, stays one block; otherwise 10 bytes with
    // maxBlock 4 give blocks of 4, 4 and 2.
    if (data.size() <= maxBlock) {
        n.blocks.push_back(data);
        return n;
    }
    for (size_t at = 0; at < data.size(); at += maxBlock)
        n.blocks.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + maxBlock));
    return n;
}

// ---------------------------------------------------------------- heap

HeapBuilder::HeapBuilder(uint8_t clientSig, size_t maxBlockBytes) : m_clientSig(clientSig), m_maxBlock(maxBlockBytes)
{
    // Block 0 starts with its header size counted as used, so the first allocation's room check
    // already accounts for the header.
    m_blocks.push_back({{}, pstw::HeapBlockHeaderBytes(0)});
}

void HeapBuilder::StartNewBlock()
{
    m_blocks.push_back({{}, pstw::HeapBlockHeaderBytes(m_blocks.size())});
}

uint32_t HeapBuilder::Allocate(const Bytes& bytes)
{
    // Allocations are packed without padding, so their sizes stay exact;
    // only the page map is put on an even offset (one byte of slack).
    const size_t need = bytes.size();
    Block* b = &m_blocks.back();
    // A block takes the allocation only if header, allocations, a possible padding byte and a page
    // map with one more entry still fit in m_maxBlock; the 2047 cap keeps the allocation index
    // within the 11 bits At decodes.
    if (b->used + need + 1 + pstw::HeapPageMapBytes(b->allocs.size() + 1) > m_maxBlock || b->allocs.size() >= 2047) {
        StartNewBlock();
        b = &m_blocks.back();
    }
    b->allocs.push_back(bytes);
    b->used += need;
    const uint32_t index = static_cast<uint32_t>(b->allocs.size());
    // Allocation indexes start at 1: the second allocation in block 3 gets (3 << 16) | (2 << 5) =
    // 0x30040.
    return (static_cast<uint32_t>(m_blocks.size() - 1) << 16) | (index << 5);
}

Bytes& HeapBuilder::At(uint32_t hid)
{
    // Reverses Allocate: 0x30040 gives block 3 and index (0x40 >> 5) & 0x7FF = 2, that is
    // allocs[1].
    return m_blocks[hid >> 16].allocs[((hid >> 5) & 0x7FF) - 1];
}

std::vector<Bytes> HeapBuilder::Finish() const
{
    std::vector<Bytes> out;
    std::vector<uint8_t> fill;
    for (size_t bi = 0; bi < m_blocks.size(); ++bi) {
        const Block& blk = m_blocks[bi];
        // Header space is zero-filled here; block 0's header fields are written after the loop,
        // and fill-level bytes are ORed in by putFill.
        Bytes b(pstw::HeapBlockHeaderBytes(bi), 0);
        std::vector<uint16_t> starts;
        for (const Bytes& a : blk.allocs) {
            starts.push_back(static_cast<uint16_t>(b.size()));
            b.insert(b.end(), a.begin(), a.end());
        }
        // starts carries one more entry than there are allocations, the end offset, so each
        // allocation's size is the difference of adjacent entries.
        starts.push_back(static_cast<uint16_t>(b.size()));
        // Padding keeps the page map at an even offset: with a 12-byte header and allocations of 3
        // and 4 bytes, starts are 12, 15 and 19, one zero byte is added and the map begins at 20.
        if (b.size() % 2)
            b.push_back(0);
        const uint16_t ibHnpm = static_cast<uint16_t>(b.size());
        Append(b, blk.allocs.size(), 2);
        Append(b, 0, 2);
        for (uint16_t s : starts)
            Append(b, s, 2);
        // The block's first two bytes point at the page map, written once the map's position is
        // known.
        PutU(b.data(), ibHnpm, 2);
        // The fill level comes from the bytes left below m_maxBlock, taken as zero when the block
        // is full or over.
        fill.push_back(pstw::HeapFillLevel(m_maxBlock > b.size() ? m_maxBlock - b.size() : 0));
        out.push_back(std::move(b));
    }
    // Fill levels: four bits per block, blocks 0-7 in HNHDR, the following
    // 128 in each HNBITMAPHDR.
    auto putFill = [&](Bytes& b, size_t at, size_t first, size_t count) {
        // Even-indexed blocks take the low nibble and odd ones the high nibble of each byte, so
        // block 3's level goes to the high half of byte at + 1.
        for (size_t i = 0; i < count && first + i < fill.size(); ++i)
            b[at + i / 2] |= static_cast<uint8_t>(fill[first + i] << (4 * (i % 2)));
    };
    Bytes& h = out[0];
    h[2] = HEAP_SIGNATURE;
    h[3] = m_clientSig;
    PutU(h.data() + 4, m_userRoot, 4);
    putFill(h, 8, 0, 8);
    // Blocks 8, 136, 264 and so on each carry the fill levels of themselves and the next 127
    // blocks, from byte 2.
    for (size_t bi = 8; bi < out.size(); bi += 128)
        putFill(out[bi], 2, bi, 128);
    return out;
}

// ---------------------------------------------------------------- BTH

uint32_t BuildBth(HeapBuilder& heap, int cbKey, int cbEnt, std::vector<BthRecord> records, bool forceIndex)
{
    // The header is allocated before any leaf so its HID is known and it stays the BTH's first
    // allocation; its bytes are set at the end.
    const uint32_t header = heap.Allocate(Bytes(8, 0));
    // Keys are compared as little-endian integers of cbKey bytes; the stable sort keeps equal keys
    // in input order.
    std::stable_sort(records.begin(), records.end(), [&](const BthRecord& a, const BthRecord& b) {
        return GetU(a.key.data(), cbKey) < GetU(b.key.data(), cbKey);
    });
    uint32_t root = 0;
    int levels = 0;
    if (!records.empty()) {
        size_t perLeaf = HEAP_MAX_ALLOCATION / (cbKey + cbEnt);
        // Capping at half the records rounded up forces at least two leaves: 3 records give leaves
        // of 2 and 1, so an index level follows.
        if (forceIndex && records.size() > 1)
            perLeaf = std::min(perLeaf, (records.size() + 1) / 2);
        struct Node {
            Bytes firstKey;
            uint32_t hid;
        };
        std::vector<Node> level;
        for (size_t first = 0; first < records.size(); first += perLeaf) {
            Bytes leaf;
            for (size_t i = first; i < std::min(records.size(), first + perLeaf); ++i) {
                leaf.insert(leaf.end(), records[i].key.begin(), records[i].key.end());
                leaf.insert(leaf.end(), records[i].data.begin(), records[i].data.end());
            }
            // Each node remembers its first key, which becomes its entry key in the level above.
            level.push_back({records[first].key, heap.Allocate(leaf)});
        }
        const size_t perIndex = HEAP_MAX_ALLOCATION / (cbKey + 4);
        // The second condition adds one index level over a single leaf when forceIndex is set, so
        // even one record gets a depth of 1; levels ends as the index depth stored in the header.
        while (level.size() > 1 || (forceIndex && levels == 0)) {
            std::vector<Node> up;
            for (size_t first = 0; first < level.size(); first += perIndex) {
                Bytes idx;
                for (size_t i = first; i < std::min(level.size(), first + perIndex); ++i) {
                    idx.insert(idx.end(), level[i].firstKey.begin(), level[i].firstKey.end());
                    Append(idx, level[i].hid, 4);
                }
                up.push_back({level[first].firstKey, heap.Allocate(idx)});
            }
            level.swap(up);
            ++levels;
        }
        // With no records, root stays 0 and levels 0.
        root = level.front().hid;
    }
    Bytes& h = heap.At(header);
    h[0] = CLIENT_SIG_BTREE_ON_HEAP;
    h[1] = static_cast<uint8_t>(cbKey);
    h[2] = static_cast<uint8_t>(cbEnt);
    h[3] = static_cast<uint8_t>(levels);
    PutU(h.data() + 4, root, 4);
    return header;
}

// ---------------------------------------------------------------- PC

namespace {

// Stores a variable-size value: in the heap when small, else as a subnode.
uint32_t StoreValue(const Fmt& f, HeapBuilder& heap, NodeImage& node, const Bytes& value, size_t threshold,
                    uint32_t& nextSubnode)
{
    // An empty value is stored as HNID 0 with no allocation.
    if (value.empty())
        return 0;
    if (value.size() <= threshold)
        return heap.Allocate(value);
    // Subnode NIDs are handed out in sequence from nextSubnode, which the caller shares across
    // values so each subnode gets its own index.
    const uint64_t nid = MakeNid(NID_TYPE_LTP, nextSubnode++);
    node.AddSubnode(nid, PlainNode(value, static_cast<size_t>(f.MaxBlockData())));
    return static_cast<uint32_t>(nid);
}

size_t BlockLimit(const Fmt& f, size_t requested)
{
    const size_t max = static_cast<size_t>(f.MaxBlockData());
    // 0 and any request above the layout's block data size both mean the full block size.
    return requested == 0 || requested > max ? max : requested;
}

}  // namespace

NodeImage BuildPropertyContext(const Fmt& f, std::vector<PropValue> props, const PcOptions& options)
{
    NodeImage node;
    HeapBuilder heap(CLIENT_SIG_PROPERTY_CONTEXT, BlockLimit(f, options.maxHeapBlock));
    uint32_t nextSubnode = options.firstSubnodeIndex;
    // Sorting by id here matches the key order BuildBth sorts by, which lets the k-th value below
    // line up with the k-th leaf record.
    std::stable_sort(props.begin(), props.end(), [](const PropValue& a, const PropValue& b) { return a.id < b.id; });
    // The BTH header comes first so that it is the heap's first allocation.
    std::vector<BthRecord> records;
    for (const PropValue& p : props) {
        BthRecord r;
        Append(r.key, p.id, 2);
        Append(r.data, p.type, 2);
        // Four zero bytes reserve dwValueHnid; they are overwritten once each value's HNID is
        // known.
        Append(r.data, 0, 4);
        records.push_back(r);
    }
    // Values are allocated after the BTH so that the header stays first;
    // records point at them once allocated.
    const uint32_t bth = BuildBth(heap, 2, 6, records, options.forceBthIndex);
    heap.SetUserRoot(bth);
    // Re-read the records from the heap and patch dwValueHnid in place.
    std::vector<uint32_t> hnids;
    for (const PropValue& p : props) {
        uint32_t v = 0;
        if (IsInlineType(p.type)) {
            // Inline values take their first four bytes, zero-padded: Bool true, stored as the
            // single byte 01, becomes 0x00000001.
            Bytes four = p.data;
            four.resize(4, 0);
            v = static_cast<uint32_t>(GetU(four.data(), 4));
        } else {
            v = StoreValue(f, heap, node, p.data, options.subnodeThreshold, nextSubnode);
        }
        hnids.push_back(v);
    }
    // Walk the leaf allocations in key order and fill in the values.
    const Bytes& hdr = heap.At(bth);
    // Starts from the root HID in the BTH header and descends hdr[3] index levels, each 6-byte
    // index entry holding a 2-byte key and a 4-byte child HID, until only leaf HIDs remain, left
    // to right.
    std::vector<uint32_t> leaves{static_cast<uint32_t>(GetU(hdr.data() + 4, 4))};
    for (int lvl = hdr[3]; lvl > 0; --lvl) {
        std::vector<uint32_t> next;
        for (uint32_t hid : leaves) {
            const Bytes& idx = heap.At(hid);
            for (size_t at = 0; at + 6 <= idx.size(); at += 6)
                next.push_back(static_cast<uint32_t>(GetU(idx.data() + at + 2, 4)));
        }
        leaves.swap(next);
    }
    size_t k = 0;
    for (uint32_t hid : leaves) {
        // A property context with no properties has root 0 and no leaf to patch.
        if (hid == 0)
            continue;
        Bytes& leaf = heap.At(hid);
        // Leaf records are 8 bytes: a 2-byte id, a 2-byte type, then the 4-byte value at offset 4.
        for (size_t at = 0; at + 8 <= leaf.size() && k < hnids.size(); at += 8, ++k)
            PutU(leaf.data() + at + 4, hnids[k], 4);
    }
    // Heap blocks become the node's data only after all patching, since Finish copies the
    // allocations.
    node.blocks = heap.Finish();
    return node;
}

// ---------------------------------------------------------------- TC

NodeImage BuildTableContext(const Fmt& f, std::vector<TcColumn> columns,
                            const std::vector<std::vector<PropValue>>& rows, const std::vector<uint32_t>& rowIds,
                            const TcOptions& options)
{
    NodeImage node;
    HeapBuilder heap(CLIENT_SIG_TABLE_CONTEXT, BlockLimit(f, options.maxHeapBlock));
    // TCINFO is the first allocation; its bytes are filled in at the end.
    const uint32_t info = heap.Allocate(Bytes(22 + 8 * (columns.size() + 2), 0));
    heap.SetUserRoot(info);

    // Every table carries the row id and row version columns, leading.
    struct Col {
        TcColumn c;
        int source;  // index into the caller's row vectors, -1 for row id / version
        int cb = 0, ib = 0, bit = 0;
    };
    // source -1 marks the row id column and -2 the row version; caller columns keep their index
    // into each row vector.
    std::vector<Col> cols{{{0x67F2, PT_LONG}, -1}, {{0x67F3, PT_LONG}, -2}};
    for (size_t i = 0; i < columns.size(); ++i)
        cols.push_back({columns[i], static_cast<int>(i)});
    std::vector<uint32_t> tags;
    for (const Col& c : cols)
        tags.push_back((static_cast<uint32_t>(c.c.id) << 16) | c.c.type);
    const pstw::TcRowLayout layout = pstw::LayOutTcRow(tags);
    for (size_t i = 0; i < cols.size(); ++i) {
        cols[i].cb = layout.columns[i].cb;
        cols[i].ib = layout.columns[i].ib;
        cols[i].bit = layout.columns[i].bit;
    }
    const int at = layout.ends[2];  // the existence bitmap
    const int rowSize = layout.rowSize;

    uint32_t nextSubnode = 1;
    Bytes matrix;
    std::vector<BthRecord> index;
    for (size_t r = 0; r < rows.size(); ++r) {
        Bytes row(rowSize, 0);
        // Rows without an entry in rowIds get r + 1 as their id, so a row at index 0 gets id 1.
        const uint32_t rowId = r < rowIds.size() ? rowIds[r] : static_cast<uint32_t>(r + 1);
        for (const Col& c : cols) {
            uint64_t cell = 0;
            bool present = true;
            if (c.source == -1) {
                cell = rowId;
            } else if (c.source == -2) {
                cell = 0;
            } else {
                const PropValue* v = c.source < static_cast<int>(rows[r].size()) ? &rows[r][c.source] : nullptr;
                // A value is missing if the row vector is too short or its type is 0; missing
                // cells keep zero bytes and a clear existence bit.
                present = v && v->type != 0;
                if (present) {
                    // A 4-byte cell of a variable-size type holds an HNID; values up to
                    // HEAP_MAX_ALLOCATION go in the heap, larger ones into a subnode.
                    if (c.cb == 4 && !IsInlineType(c.c.type) && c.c.type != PT_LONG)
                        cell = StoreValue(f, heap, node, v->data, HEAP_MAX_ALLOCATION, nextSubnode);
                    else {
                        // Fixed-size values are read as up to 8 little-endian bytes, and PutU then
                        // keeps only c.cb of them.
                        Bytes raw = v->data;
                        raw.resize(8, 0);
                        cell = GetU(raw.data(), 8);
                    }
                }
            }
            if (!present)
                continue;
            PutU(row.data() + c.ib, cell, c.cb);
            // Existence bits run from the high bit of each byte: column bit 10 sets mask 0x20 in
            // byte at + 1.
            row[at + c.bit / 8] |= static_cast<uint8_t>(0x80 >> (c.bit % 8));
        }
        matrix.insert(matrix.end(), row.begin(), row.end());
        BthRecord rec;
        Append(rec.key, rowId, 4);
        // The row index's data width follows the format: 4 bytes when f.Unicode(), else 2.
        Append(rec.data, r, f.Unicode() ? 4 : 2);
        index.push_back(rec);
    }
    // Built after all cell values, so value allocations precede the row index in the heap.
    const uint32_t rowIndex = BuildBth(heap, 4, f.Unicode() ? 4 : 2, index, false);

    uint32_t hnidRows = 0;
    if (!matrix.empty()) {
        // The matrix goes in the heap as one allocation when it fits and the caller does not force
        // a subnode.
        if (!options.rowsInSubnode && matrix.size() <= HEAP_MAX_ALLOCATION) {
            hnidRows = heap.Allocate(matrix);
        } else {
            // Rows never straddle blocks of the row-matrix subnode: every
            // block but the last is filled up to the full block size, and the
            // bytes after its last whole row are padding.
            const size_t perBlock = static_cast<size_t>(f.MaxBlockData()) / rowSize;
            NodeImage rowsNode;
            for (size_t first = 0; first < rows.size(); first += perBlock) {
                // With a block data size of 1000 and 300-byte rows, each block holds 3 rows, 900
                // bytes followed by 100 padding bytes, and the last block holds only the rows
                // left.
                const size_t n = std::min(rows.size(), first + perBlock) - first;
                Bytes& block = rowsNode.blocks.emplace_back(matrix.begin() + first * rowSize,
                                                            matrix.begin() + (first + n) * rowSize);
                if (first + n < rows.size())
                    block.resize(static_cast<size_t>(f.MaxBlockData()), 0);
            }
            node.AddSubnode(options.rowMatrixNid, std::move(rowsNode));
            hnidRows = static_cast<uint32_t>(options.rowMatrixNid);
        }
    }

    // TCINFO is written last, replacing the zero placeholder, once the row index and the row
    // matrix reference exist.
    heap.At(info) = pstw::TcInfo(layout, rowIndex, hnidRows);
    node.blocks = heap.Finish();
    return node;
}

}  // namespace pstfix
