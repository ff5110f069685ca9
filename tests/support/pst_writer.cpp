/*
 * Writes a complete file image to a Sink: blocks are placed one after another at a moving cursor
 * that skips the map pages opening each AMap interval, and every placed range is marked in a
 * bitmap of 64-byte slots. Each stored block is recorded for the BBT. Finish sorts the block and
 * node lists, leaves out dropped blocks, builds the BBT and NBT bottom-up, writes stale leaf pages
 * into unmarked space, then writes the map pages from the bitmap, the header at offset 0 and the
 * final length. Sink failures clear m_ok without stopping later writes, and Finish returns it.
 */
#include "tests/support/pst_writer.h"

#include <algorithm>
#include <cstring>

namespace pstfix {

// ---------------------------------------------------------------- sinks

bool MemorySink::WriteAt(uint64_t offset, const uint8_t* p, size_t size)
{
    // The buffer grows zero-filled to cover the write; a zero size copies nothing.
    if (offset + size > data.size())
        data.resize(offset + size, 0);
    if (size)
        std::memcpy(data.data() + offset, p, size);
    return true;
}

bool MemorySink::SetLength(uint64_t length)
{
    data.resize(length, 0);
    return true;
}

FileSink::FileSink(const QString& path)
{
    m_file.Create(path, false);
}

// ---------------------------------------------------------------- writer

PstWriter::PstWriter(Layout layout, int cryptMethod, Sink* sink) : m_fmt(layout), m_crypt(cryptMethod), m_sink(sink)
{
    // The cursor starts past interval 0's map pages, so no block lands on them.
    m_cursor = ReservedEnd(0);
}

uint64_t PstWriter::NewBid(bool internal)
{
    // Block ids step by 4 so the two low bits stay free: index 5 gives 20, plus BID_INTERNAL_BIT
    // for internal blocks.
    return (m_nextBidIndex++ << 2) | (internal ? BID_INTERNAL_BIT : 0);
}

uint64_t PstWriter::ReservedEnd(uint64_t interval) const
{
    // Interval n's reserved area runs from its AMap page through all the map pages the layout puts
    // in that interval.
    return AMapOffset(interval) + MapPagesOfInterval(m_fmt, interval).size() * PAGE_BYTES;
}

void PstWriter::Mark(uint64_t ib, uint64_t size)
{
    // Slots are 64 bytes and a range is rounded out to whole slots, so ib 128 with size 100 marks
    // slots 2 and 3.
    const uint64_t first = ib / 64, last = (ib + size + 63) / 64;
    if (m_used.size() * 64 < last)
        m_used.resize(last / 64 + 1024, 0);
    for (uint64_t s = first; s < last; ++s)
        m_used[s / 64] |= uint64_t(1) << (s % 64);
}

bool PstWriter::IsMarked(uint64_t slot) const
{
    return slot / 64 < m_used.size() && (m_used[slot / 64] >> (slot % 64)) & 1;
}

// Finds room for `size` bytes at the cursor, stepping over the map pages that
// open every AMap interval; a piece never straddles an interval boundary.
uint64_t PstWriter::Place(uint64_t size, uint64_t align, bool markUsed)
{
    for (;;) {
        // Rounds the cursor up to align: cursor 100 with align 64 gives 128.
        uint64_t at = (m_cursor + align - 1) / align * align;
        const uint64_t interval = (at - FIRST_AMAP_AT) / AMAP_INTERVAL_BYTES;
        const uint64_t reservedEnd = ReservedEnd(interval);
        if (at < reservedEnd) {
            m_cursor = reservedEnd;
            continue;
        }
        // A piece that would run into the next interval's map pages moves past them, leaving the
        // tail of this interval unused.
        if (at + size > AMapOffset(interval + 1)) {
            m_cursor = ReservedEnd(interval + 1);
            continue;
        }
        m_cursor = at + size;
        if (markUsed)
            Mark(at, size);
        return at;
    }
}

uint64_t PstWriter::Store(uint64_t bid, const Bytes& stored)
{
    // BlockDiskSize gives the on-disk size including padding and trailer, so the next placement
    // starts after the whole block.
    const uint64_t size = BlockDiskSize(m_fmt, stored.size());
    const uint64_t ib = Place(size, 64, true);
    // Data, then padding and trailer: no copy of the block is made.
    uint8_t tail[64 + 16] = {};
    const size_t tailBytes = size - stored.size();
    // The trailer sits at the end of tail, after the zero padding that follows the data.
    BlockTail(m_fmt, stored, bid, ib, tail + tailBytes - m_fmt.BlockTrailerBytes());
    if (!m_sink->WriteAt(ib, stored.data(), stored.size()) || !m_sink->WriteAt(ib + stored.size(), tail, tailBytes)) {
        // On a sink failure the block is not recorded for the BBT, and 0 is returned instead of
        // its bid.
        m_ok = false;
        return 0;
    }
    // Each new block starts with a reference count of 1.
    m_blocks.push_back({bid, ib, static_cast<uint16_t>(stored.size()), 1});
    return bid;
}

uint64_t PstWriter::WriteDataBlock(const Bytes& plain, bool encode)
{
    const uint64_t bid = NewBid(false);
    // Data stays unencoded when the caller asks or the file uses no encoding; otherwise a copy is
    // encoded with the block's bid as input.
    if (!encode || m_crypt == 0)
        return Store(bid, plain);
    Bytes stored = plain;
    EncodeData(stored, bid, m_crypt);
    return Store(bid, stored);
}

uint64_t PstWriter::WriteInternalBlock(const Bytes& bytes)
{
    return Store(NewBid(true), bytes);
}

uint64_t PstWriter::WriteBlockAs(uint64_t bid, const Bytes& stored)
{
    return Store(bid, stored);
}

uint64_t PstWriter::WriteNodeData(const Bytes& data)
{
    const size_t max = static_cast<size_t>(m_fmt.MaxBlockData());
    if (data.size() <= max)
        return WriteDataBlock(data);
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < data.size(); at += max)
        pieces.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + max));
    return WriteNodeBlocks(pieces);
}

