/*
 * Writes the node-database layer of the PST file: an OutputFile gathers writes into one large
 * buffer and writes them with pwrite, and NdbWriter places each block at a rising cursor,
 * recording the slots it uses in a bitmap. Callers run Start, then store data and internal blocks
 * (XBLOCK and XXBLOCK data trees, SLBLOCK and SIBLOCK subnode trees). Finish then builds the block
 * and node B-trees bottom-up, writes the map pages of every AMap interval from the bitmap, sets
 * the file length, and writes the header last. Failures are sticky in both classes: after one,
 * later calls return false or 0.
 */
#include "companion/pst/pst_ndb.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "format/crypt.h"

namespace pstw {

// ---------------------------------------------------------------- helpers

void PutLE(uint8_t* at, uint64_t value, int width)
{
    // Writes the low `width` bytes of value, least significant first; higher bytes are dropped.
    for (int i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void AppendLE(Bytes& out, uint64_t value, int width)
{
    const size_t at = out.size();
    out.resize(at + width);
    PutLE(out.data() + at, value, width);
}

// AMap pages open every interval and PMap pages open every 8th; FMap pages start at interval 128
// and FPMap pages at 8192, each then repeating at its own stride. Interval 0 gets AMap and PMap,
// interval 3 only an AMap. The pages lie back to back from the AMap's offset.
std::vector<MapSlot> MapPagesOfInterval(uint64_t n)
{
    std::vector<MapSlot> mapPages;
    uint64_t at = AMapOffset(n);
    mapPages.push_back({at, PTYPE_AMAP});
    at += PAGE_BYTES;
    if (n % 8 == 0) {
        mapPages.push_back({at, PTYPE_PMAP});
        at += PAGE_BYTES;
    }
    if (n >= 128 && (n - 128) % MAP_PAGE_BYTES == 0) {
        mapPages.push_back({at, PTYPE_FMAP});
        at += PAGE_BYTES;
    }
    if (n >= 8192 && (n - 8192) % (MAP_PAGE_BYTES * 8 * 8) == 0)
        mapPages.push_back({at, PTYPE_FPMAP});
    return mapPages;
}

namespace {

uint64_t RoundUp(uint64_t value, uint64_t align)
{
    // Example: RoundUp(100, 64) = 163 / 64 * 64 = 128; a value already aligned is unchanged.
    return (value + align - 1) / align * align;
}

uint64_t ReservedEnd(uint64_t interval)
{
    // The first byte after the map pages that open this interval: nothing else may be placed
    // before it.
    return AMapOffset(interval) + MapPagesOfInterval(interval).size() * PAGE_BYTES;
}

// Writes the page trailer: ptype twice, wSig (0 for map pages), the CRC of
// the bytes before the trailer and the page's BID.
void SealPage(uint8_t* page, uint8_t ptype, uint64_t bid, uint64_t ib)
{
    // Every ptype other than the two B-tree page types counts as a map page here and gets a zero
    // wSig.
    const bool map = ptype != PTYPE_BBT && ptype != PTYPE_NBT;
    const size_t t = kLayout.pageTrailerAt;
    page[t] = ptype;
    page[t + 1] = ptype;
    PutLE(page + t + 2, map ? 0 : BlockSignature(ib, bid), 2);
    PutLE(page + kLayout.pageCrcAt, Crc32(page, t), 4);
    PutLE(page + kLayout.pageBidAt, bid, 8);
}

}  // namespace

void PermuteEncode(uint8_t* data, size_t size)
{
    // An empty buffer is left alone and not passed to CryptBlock.
    if (size)
        CryptBlock(data, static_cast<int>(size), 0, false, CRYPT_PERMUTE);
}

// ---------------------------------------------------------------- output file

namespace {
// Buffer capacity in bytes (4 MiB); a single write at least this large bypasses the buffer.
constexpr size_t kFileBuffer = 4 << 20;
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile()
{
    Close();
}

bool OutputFile::Fail(const QString& what, int error)
{
    // The first failure is the one to tell: later ones follow from it.
    if (m_ok || m_error.isEmpty()) {
        m_error = what;
        m_systemError = error;
        if (error != 0)
            m_error += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    }
    m_ok = false;
    return false;
}

bool OutputFile::Create(const QString& path, bool exclusive)
{
    // Creating resets the sticky failure, so an OutputFile can be used again after a failed
    // attempt.
    m_ok = true;
    // With `exclusive` an existing file makes open fail; otherwise an existing file is truncated.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    do {
        // Retried only when a signal interrupted the call; any other error is reported with its
        // errno.
        m_fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        return Fail(QStringLiteral("Cannot create the store file"), errno);
    m_buffer.reserve(kFileBuffer);
    return true;
}

bool OutputFile::WriteWhole(uint64_t offset, const uint8_t* data, size_t size)
{
    // A short write (a disk that fills up) is carried on until it fails with
    // the system's reason; no byte counts as written that is not.
    while (size > 0) {
        // pwrite leaves the file offset alone, so buffered and direct writes at different offsets
        // do not disturb each other.
        const ssize_t written = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Fail(QStringLiteral("Cannot write the store file"), errno);
        }
        // A write that takes nothing will take nothing the next time either:
        // count it as the full disk it is rather than trying for ever.
        if (written == 0)
            return Fail(QStringLiteral("Cannot write the store file"), ENOSPC);
        data += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::Flush()
{
    if (!m_ok)
        return false;
    // The buffer is kept on failure; since m_ok is now false, nothing more is written.
    if (!m_buffer.empty() && !WriteWhole(m_bufferAt, m_buffer.data(), m_buffer.size()))
        return false;
    m_buffer.clear();
    return true;
}

bool OutputFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    if (!m_ok)
        return false;
    // The buffer always holds the bytes from m_bufferAt to bufferEnd with no holes; gaps inside it
    // are zeros.
    const uint64_t bufferEnd = m_bufferAt + m_buffer.size();
    // Blocks arrive in increasing order with small gaps: they are gathered
    // in one buffer, gaps zero-filled, and written in large pieces.
    if (m_buffer.empty() || offset < bufferEnd || offset - bufferEnd > 64 * 1024 ||
        m_buffer.size() + (offset - bufferEnd) + size > kFileBuffer) {
        if (!Flush())
            return false;
        if (size >= kFileBuffer)
            return WriteWhole(offset, data, size);
        m_bufferAt = offset;
    }
    // After a restart offset equals m_bufferAt, so this resize adds nothing.
    m_buffer.resize(offset - m_bufferAt, 0);
    m_buffer.insert(m_buffer.end(), data, data + size);
    return true;
}

bool OutputFile::Sync()
{
    if (!Flush())
        return false;
    if (::fsync(m_fd) != 0)
        return Fail(QStringLiteral("Cannot sync the store file"), errno);
    return true;
}

bool OutputFile::Resize(uint64_t length)
{
    // Flushed first, so buffered bytes cannot land past the new length after it is set.
    if (!Flush())
        return false;
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        return Fail(QStringLiteral("Cannot set the length of the store file"), errno);
    return true;
}

bool OutputFile::Close()
{
    if (m_fd < 0)
        return m_ok;
    // Its failure is recorded through Fail; the descriptor is closed regardless.
    Flush();
    if (::close(m_fd) != 0 && m_ok)
        Fail(QStringLiteral("Cannot close the store file"), errno);
    // With the descriptor marked closed, the destructor's later Close returns at once.
    m_fd = -1;
    return m_ok;
}

// ---------------------------------------------------------------- node database

NdbWriter::NdbWriter(OutputFile* out) : m_out(out)
{}

bool NdbWriter::Start()
{
    // The cursor starts after the map pages of interval 0, so Place never needs to handle offsets
    // before FIRST_AMAP_AT.
    m_cursor = ReservedEnd(0);
    return m_out->Ok();
}

void NdbWriter::MarkUsed(uint64_t ib, uint64_t size, bool used)
{
    // `last` rounds up, so a span that starts or ends inside a slot marks that whole slot.
    const uint64_t first = ib / ALLOCATION_SLOT_BYTES,
                   last = (ib + size + ALLOCATION_SLOT_BYTES - 1) / ALLOCATION_SLOT_BYTES;
    if (m_used.size() * 64 < last)
        m_used.resize(last / 64 + 4096, 0);
    for (uint64_t s = first; s < last; ++s) {
        if (used)
            m_used[s / 64] |= uint64_t(1) << (s % 64);
        else
            m_used[s / 64] &= ~(uint64_t(1) << (s % 64));
    }
}

void NdbWriter::Rollback(size_t mark)
{
    // Each block from `mark` on has its slots cleared and its entry dropped; m_cursor is not moved
    // back.
    for (size_t i = mark; i < m_blocks.size(); ++i)
        MarkUsed(m_blocks[i].ib, kLayout.BlockDiskBytes(m_blocks[i].cb), false);
    if (mark < m_blocks.size())
        m_blocks.resize(mark);
}

bool NdbWriter::IsUsed(uint64_t slot) const
{
    // Slots past the end of the bitmap count as free.
    return slot / 64 < m_used.size() && (m_used[slot / 64] >> (slot % 64)) & 1;
}

// Finds room at the cursor: aligned, within one allocation page when it
// fits in one, and never across the map pages that open every AMap interval.
uint64_t NdbWriter::Place(uint64_t size, uint64_t align)
{
    for (;;) {
        uint64_t at = RoundUp(m_cursor, align);
        // A block that would straddle an allocation page boundary, or is larger than one page, is
        // moved to the start of the next allocation page.
        if (size > kAllocationPage || at / kAllocationPage != (at + size - 1) / kAllocationPage)
            at = RoundUp(at, kAllocationPage);
        const uint64_t interval = (at - FIRST_AMAP_AT) / AMAP_INTERVAL_BYTES;
        // The spot falls on the interval's map pages: skip past them and try again.
        if (at < ReservedEnd(interval)) {
            m_cursor = ReservedEnd(interval);
            continue;
        }
        // The block would run into the next interval's map pages, so it moves past them.
        if (at + size > AMapOffset(interval + 1)) {
            m_cursor = ReservedEnd(interval + 1);
            continue;
        }
        m_cursor = at + size;
        MarkUsed(at, size);
        return at;
    }
}

uint64_t NdbWriter::StoreBlock(uint64_t bid, const uint8_t* stored, size_t size)
{
    // Oversized blocks fail the whole writer rather than being split.
    if (size > kLayout.FullBlockData()) {
        m_ok = false;
        return 0;
    }
    const uint64_t disk = kLayout.BlockDiskBytes(size);
    const uint64_t ib = Place(disk, ALLOCATION_SLOT_BYTES);
    uint8_t tail[ALLOCATION_SLOT_BYTES + kLayout.blockTrailerBytes] = {};
    // BlockDiskBytes rounds up to whole slots, so tail holds the zero padding and then the trailer
    // at its very end.
    const size_t tailBytes = disk - size;
    uint8_t* t = tail + tailBytes - kLayout.blockTrailerBytes;
    PutLE(t + BLOCK_TRAILER_CB_AT, size, 2);
    PutLE(t + BLOCK_TRAILER_SIG_AT, BlockSignature(ib, bid), 2);
    // The CRC is taken over the bytes as stored, which are already permuted for data blocks.
    PutLE(t + kLayout.blockTrailerCrcAt, Crc32(stored, size), 4);
    PutLE(t + kLayout.blockTrailerBidAt, bid, 8);
    // Data and tail are written separately so the stored bytes are not copied again; the buffer
    // joins them.
    if (!m_out->WriteAt(ib, stored, size) || !m_out->WriteAt(ib + size, tail, tailBytes)) {
        m_ok = false;
        return 0;
    }
    // Created for one referrer; the index holds the other reference.
    m_blocks.push_back({bid, ib, static_cast<uint16_t>(size), 2});
    return bid;
}

uint64_t NdbWriter::WriteDataBlock(const uint8_t* plain, size_t size)
{
    // Encoded in a copy, so the caller's plain bytes stay as they were.
    Bytes stored(plain, plain + size);
    PermuteEncode(stored.data(), stored.size());
    return StoreBlock(NextBid(false), stored.data(), stored.size());
}

uint64_t NdbWriter::WriteInternalBlock(const Bytes& bytes)
{
    // Internal blocks are stored without the permute encoding.
    return StoreBlock(NextBid(true), bytes.data(), bytes.size());
}

void NdbWriter::AddReference(uint64_t bid)
{
    auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), bid,
                               [](const BlockEntry& e, uint64_t b) { return e.bid < b; });
    // A BID that is not found is ignored, and cRef stops at 0xFFFF instead of wrapping.
    if (it != m_blocks.end() && it->bid == bid && it->cRef < 0xFFFF)
        ++it->cRef;
}

uint64_t NdbWriter::WriteDataTree(const std::vector<uint64_t>& bids, const std::vector<uint32_t>& sizes)
{
    if (bids.empty())
        return 0;
    // A single block needs no tree: its own BID is the node's data BID.
    if (bids.size() == 1)
        return bids[0];
    // XBLOCK layout: btype, level, entry count, total data bytes below it, then the child BIDs.
    auto xblock = [&](int level, uint64_t total, const uint64_t* children, size_t count) {
        Bytes b;
        AppendLE(b, BTYPE_XBLOCK, 1);
        AppendLE(b, static_cast<uint64_t>(level), 1);
        AppendLE(b, count, 2);
        AppendLE(b, total, 4);
        for (size_t i = 0; i < count; ++i)
            AppendLE(b, children[i], kLayout.idBytes);
        return WriteInternalBlock(b);
    };
    std::vector<uint64_t> xbids;
    std::vector<uint64_t> xsizes;
    // Children are grouped into XBLOCKs of at most XBlockMaxEntries each. With M as that maximum,
    // 2M + 1 blocks make three XBLOCKs and one level-2 XXBLOCK above them.
    for (size_t first = 0; first < bids.size(); first += kLayout.XBlockMaxEntries()) {
        const size_t count = std::min<size_t>(kLayout.XBlockMaxEntries(), bids.size() - first);
        uint64_t total = 0;
        for (size_t i = first; i < first + count; ++i)
            total += sizes[i];
        xbids.push_back(xblock(1, total, bids.data() + first, count));
        xsizes.push_back(total);
    }
    if (xbids.size() == 1)
        return xbids[0];
    // Only two levels exist, so more XBLOCKs than one XXBLOCK can list fail the writer.
    if (xbids.size() > kLayout.XBlockMaxEntries()) {
        m_ok = false;
        return 0;
    }
    uint64_t total = 0;
    for (uint64_t s : xsizes)
        total += s;
    return xblock(2, total, xbids.data(), xbids.size());
}

uint64_t NdbWriter::WriteSubnodeTree(std::vector<SubnodeEntry> entries)
{
    if (entries.empty())
        return 0;
    // Taken by value so this sort leaves the caller's list unchanged; readers search subnode
    // blocks by NID.
    std::sort(entries.begin(), entries.end(),
              [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    auto slblock = [&](size_t first, size_t count) {
        Bytes b;
        AppendLE(b, BTYPE_SUBNODE, 1);
        AppendLE(b, 0, 1);
        AppendLE(b, count, 2);
        AppendLE(b, 0, 4);
        for (size_t i = first; i < first + count; ++i) {
            AppendLE(b, entries[i].nid, kLayout.idBytes);
            AppendLE(b, entries[i].dataBid, kLayout.idBytes);
            AppendLE(b, entries[i].subBid, kLayout.idBytes);
        }
        return WriteInternalBlock(b);
    };
    // A list that fits one SLBLOCK is the whole tree; otherwise an SIBLOCK lists the first NID and
    // BID of each SLBLOCK.
    if (entries.size() <= kLayout.SlBlockMaxEntries())
        return slblock(0, entries.size());
    Bytes si;
    AppendLE(si, BTYPE_SUBNODE, 1);
    AppendLE(si, 1, 1);
    size_t count = 0;
    Bytes rows;
    for (size_t first = 0; first < entries.size(); first += kLayout.SlBlockMaxEntries(), ++count) {
        AppendLE(rows, entries[first].nid, kLayout.idBytes);
        AppendLE(rows, slblock(first, std::min<size_t>(kLayout.SlBlockMaxEntries(), entries.size() - first)),
                 kLayout.idBytes);
    }
    // The SLBLOCKs are already stored when this count check fails.
    if (count > kLayout.SiBlockMaxEntries()) {
        m_ok = false;
        return 0;
    }
    AppendLE(si, count, 2);
    AppendLE(si, 0, 4);
    si.insert(si.end(), rows.begin(), rows.end());
    return WriteInternalBlock(si);
}

bool NdbWriter::WritePage(uint64_t ib, const Bytes& page)
{
    // m_ok is sticky: a page written after an earlier failure still returns false.
    if (!m_out->WriteAt(ib, page.data(), page.size()))
        m_ok = false;
    return m_ok;
}

// Builds one B-tree bottom-up: full leaves, then intermediate levels until
// one root page remains. Returns the root's BID and place.
template <typename Entry, typename Leaf>
BlockEntry NdbWriter::BuildTree(const std::vector<Entry>& entries, uint8_t ptype, int leafMax, Leaf makeLeaf)
{
    struct Made {
        uint64_t key, bid, ib;
    };
    auto page = [&](int level, int count, int cbEnt, const Bytes& body) {
        // The entries, then cEnt, cEntMax, cbEnt and cLevel.
        Bytes p(PAGE_BYTES, 0);
        const size_t area = kLayout.pageShapeAt;
        std::memcpy(p.data(), body.data(), std::min<size_t>(body.size(), area));
        p[area] = static_cast<uint8_t>(count);
        // cEntMax is the number of whole entries of size cbEnt that fit the entry area.
        p[area + 1] = static_cast<uint8_t>(area / cbEnt);
        p[area + 2] = static_cast<uint8_t>(cbEnt);
        p[area + 3] = static_cast<uint8_t>(level);
        const uint64_t ib = Place(PAGE_BYTES, PAGE_BYTES);
        // Page BIDs come from their own counter, which the header records; pages do not enter the
        // BBT.
        const uint64_t bid = m_nextPageBid++;
        SealPage(p.data(), ptype, bid, ib);
        WritePage(ib, p);
        return std::pair<uint64_t, uint64_t>(bid, ib);
    };
    std::vector<Made> level;
    // `first == 0` forces one leaf page even when there are no entries, so an empty tree still has
    // a root; its key is 0.
    for (size_t first = 0; first < entries.size() || first == 0; first += static_cast<size_t>(leafMax)) {
        const size_t count = std::min<size_t>(leafMax, entries.size() - first);
        Bytes body;
        for (size_t i = first; i < first + count; ++i)
            makeLeaf(body, entries[i]);
        const auto [bid, ib] = page(0, static_cast<int>(count), makeLeaf.EntryBytes(), body);
        level.push_back({count ? makeLeaf.Key(entries[first]) : 0, bid, ib});
        if (entries.empty())
            break;
    }
    int depth = 0;
    const int kInterMax = kLayout.btEntry.max;
    while (level.size() > 1) {
        ++depth;
        std::vector<Made> up;
        // Each parent entry holds the first key, BID and offset of a child; the loop repeats until
        // a single page remains, and its level becomes the root's cLevel.
        for (size_t first = 0; first < level.size(); first += kInterMax) {
            const size_t count = std::min<size_t>(kInterMax, level.size() - first);
            Bytes body;
            for (size_t i = first; i < first + count; ++i) {
                AppendLE(body, level[i].key, kLayout.idBytes);
                AppendLE(body, level[i].bid, kLayout.idBytes);
                AppendLE(body, level[i].ib, kLayout.idBytes);
            }
            const auto [bid, ib] = page(depth, static_cast<int>(count), kLayout.btEntry.bytes, body);
            up.push_back({level[first].key, bid, ib});
        }
        level.swap(up);
    }
    // Only the BID and offset of the root are meaningful; cb and cRef are zero.
    return {level.front().bid, level.front().ib, 0, 0};
}

namespace {

struct NbtLeaf {
    int EntryBytes() const { return kLayout.nbtLeaf.bytes; }
    uint64_t Key(const NodeEntry& e) const { return e.nid; }
    void operator()(Bytes& b, const NodeEntry& e) const
    {
        AppendLE(b, e.nid, kLayout.idBytes);
        AppendLE(b, e.dataBid, kLayout.idBytes);
        AppendLE(b, e.subBid, kLayout.idBytes);
        // The parent NID is written in 4 bytes and followed by 4 zero bytes.
        AppendLE(b, e.parentNid, 4);
        AppendLE(b, 0, 4);
    }
};

struct BbtLeaf {
    int EntryBytes() const { return kLayout.btEntry.bytes; }
    uint64_t Key(const BlockEntry& e) const { return e.bid; }
    void operator()(Bytes& b, const BlockEntry& e) const
    {
        AppendLE(b, e.bid, kLayout.idBytes);
        AppendLE(b, e.ib, kLayout.idBytes);
        // The BBT leaf records the block's unpadded size and its reference count.
        AppendLE(b, e.cb, 2);
        AppendLE(b, e.cRef, 2);
        AppendLE(b, 0, 4);
    }
};

}  // namespace

// Writes the map pages of every interval and returns the free bytes the
// AMaps record. PMap, FMap and FPMap are no longer consulted by readers; they
// are kept present and full, so nothing is taken from them for reuse.
uint64_t NdbWriter::WriteMapPages(uint64_t intervals)
{
    uint64_t freeBytes = 0;
    uint8_t full[MAP_PAGE_BYTES];
    std::memset(full, 0xFF, sizeof full);
    for (uint64_t n = 0; n < intervals; ++n) {
        const std::vector<MapSlot> mapPages = MapPagesOfInterval(n);
        // The map pages are marked used first, so the AMap bits set below cover them too.
        MarkUsed(AMapOffset(n), mapPages.size() * PAGE_BYTES);
        for (const MapSlot& s : mapPages) {
            Bytes page(PAGE_BYTES, 0);
            if (s.ptype == PTYPE_AMAP) {
                const uint64_t firstSlot = AMapOffset(n) / ALLOCATION_SLOT_BYTES;
                // One bit per slot from the interval's start, most significant bit first; every
                // clear bit adds a slot's bytes to the free total.
                for (uint64_t i = 0; i < MAP_PAGE_BYTES * 8; ++i) {
                    if (IsUsed(firstSlot + i))
                        page[kLayout.mapBitsAt + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
                    else
                        freeBytes += ALLOCATION_SLOT_BYTES;
                }
            } else {
                std::memcpy(page.data() + kLayout.mapBitsAt, full, sizeof full);
            }
            // Map pages take their own offset as their BID.
            SealPage(page.data(), s.ptype, s.ib, s.ib);
            WritePage(s.ib, page);
        }
    }
    return freeBytes;
}

Bytes NdbWriter::MakeHeader(const HeaderCounters& c, uint64_t fileEof, uint64_t amapLast, uint64_t amapFree,
                            const BlockEntry& nbtRoot, const BlockEntry& bbtRoot) const
{
    Bytes b(kLayout.headerBytes, 0);
    uint8_t* p = b.data();
    std::memcpy(p + HEADER_MAGIC_AT, HEADER_MAGIC, sizeof HEADER_MAGIC);
    PutLE(p + HEADER_CLIENT_MAGIC_AT, CLIENT_MAGIC_PST, 2);
    PutLE(p + HEADER_VERSION_AT, kLayout.version, 2);
    PutLE(p + HEADER_CLIENT_VERSION_AT, CLIENT_VERSION, 2);
    p[HEADER_PLATFORM_CREATE_AT] = PLATFORM_CREATE_ACCESS;
    p[HEADER_PLATFORM_ACCESS_AT] = PLATFORM_CREATE_ACCESS;
    // The header's fields are filled in first, and both CRCs are computed last because they cover
    // those fields.
    PutLE(p + kLayout.headerNextPageBidAt, m_nextPageBid, kLayout.idBytes);
    PutLE(p + kLayout.headerUniqueAt, c.unique, 4);
    for (int i = 0; i < 32; ++i)
        PutLE(p + kLayout.headerNidsAt + 4 * i, c.lastNidIndex[i], 4);
    PutLE(p + kLayout.headerFileEofAt, fileEof, kLayout.idBytes);
    PutLE(p + kLayout.headerAMapLastAt, amapLast, kLayout.idBytes);
    PutLE(p + kLayout.headerAMapFreeAt, amapFree, kLayout.idBytes);
    PutLE(p + kLayout.headerPMapFreeAt, 0, kLayout.idBytes);
    PutLE(p + kLayout.headerNbtBidAt, nbtRoot.bid, kLayout.idBytes);
    PutLE(p + kLayout.headerNbtRootAt, nbtRoot.ib, kLayout.idBytes);
    PutLE(p + kLayout.headerBbtBidAt, bbtRoot.bid, kLayout.idBytes);
    PutLE(p + kLayout.headerBbtRootAt, bbtRoot.ib, kLayout.idBytes);
    p[kLayout.headerAMapValidAt] = AMAP_VALID;
    // The header's own free maps are no longer used and are kept full.
    std::memset(p + kLayout.headerFreeMapAt, 0xFF, HEADER_FREE_MAP_BYTES);
    std::memset(p + kLayout.headerFreePageMapAt, 0xFF, HEADER_FREE_MAP_BYTES);
    p[kLayout.headerSentinelAt] = HEADER_SENTINEL;
    p[kLayout.headerCryptMethodAt] = CRYPT_PERMUTE;
    // m_nextBidIndex is stored shifted left by two bits.
    PutLE(p + kLayout.headerNextBidAt, m_nextBidIndex << 2, kLayout.idBytes);
    PutLE(p + HEADER_CRC_PARTIAL_AT, Crc32(p + HEADER_CRC_FROM, HEADER_CRC_PARTIAL_BYTES), 4);
    PutLE(p + kLayout.headerCrcFullAt, Crc32(p + HEADER_CRC_FROM, HEADER_CRC_FULL_BYTES), 4);
    return b;
}

bool NdbWriter::Finish(const HeaderCounters& counters)
{
    if (!Ok())
        return false;
    // Sorted because the NBT leaves must be in NID order; a repeated NID fails the whole write.
    std::sort(m_nodes.begin(), m_nodes.end(), [](const NodeEntry& a, const NodeEntry& b) { return a.nid < b.nid; });
    for (size_t i = 1; i < m_nodes.size(); ++i)
        if (m_nodes[i].nid == m_nodes[i - 1].nid)
            return m_ok = false;
    // Both trees place their pages before the interval count is taken, so those pages fall inside
    // the file and are marked in the AMaps.
    const BlockEntry bbtRoot = BuildTree(m_blocks, PTYPE_BBT, kLayout.btEntry.max, BbtLeaf{});
    const BlockEntry nbtRoot = BuildTree(m_nodes, PTYPE_NBT, kLayout.nbtLeaf.max, NbtLeaf{});
    // The file ends where its last AMap interval ends.
    const uint64_t intervals = (m_cursor - FIRST_AMAP_AT + AMAP_INTERVAL_BYTES - 1) / AMAP_INTERVAL_BYTES;
    const uint64_t amapFree = WriteMapPages(intervals);
    const uint64_t fileEof = AMapOffset(intervals);
    // The body is synced before the header is written, so the header refers only to data already
    // on disk.
    if (!Ok() || !m_out->Resize(fileEof) || !m_out->Sync())
        return m_ok = false;
    // amapLast is the offset of the last interval's AMap, one interval before the end of the file.
    const Bytes header = MakeHeader(counters, fileEof, AMapOffset(intervals - 1), amapFree, nbtRoot, bbtRoot);
    if (!m_out->WriteAt(0, header.data(), header.size()) || !m_out->Sync())
        return m_ok = false;
    return true;
}

}  // namespace pstw
