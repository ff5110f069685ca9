/*
 * Builds the table layers of a PST node. HeapWriter packs allocations into heap blocks and returns
 * heap ids, with the block index in the high 16 bits and a 1-based allocation index from bit 5; it
 * writes blocks through NdbWriter and in Finish fills the held blocks' headers and writes the data
 * tree. BthWriter lays a B-tree of ascending keys onto that heap, ValueStore puts each variable
 * value in the heap or, when too large, in a subnode of its own, and PcWriter and TcWriter combine
 * these into a property context or a table context. Every Allocate must come before the heap's
 * Finish, and each Finish returns zero or empty parts on failure.
 */
#include "companion/pst/pst_ltp.h"

#include <algorithm>
#include <cstring>

namespace pstw {

// ---------------------------------------------------------------- types

bool IsInlineType(uint16_t type)
{
    // Values of these types fit the 4-byte value field of a property record and are kept there,
    // not in the heap.
    return type == PT_SHORT || type == PT_LONG || type == PT_FLOAT || type == PT_ERROR || type == PT_BOOLEAN;
}

// 0 for variable-size types, which callers take as "size not fixed".
int FixedSize(uint16_t type)
{
    switch (type) {
    case PT_BOOLEAN:
        return 1;
    case PT_SHORT:
        return 2;
    case PT_LONG:
    case PT_FLOAT:
    case PT_ERROR:
        return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_LONGLONG:
    case PT_SYSTIME:
        return 8;
    case PT_CLSID:
        return 16;
    default:
        return 0;
    }
}

// A table cell holds a fixed value of up to 8 bytes directly; anything else, PT_CLSID included,
// takes 4 bytes for a reference.
int CellBytes(uint16_t type)
{
    const int fixed = FixedSize(type);
    return fixed >= 1 && fixed <= 8 ? fixed : 4;
}

// The recursion goes at most one level, since the inner call gets the type without the 0x1000 bit.
bool IsKnownType(uint16_t type)
{
    if (FixedSize(type) > 0)
        return true;
    switch (type) {
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_OBJECT:
        return true;
    default:
        // Multi-valued forms of the known single types.
        return (type & 0x1000) && type != 0x100D && IsKnownType(type & ~0x1000) && (type & ~0x1000) != PT_OBJECT;
    }
}

// ---------------------------------------------------------------- heap

uint8_t HeapFillLevel(size_t freeBytes)
{
    // Returns the index of the first limit freeBytes reaches: 3000 free bytes give 1, 3584 or more
    // give 0, fewer than 8 give 15.
    static const size_t limits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (uint8_t i = 0; i < 15; ++i)
        if (freeBytes >= limits[i])
            return i;
    return 15;
}

// Count and free-count fields, then one 2-byte offset per allocation plus the end offset: 3
// allocations take 12 bytes.
size_t HeapPageMapBytes(size_t allocs)
{
    return 4 + 2 * (allocs + 1);
}

// Block 0 has a 12-byte header, blocks 8, 136, 264 and every 128th after them a 66-byte one, all
// others 2 bytes.
size_t HeapBlockHeaderBytes(size_t index)
{
    if (index == 0)
        return 12;
    return index >= 8 && (index - 8) % 128 == 0 ? 66 : 2;
}

namespace {

constexpr size_t kMaxAllocsPerBlock = 2047;  // the allocation index has 11 bits
constexpr size_t kMaxHeapBlocks = 0xFFFF;    // the block index has 16 bits

}  // namespace

// maxBlock is kept between 1024 and a full data block. Block 0 starts with room for its header,
// which is filled in Finish.
HeapWriter::HeapWriter(NdbWriter& ndb, uint8_t clientSig, size_t maxBlock)
    : m_ndb(ndb), m_clientSig(clientSig), m_maxBlock(std::clamp<size_t>(maxBlock, 1024, kLayout.FullBlockData()))
{
    m_current.data.assign(HeapBlockHeaderBytes(0), 0);
}

// Moves the data out, pads to an even length, appends the page map (count, zero, each start, end
// offset) and puts the map's offset in the first 2 bytes. 101 bytes of data end at 101 and put the
// map at 102.
Bytes HeapWriter::Seal(size_t index, Block& block)
{
    Bytes b = std::move(block.data);
    const uint16_t end = static_cast<uint16_t>(b.size());
    if (b.size() % 2)
        b.push_back(0);
    const uint16_t ibHnpm = static_cast<uint16_t>(b.size());
    AppendLE(b, block.starts.size(), 2);
    AppendLE(b, 0, 2);
    for (uint16_t s : block.starts)
        AppendLE(b, s, 2);
    AppendLE(b, end, 2);
    PutLE(b.data(), ibHnpm, 2);
    if (m_fill.size() <= index)
        m_fill.resize(index + 1, 0);
    // The fill level recorded for this block is taken from the room left in a full block after
    // sealing.
    m_fill[index] = HeapFillLevel(kLayout.FullBlockData() - b.size());
    return b;
}

// A failed block write clears m_ok but the index still gets a zero id, so the vectors stay aligned
// by block.
void HeapWriter::Emit(size_t index, Block& block)
{
    if (m_bids.size() <= index) {
        m_bids.resize(index + 1, 0);
        m_sizes.resize(index + 1, 0);
    }
    const Bytes b = Seal(index, block);
    m_sizes[index] = static_cast<uint32_t>(b.size());
    m_bids[index] = m_ndb.WriteDataBlock(b);
    if (!m_bids[index])
        m_ok = false;
}

// Held blocks stay in memory for Patch and Finish; any other is sealed and written now and can no
// longer change.
void HeapWriter::StartBlock()
{
    if (Held(m_currentIndex))
        m_held[m_currentIndex] = std::move(m_current);
    else
        Emit(m_currentIndex, m_current);
    ++m_currentIndex;
    m_current = Block();
    m_current.data.assign(HeapBlockHeaderBytes(m_currentIndex), 0);
}

// With maxBlock 1024 this is 1024 - 73 = 951 bytes, unless the heap's own limit is smaller.
size_t HeapWriter::MaxAlloc() const
{
    // Room in an otherwise empty block with the largest header.
    return std::min(HEAP_MAX_ALLOCATION, m_maxBlock - 66 - 1 - HeapPageMapBytes(1));
}

// Failure is sticky: once m_ok is false, every later call returns 0. A real id is never 0, since
// its allocation index is at least 1.
uint32_t HeapWriter::Allocate(const uint8_t* bytes, size_t size)
{
    if (!m_ok || size > MaxAlloc()) {
        m_ok = false;
        return 0;
    }
    // Allocations are packed without padding so their sizes stay exact; the
    // page map goes on an even offset (one byte of slack).
    auto fits = [&](const Block& b) {
        // One byte of slack for the padding Seal may add, and a page map that has room for one
        // more entry.
        return b.data.size() + size + 1 + HeapPageMapBytes(b.starts.size() + 1) <= m_maxBlock &&
               b.starts.size() < kMaxAllocsPerBlock;
    };
    if (!fits(m_current)) {
        if (m_currentIndex + 1 >= kMaxHeapBlocks) {
            m_ok = false;
            return 0;
        }
        StartBlock();
        if (!fits(m_current)) {
            m_ok = false;
            return 0;
        }
    }
    m_current.starts.push_back(static_cast<uint16_t>(m_current.data.size()));
    m_current.data.insert(m_current.data.end(), bytes, bytes + size);
    const uint32_t index = static_cast<uint32_t>(m_current.starts.size());
    // Block 2, third allocation: (2 << 16) | (3 << 5) = 0x20060.
    return (static_cast<uint32_t>(m_currentIndex) << 16) | (index << 5);
}

bool HeapWriter::Patch(uint32_t hid, const Bytes& bytes)
{
    // Only the current block or a held one can be patched, and only with bytes of the allocation's
    // exact size.
    const size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    Block* b = block == m_currentIndex ? &m_current : nullptr;
    if (!b) {
        auto it = m_held.find(block);
        b = it == m_held.end() ? nullptr : &it->second;
    }
    if (!b || index == 0 || index > b->starts.size())
        return false;
    const size_t from = b->starts[index - 1];
    // The allocation ends at the next one's start, or at the end of the data for the last.
    const size_t to = index < b->starts.size() ? b->starts[index] : b->data.size();
    if (to - from != bytes.size())
        return false;
    std::copy(bytes.begin(), bytes.end(), b->data.begin() + from);
    return true;
}

uint64_t HeapWriter::Finish()
{
    if (!m_ok)
        return 0;
    // Every index up to the current one has a block, so this is the block count.
    const size_t blocks = m_currentIndex + 1;
    if (Held(m_currentIndex))
        m_held[m_currentIndex] = std::move(m_current);
    else
        Emit(m_currentIndex, m_current);
    // The held blocks carry fill levels of others: block 0 those of blocks
    // 0-7, each bitmap block those of itself and the 127 after it. Their own
    // levels are known once their bytes are final, which they are now.
    std::map<size_t, Bytes> sealed;
    for (auto& [index, block] : m_held)
        sealed[index] = Seal(index, block);
    // Two levels per byte, the even-numbered block in the low nibble; levels for blocks past the
    // last are left zero.
    auto putFill = [&](Bytes& b, size_t at, size_t first, size_t count) {
        for (size_t i = 0; i < count && first + i < blocks; ++i)
            b[at + i / 2] |= static_cast<uint8_t>(m_fill[first + i] << (4 * (i % 2)));
    };
    for (auto& [index, b] : sealed) {
        if (index == 0) {
            // Block 0's header: signature at byte 2, client signature at 3, user root at 4, then
            // levels of blocks 0 to 7 in 4 bytes from 8, which makes its 12 bytes.
            b[2] = HEAP_SIGNATURE;
            b[3] = m_clientSig;
            PutLE(b.data() + 4, m_userRoot, 4);
            putFill(b, 8, 0, 8);
        } else {
            // A bitmap block carries 128 levels in 64 bytes from byte 2: 2 + 64 is its 66-byte
            // header.
            putFill(b, 2, index, 128);
        }
        if (m_bids.size() <= index) {
            m_bids.resize(index + 1, 0);
            m_sizes.resize(index + 1, 0);
        }
        m_sizes[index] = static_cast<uint32_t>(b.size());
        m_bids[index] = m_ndb.WriteDataBlock(b);
        if (!m_bids[index])
            return 0;
    }
    // Blocks go into the tree by index, so held ones written last still land in their place.
    return m_ndb.WriteDataTree(m_bids, m_sizes);
}

// ---------------------------------------------------------------- BTH

BthWriter::BthWriter(HeapWriter& heap, int cbKey, int cbEnt) : m_heap(heap), m_cbKey(cbKey), m_cbEnt(cbEnt)
{
    // The 8-byte header is allocated first and patched in Finish; 0 means the heap had already
    // failed.
    m_header = m_heap.Allocate(Bytes(8, 0));
    m_ok = m_header != 0;
}

bool BthWriter::Add(uint64_t key, const Bytes& data)
{
    // Keys must rise strictly and every entry must be exactly cbEnt bytes; any breach fails the
    // whole tree.
    if ((m_haveKey && key <= m_lastKey) || static_cast<int>(data.size()) != m_cbEnt) {
        m_ok = false;
        return false;
    }
    if (m_leaf.empty())
        m_leafFirst = key;
    AppendLE(m_leaf, key, m_cbKey);
    m_leaf.insert(m_leaf.end(), data.begin(), data.end());
    m_haveKey = true;
    m_lastKey = key;
    // A leaf is closed as soon as one more record could push it past the heap's largest
    // allocation.
    if (m_leaf.size() + m_cbKey + m_cbEnt > m_heap.MaxAlloc())
        FlushLeaf();
    return true;
}

void BthWriter::FlushLeaf()
{
    if (m_leaf.empty())
        return;
    const uint32_t hid = m_heap.Allocate(m_leaf);
    if (!hid)
        m_ok = false;
    // A leaf is recorded even when its allocation failed; m_ok already carries the failure.
    m_leaves.push_back({m_leafFirst, hid});
    m_leaf.clear();
}

uint32_t BthWriter::Finish()
{
    FlushLeaf();
    std::vector<std::pair<uint64_t, uint32_t>> level = std::move(m_leaves);
    int levels = 0;
    // At least 2 per node, so each level shrinks: 5 leaves with 2 per node give 3, 2, then 1 node,
    // so 3 levels.
    const size_t perIndex = std::max<size_t>(2, m_heap.MaxAlloc() / (m_cbKey + 4));
    while (level.size() > 1) {
        std::vector<std::pair<uint64_t, uint32_t>> up;
        for (size_t first = 0; first < level.size(); first += perIndex) {
            Bytes node;
            for (size_t i = first; i < std::min(level.size(), first + perIndex); ++i) {
                AppendLE(node, level[i].first, m_cbKey);
                AppendLE(node, level[i].second, 4);
            }
            const uint32_t hid = m_heap.Allocate(node);
            if (!hid)
                m_ok = false;
            up.push_back({level[first].first, hid});
        }
        level.swap(up);
        ++levels;
    }
    Bytes header;
    AppendLE(header, CLIENT_SIG_BTREE_ON_HEAP, 1);
    AppendLE(header, static_cast<uint64_t>(m_cbKey), 1);
    AppendLE(header, static_cast<uint64_t>(m_cbEnt), 1);
    AppendLE(header, static_cast<uint64_t>(levels), 1);
    // No entries leave the root 0 with 0 levels; a single leaf is the root itself with 0 levels.
    AppendLE(header, level.empty() ? 0 : level.front().second, 4);
    if (!m_heap.Patch(m_header, header))
        m_ok = false;
    return m_ok ? m_header : 0;
}

// ---------------------------------------------------------------- values

uint32_t ValueStore::Store(const uint8_t* bytes, size_t size)
{
    // An empty value takes no space and yields 0, with no failure recorded.
    if (size == 0)
        return 0;
    if (size <= m_heap.MaxAlloc()) {
        const uint32_t hid = m_heap.Allocate(bytes, size);
        if (!hid) {
            m_ok = false;
            m_error = QStringLiteral("The heap of a node is full");
        }
        return hid;
    }
    std::vector<uint64_t> bids;
    std::vector<uint32_t> sizes;
    // A value too large for the heap is cut into full data blocks, the last one shorter, written
    // as a data tree under a new subnode.
    for (size_t at = 0; at < size; at += kLayout.FullBlockData()) {
        const size_t n = std::min<size_t>(kLayout.FullBlockData(), size - at);
        bids.push_back(m_ndb.WriteDataBlock(bytes + at, n));
        sizes.push_back(static_cast<uint32_t>(n));
    }
    const uint32_t nid = m_nids.NewNid(NID_TYPE_LTP);
    const uint64_t dataBid = m_ndb.WriteDataTree(bids, sizes);
    // Failed block writes show only in the writer's state, checked once after the tree.
    if (!dataBid || !m_ndb.Ok()) {
        m_ok = false;
        m_error = QStringLiteral("Cannot write a value");
        return 0;
    }
    m_subnodes.push_back({nid, dataBid, 0});
    return nid;
}

// ---------------------------------------------------------------- PC

PcWriter::PcWriter(NdbWriter& ndb, NidSource& nids, const LtpOptions& options)
    : m_ndb(ndb), m_heap(ndb, CLIENT_SIG_PROPERTY_CONTEXT, options.maxHeapBlock), m_values(ndb, nids, m_heap),
      m_bth(m_heap, 2, 6)
{}

bool PcWriter::Add(uint16_t id, uint16_t type, const uint8_t* bytes, size_t size)
{
    // Unknown types, PT_OBJECT (which goes through AddObject) and an id already added fail the
    // context.
    if (!IsKnownType(type) || type == PT_OBJECT || m_records.count(id)) {
        m_ok = false;
        return false;
    }
    const int fixed = FixedSize(type);
    // A fixed-size type needs exactly its size: a PT_SYSTIME of 7 bytes is refused.
    if (fixed && static_cast<size_t>(fixed) != size) {
        m_ok = false;
        return false;
    }
    uint32_t value = 0;
    if (IsInlineType(type)) {
        uint8_t four[4] = {};
        std::memcpy(four, bytes, size);
        // Little-endian into the 4-byte field: PT_SHORT bytes 34 12 give 0x1234, a PT_BOOLEAN byte
        // 01 gives 1.
        value = four[0] | (four[1] << 8) | (four[2] << 16) | (uint32_t(four[3]) << 24);
    } else {
        value = m_values.Store(bytes, size);
        if (!m_values.Ok())
            return m_ok = false;
    }
    m_records[id] = {type, value};
    return true;
}

bool PcWriter::AddObject(uint16_t id, const SubnodeEntry& node, uint32_t size)
{
    if (m_records.count(id)) {
        m_ok = false;
        return false;
    }
    Bytes ref;
    AppendLE(ref, node.nid, 4);
    AppendLE(ref, size, 4);
    // The heap holds the subnode's id and the object's size; the record points at that allocation.
    const uint32_t hid = m_heap.Allocate(ref);
    if (!hid)
        return m_ok = false;
    m_values.AddSubnode(node);
    m_records[id] = {PT_OBJECT, hid};
    return true;
}

NodeParts PcWriter::Finish()
{
    NodeParts parts;
    if (!m_ok)
        return parts;
    // The tree's Add refuses an id not above the previous one, so the records must come out in
    // ascending id order. Each entry is the 2-byte type and the 4-byte value, matching the tree's
    // 6-byte entries.
    for (const auto& [id, record] : m_records) {
        Bytes data;
        AppendLE(data, record.first, 2);
        AppendLE(data, record.second, 4);
        if (!m_bth.Add(id, data))
            return parts;
    }
    const uint32_t root = m_bth.Finish();
    if (!root)
        return parts;
    // The tree must be finished before the heap, whose block 0 names the tree's header as its
    // root.
    m_heap.SetUserRoot(root);
    parts.dataBid = m_heap.Finish();
    if (!parts.dataBid)
        return {};
    // The subnode tree is written last, holding the subnodes of large values and of objects.
    parts.subBid = m_ndb.WriteSubnodeTree(m_values.Subnodes());
    return parts;
}

// ---------------------------------------------------------------- TC

namespace {
// Row id and row version columns, which every row leads with.
constexpr uint32_t kTagRowId = 0x67F20003, kTagRowVersion = 0x67F30003;
}

TcRowLayout LayOutTcRow(const std::vector<uint32_t>& tags)
{
    TcRowLayout layout;
    // A column's bit in the existence bitmap is its place in tags, whatever its place in the row.
    for (size_t i = 0; i < tags.size(); ++i)
        layout.columns.push_back({tags[i], 0, CellBytes(TagType(tags[i])), static_cast<int>(i)});
    int at = 0;
    // Cells of 4 bytes or more first, then 2, then 1. Row id, version, a PT_SYSTIME, a PT_SHORT
    // and a PT_BOOLEAN sit at 0, 4, 8, 16, 18; ends are 16, 18, 19, a 1-byte bitmap follows, and
    // the row is 20 bytes.
    for (int pass = 0; pass < 3; ++pass) {
        for (TcColumnPlace& c : layout.columns) {
            const bool take = pass == 0 ? c.cb >= 4 : pass == 1 ? c.cb == 2 : c.cb == 1;
            if (take) {
                c.ib = at;
                at += c.cb;
            }
        }
        layout.ends[pass] = at;
    }
    layout.rowSize = at + static_cast<int>((layout.columns.size() + 7) / 8);
    return layout;
}

Bytes TcInfo(const TcRowLayout& layout, uint32_t hidRowIndex, uint32_t hnidRows)
{
    // The info lists columns sorted by tag, while offsets and bits keep the row's layout.
    std::vector<TcColumnPlace> sorted = layout.columns;
    std::sort(sorted.begin(), sorted.end(),
              [](const TcColumnPlace& a, const TcColumnPlace& b) { return a.tag < b.tag; });
    Bytes info;
    AppendLE(info, CLIENT_SIG_TABLE_CONTEXT, 1);
    AppendLE(info, sorted.size(), 1);
    // Each end offset as 2 bytes, followed by the row size, the row index, the rows' reference and
    // 4 zero bytes.
    for (int end : layout.ends)
        AppendLE(info, end, 2);
    AppendLE(info, layout.rowSize, 2);
    AppendLE(info, hidRowIndex, 4);
    AppendLE(info, hnidRows, 4);
    AppendLE(info, 0, 4);
    for (const TcColumnPlace& c : sorted) {
        AppendLE(info, c.tag, 4);
        AppendLE(info, c.ib, 2);
        AppendLE(info, c.cb, 1);
        AppendLE(info, c.bit, 1);
    }
    return info;
}

TcWriter::TcWriter(NdbWriter& ndb, NidSource& nids, const std::vector<uint32_t>& tags, uint64_t rowCount,
                   const LtpOptions& options)
    : m_ndb(ndb), m_nids(nids), m_heap(ndb, CLIENT_SIG_TABLE_CONTEXT, options.maxHeapBlock),
      m_values(ndb, nids, m_heap), m_index(m_heap, 4, 4), m_rowCount(rowCount)
{
    // Row id and row version lead every row; then cells by size (8 and 4
    // bytes, then 2, then 1), then the cell existence bitmap.
    std::vector<uint32_t> all{kTagRowId, kTagRowVersion};
    // The two row columns come first; later tags are dropped when their type is unknown or their
    // property id is already present.
    for (uint32_t t : tags)
        if (t != kTagRowId && t != kTagRowVersion && IsKnownType(TagType(t)) &&
            std::none_of(all.begin(), all.end(), [&](uint32_t a) { return TagId(a) == TagId(t); }))
            all.push_back(t);
    m_layout = LayOutTcRow(all);
    // Rows go to a subnode when asked or when all of them would not fit one heap allocation: 100
    // rows of 20 bytes need 2000 bytes.
    m_inSubnode = options.rowsInSubnode || rowCount * static_cast<uint64_t>(m_layout.rowSize) > m_heap.MaxAlloc();
    m_rowsPerBlock = kLayout.FullBlockData() / m_layout.rowSize;
}

bool TcWriter::AddRow(uint32_t rowId, const std::vector<Cell>& cells)
{
    if (!m_ok || m_rowsAdded >= m_rowCount)
        return m_ok = false;
    Bytes row(m_layout.rowSize, 0);
    auto setCell = [&](const Column& c, uint64_t value) {
        PutLE(row.data() + c.ib, value, c.cb);
        // Bit 0 is 0x80 of the bitmap's first byte, bit 9 is 0x40 of the second.
        row[m_layout.ends[2] + c.bit / 8] |= static_cast<uint8_t>(0x80 >> (c.bit % 8));
    };
    for (const Column& c : m_layout.columns) {
        if (c.tag == kTagRowId) {
            setCell(c, rowId);
            continue;
        }
        if (c.tag == kTagRowVersion) {
            // The version is raised before use, so each row gets a new one.
            setCell(c, ++m_rowVersion);
            continue;
        }
        auto it = std::find_if(cells.begin(), cells.end(), [&](const Cell& x) { return x.tag == c.tag; });
        // A column without a matching cell stays zero with its bit clear.
        if (it == cells.end())
            continue;
        const uint16_t type = TagType(c.tag);
        const int fixed = FixedSize(type);
        if (fixed && fixed <= 8) {
            // A fixed value of the wrong size is skipped like an absent one.
            if (it->value.size() != static_cast<size_t>(fixed))
                continue;
            uint8_t eight[8] = {};
            std::memcpy(eight, it->value.data(), it->value.size());
            uint64_t v = 0;
            for (int k = 7; k >= 0; --k)
                v = (v << 8) | eight[k];
            setCell(c, v);
        } else {
            const uint32_t hnid = m_values.Store(it->value.data(), it->value.size());
            if (!m_values.Ok())
                return m_ok = false;
            setCell(c, hnid);
        }
    }
    Bytes index;
    AppendLE(index, m_rowsAdded, 4);
    // The row index maps row id to row number; its tree requires strictly rising ids, so rows must
    // be added in rising rowId order.
    if (!m_index.Add(rowId, index))
        return m_ok = false;
    m_rows.insert(m_rows.end(), row.begin(), row.end());
    ++m_rowsAdded;
    // Rows never straddle the blocks of the row matrix, and a full block is
    // padded to the whole block size: readers find row n in block
    // n / rowsPerBlock at a fixed offset of the matrix seen as one stream.
    if (m_inSubnode && m_rows.size() / m_layout.rowSize >= m_rowsPerBlock) {
        m_rows.resize(kLayout.FullBlockData(), 0);
        FlushRowBlock();
    }
    return true;
}

void TcWriter::FlushRowBlock()
{
    // The last, partly filled block is written unpadded.
    if (m_rows.empty())
        return;
    const uint64_t bid = m_ndb.WriteDataBlock(m_rows);
    if (!bid)
        m_ok = false;
    m_rowBids.push_back(bid);
    m_rowSizes.push_back(static_cast<uint32_t>(m_rows.size()));
    m_rows.clear();
}

NodeParts TcWriter::Finish()
{
    NodeParts parts;
    // Every promised row must have been added.
    if (!m_ok || m_rowsAdded != m_rowCount)
        return parts;
    uint32_t hnidRows = 0;
    if (m_inSubnode) {
        FlushRowBlock();
        if (!m_rowBids.empty()) {
            const uint64_t bid = m_ndb.WriteDataTree(m_rowBids, m_rowSizes);
            if (!bid)
                return parts;
            hnidRows = m_nids.NewNid(NID_TYPE_LTP);
            m_values.AddSubnode({hnidRows, bid, 0});
        }
    } else if (!m_rows.empty()) {
        // The whole row matrix as one heap allocation, which the constructor's size check
        // guarantees is allowed; no rows leave the reference 0.
        hnidRows = m_heap.Allocate(m_rows);
        if (!hnidRows)
            return parts;
    }
    const uint32_t rowIndex = m_index.Finish();
    if (!rowIndex)
        return parts;
    const uint32_t infoHid = m_heap.Allocate(TcInfo(m_layout, rowIndex, hnidRows));
    if (!infoHid)
        return parts;
    // The info is the heap's root and is allocated last, once the row index and the rows'
    // reference exist.
    m_heap.SetUserRoot(infoHid);
    parts.dataBid = m_heap.Finish();
    if (!parts.dataBid)
        return {};
    parts.subBid = m_ndb.WriteSubnodeTree(m_values.Subnodes());
    return parts;
}

}  // namespace pstw