uint64_t PstWriter::WriteNodeBlocks(const std::vector<Bytes>& blocks)
{
    if (blocks.size() == 1)
        return WriteDataBlock(blocks[0]);
    const size_t perX = static_cast<size_t>(m_fmt.XBlockMaxEntries());
    std::vector<uint64_t> xbids;
    std::vector<uint32_t> xsizes;
    // Each XBLOCK takes up to XBlockMaxEntries data blocks and records the total data bytes below
    // it.
    for (size_t first = 0; first < blocks.size(); first += perX) {
        std::vector<uint64_t> children;
        uint32_t total = 0;
        for (size_t i = first; i < std::min(blocks.size(), first + perX); ++i) {
            children.push_back(WriteDataBlock(blocks[i]));
            total += static_cast<uint32_t>(blocks[i].size());
        }
        xbids.push_back(WriteInternalBlock(MakeXBlock(m_fmt, 1, total, children)));
        xsizes.push_back(total);
    }
    // One XBLOCK is enough as the node's root; more are gathered under one level-2 block whose
    // total is the sum of theirs.
    if (xbids.size() == 1)
        return xbids[0];
    uint32_t total = 0;
    for (uint32_t s : xsizes)
        total += s;
    return WriteInternalBlock(MakeXBlock(m_fmt, 2, total, xbids));
}

uint64_t PstWriter::WriteSubnodes(std::vector<SlEntry> entries)
{
    // Entries are sorted by nid; when they exceed one SLBLOCK they are split, and an SIBLOCK lists
    // each part under its first nid.
    std::sort(entries.begin(), entries.end(), [](const SlEntry& a, const SlEntry& b) { return a.nid < b.nid; });
    const size_t per = static_cast<size_t>(m_fmt.SlBlockMaxEntries());
    if (entries.size() <= per)
        return WriteInternalBlock(MakeSlBlock(m_fmt, entries));
    std::vector<SiEntry> index;
    for (size_t first = 0; first < entries.size(); first += per) {
        std::vector<SlEntry> part(entries.begin() + first, entries.begin() + std::min(entries.size(), first + per));
        index.push_back({part.front().nid, WriteInternalBlock(MakeSlBlock(m_fmt, part))});
    }
    return WriteInternalBlock(MakeSiBlock(m_fmt, index));
}

void PstWriter::DropBbtEntry(uint64_t bid)
{
    // Dropped bids stay in m_blocks until Finish leaves them out of the BBT.
    m_dropped.push_back(bid);
}

void PstWriter::SetBbtRefCount(uint64_t bid, uint16_t cRef)
{
    // Every entry with this bid is updated, covering a bid written more than once.
    for (BbtEntry& e : m_blocks)
        if (e.bid == bid)
            e.cRef = cRef;
}

const BbtEntry* PstWriter::FindBlock(uint64_t bid) const
{
    // The binary search expects m_blocks ordered by bid, as Finish leaves it.
    auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), bid,
                               [](const BbtEntry& e, uint64_t b) { return e.bid < b; });
    return it != m_blocks.end() && it->bid == bid ? &*it : nullptr;
}

const NbtEntry* PstWriter::FindNode(uint64_t nid) const
{
    for (const NbtEntry& n : m_nodes)
        if (n.nid == nid)
            return &n;
    return nullptr;
}

// Builds one B-tree bottom-up: leaves of at most leafMax entries, then
// intermediate levels until one root page remains.
template <typename Entry, typename MakeLeaf>
PageRecord PstWriter::BuildTree(const std::vector<Entry>& leafEntries, bool nbt, int leafMax, MakeLeaf makeLeaf)
{
    // An intermediate page must take at least two children, or the tree
    // would never narrow to one root.
    const int interMax =
        m_fanout.intermediate > 0 ? std::clamp(m_fanout.intermediate, 2, m_fmt.BtEntryMax()) : m_fmt.BtEntryMax();
    std::vector<PageRecord> level;
    // The loop condition lets an empty entry list still produce one empty leaf page, which then
    // becomes the root.
    for (size_t first = 0; first < leafEntries.size() || (first == 0 && leafEntries.empty());
         first += static_cast<size_t>(leafMax)) {
        std::vector<Entry> part(leafEntries.begin() + first,
                                leafEntries.begin() + std::min(leafEntries.size(), first + leafMax));
        PageRecord rec;
        rec.nbt = nbt;
        rec.ib = Place(PAGE_BYTES, PAGE_BYTES, true);
        rec.bid = m_nextPageBid++;
        rec.count = static_cast<int>(part.size());
        rec.firstKey = part.empty() ? 0 : makeLeaf.Key(part.front());
        const Bytes page = makeLeaf(part, rec.bid, rec.ib);
        // The write comes first in the expression, so it runs even after an earlier failure.
        m_ok = m_sink->WriteAt(rec.ib, page.data(), page.size()) && m_ok;
        m_pages.push_back(rec);
        level.push_back(rec);
        if (leafEntries.empty())
            break;
    }
    int depth = 0;
    while (level.size() > 1) {
        ++depth;
        std::vector<PageRecord> up;
        // Each intermediate page takes up to interMax children keyed by their first key: 5 leaves
        // with interMax 2 give 3, then 2, then 1 page, at depths 1 to 3.
        for (size_t first = 0; first < level.size(); first += static_cast<size_t>(interMax)) {
            std::vector<BtEntry> entries;
            for (size_t i = first; i < std::min(level.size(), first + interMax); ++i)
                entries.push_back({level[i].firstKey, level[i].bid, level[i].ib});
            PageRecord rec;
            rec.nbt = nbt;
            rec.level = depth;
            rec.ib = Place(PAGE_BYTES, PAGE_BYTES, true);
            rec.bid = m_nextPageBid++;
            rec.count = static_cast<int>(entries.size());
            rec.firstKey = entries.front().key;
            const Bytes page = MakeIntermediatePage(m_fmt, nbt, depth, entries, rec.bid, rec.ib);
            m_ok = m_sink->WriteAt(rec.ib, page.data(), page.size()) && m_ok;
            m_pages.push_back(rec);
            up.push_back(rec);
        }
        level.swap(up);
    }
    return level.front();
}

namespace {

// Supplies BuildTree with the NBT leaf key and page builder; BbtLeafMaker does the same for
// blocks.
struct NbtLeafMaker {
    const Fmt& f;
    uint64_t Key(const NbtEntry& e) const { return e.nid; }
    Bytes operator()(const std::vector<NbtEntry>& part, uint64_t bid, uint64_t ib) const
    {
        return MakeNbtLeafPage(f, part, bid, ib);
    }
};
struct BbtLeafMaker {
    const Fmt& f;
    uint64_t Key(const BbtEntry& e) const { return e.bid; }
    Bytes operator()(const std::vector<BbtEntry>& part, uint64_t bid, uint64_t ib) const
    {
        return MakeBbtLeafPage(f, part, bid, ib);
    }
};

}  // namespace

void PstWriter::WriteMapPages(uint64_t intervals)
{
    uint8_t full[496];
    std::memset(full, 0xFF, sizeof full);
    uint64_t freeBytes = 0;
    for (uint64_t n = 0; n < intervals; ++n) {
        const std::vector<MapSlot> mapPages = MapPagesOfInterval(m_fmt, n);
        // Map pages mark their own space first, so the AMap shows them as used.
        Mark(AMapOffset(n), mapPages.size() * PAGE_BYTES);
        for (const MapSlot& s : mapPages) {
            uint8_t bits[496] = {};
            if (s.ptype == PTYPE_AMAP) {
                const uint64_t firstSlot = AMapOffset(n) / 64;
                // One AMap page covers 496 * 8 slots of 64 bytes from its interval start; set bits
                // run from the high bit, and each clear slot adds 64 bytes to the free total.
                for (uint64_t i = 0; i < 496 * 8; ++i) {
                    if (IsMarked(firstSlot + i))
                        bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
                    else
                        freeBytes += 64;
                }
            }
            // PMap, FMap and FPMap are no longer consulted; they are kept
            // present and full so that older readers find nothing to reuse.
            const Bytes page = MakeMapPage(m_fmt, s.ptype, s.ptype == PTYPE_AMAP ? bits : full, s.ib);
            m_ok = m_sink->WriteAt(s.ib, page.data(), page.size()) && m_ok;
        }
    }
    m_header.amapFree = freeBytes;
}

bool PstWriter::Finish()
{
    std::sort(m_nodes.begin(), m_nodes.end(), [](const NbtEntry& a, const NbtEntry& b) { return a.nid < b.nid; });
    std::sort(m_blocks.begin(), m_blocks.end(), [](const BbtEntry& a, const BbtEntry& b) { return a.bid < b.bid; });
    std::vector<BbtEntry> live;
    std::sort(m_dropped.begin(), m_dropped.end());
    // Sorting and filtering here fix the tree contents, so every block and node must be written
    // before Finish.
    for (const BbtEntry& e : m_blocks)
        if (!std::binary_search(m_dropped.begin(), m_dropped.end(), e.bid))
            live.push_back(e);

    // A configured leaf fan-out is capped at the layout's maximum; 0 or less means the maximum.
    const int bbtLeaf = m_fanout.bbtLeaf > 0 ? std::min(m_fanout.bbtLeaf, m_fmt.BbtLeafMax()) : m_fmt.BbtLeafMax();
    const int nbtLeaf = m_fanout.nbtLeaf > 0 ? std::min(m_fanout.nbtLeaf, m_fmt.NbtLeafMax()) : m_fmt.NbtLeafMax();
    const PageRecord bbtRoot = BuildTree(live, false, bbtLeaf, BbtLeafMaker{m_fmt});
    const PageRecord nbtRoot = BuildTree(m_nodes, true, nbtLeaf, NbtLeafMaker{m_fmt});

    // Stale copies lie in space the AMap calls free, as a page left behind
    // by an earlier state of the file would.
    auto writeStale = [&](const Bytes& page, PageRecord rec) {
        m_ok = m_sink->WriteAt(rec.ib, page.data(), page.size()) && m_ok;
        rec.stale = true;
        m_pages.push_back(rec);
    };
    for (const auto& entries : m_staleNbt) {
        // Stale pages are placed without marking, so the AMap written below reports their space as
        // free.
        PageRecord rec{Place(PAGE_BYTES, PAGE_BYTES, false),
                       m_nextPageBid++,
                       entries.empty() ? 0 : entries.front().nid,
                       true,
                       0,
                       static_cast<int>(entries.size()),
                       true};
        writeStale(MakeNbtLeafPage(m_fmt, entries, rec.bid, rec.ib), rec);
    }
    for (const auto& entries : m_staleBbt) {
        PageRecord rec{Place(PAGE_BYTES, PAGE_BYTES, false),
                       m_nextPageBid++,
                       entries.empty() ? 0 : entries.front().bid,
                       false,
                       0,
                       static_cast<int>(entries.size()),
                       true};
        writeStale(MakeBbtLeafPage(m_fmt, entries, rec.bid, rec.ib), rec);
    }

    // The file ends where the last AMap interval ends, as Outlook grows it.
    const uint64_t intervals = (m_cursor - FIRST_AMAP_AT + AMAP_INTERVAL_BYTES - 1) / AMAP_INTERVAL_BYTES;
    // Map pages are written after the trees and stale pages so they reflect every mark, tree pages
    // included.
    WriteMapPages(intervals);

    HeaderFields& h = m_header;
    h.cryptMethod = m_crypt;
    // nextBid is the next index shifted as NewBid shifts it, without the internal bit.
    h.nextBid = m_nextBidIndex << 2;
    h.nextPageBid = m_nextPageBid;
    h.unique = static_cast<uint32_t>(m_nodes.size() + 1);
    for (uint32_t& v : h.nextNidIndex)
        v = 0x400;
    h.nextNidIndex[NID_TYPE_SEARCH_FOLDER] = 0x4000;
    h.nextNidIndex[NID_TYPE_NORMAL_MESSAGE] = 0x10000;
    h.nextNidIndex[8] = 0x8000;
    for (const NbtEntry& n : m_nodes) {
        // A NID's index is its bits above the low five type bits; each type's next index is one
        // past the highest used but never below its default, so nid 0x8022 has type 2 and index
        // 0x401, and type 2's next index becomes 0x402.
        const uint32_t index = static_cast<uint32_t>((n.nid & 0xFFFFFFFFu) >> 5) + 1;
        h.nextNidIndex[n.nid & 0x1F] = std::max(h.nextNidIndex[n.nid & 0x1F], index);
    }
    h.fileEof = AMapOffset(intervals);
    // amapLast is the start of the last interval, the one just before fileEof.
    h.amapLast = AMapOffset(intervals - 1);
    h.pmapFree = 0;
    h.nbtRootBid = nbtRoot.bid;
    h.nbtRootIb = nbtRoot.ib;
    h.bbtRootBid = bbtRoot.bid;
    h.bbtRootIb = bbtRoot.ib;
    h.amapValid = 2;
    const Bytes header = MakeHeader(m_fmt, h);
    // The header is written last, once the roots and free totals it records are known; the length
    // is then set to fileEof.
    m_ok = m_sink->WriteAt(0, header.data(), header.size()) && m_ok;
    m_ok = m_sink->SetLength(h.fileEof) && m_ok;
    return m_ok;
}

}  // namespace pstfix
