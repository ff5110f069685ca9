/*
 * Builds the byte images of PST node-database structures for test fixtures. The CRC, signature and
 * little-endian writers are thin wrappers over the format and PST writing libraries, and GetU is
 * read back locally. Each image is finished in a set order. Block data is encoded with EncodeData
 * before FinishBlock, because the trailer CRC covers the stored bytes. Page contents are laid out
 * before SealPage computes the CRC over everything ahead of the trailer. Every header field is
 * written before SealHeader computes the header CRCs.
 */
#include "tests/support/pst_format.h"

#include <algorithm>
#include <cstring>

#include "companion/pst/pst_ndb.h"
#include "format/crypt.h"

namespace pstfix {

// The checks are the format library's and the byte helpers the PST writing
// library's; the fixture builder keeps its own names for them.
uint32_t ComputeCrc(const uint8_t* data, size_t size, uint32_t crc)
{
    return Crc32(data, size, crc);
}

uint16_t ComputeSig(uint64_t ib, uint64_t bid)
{
    return BlockSignature(ib, bid);
}

void PutU(uint8_t* at, uint64_t value, int width)
{
    pstw::PutLE(at, value, width);
}

uint64_t GetU(const uint8_t* at, int width)
{
    uint64_t v = 0;
    // Reads little-endian by folding from the highest byte down; width 2 over bytes {0x34, 0x12}
    // gives 0x1234.
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

void Append(Bytes& out, uint64_t value, int width)
{
    pstw::AppendLE(out, value, width);
}

uint64_t BlockDiskSize(const Fmt& f, size_t cb)
{
    return f.L().BlockDiskBytes(cb);
}

void BlockTail(const Fmt& f, const Bytes& stored, uint64_t bid, uint64_t ib, uint8_t* tail)
{
    // cb is the unpadded stored size, and the CRC covers only those stored bytes, not the zero
    // padding that follows them.
    PutU(tail + BLOCK_TRAILER_CB_AT, stored.size(), 2);
    PutU(tail + BLOCK_TRAILER_SIG_AT, ComputeSig(ib, bid), 2);
    PutU(tail + f.L().blockTrailerCrcAt, ComputeCrc(stored.data(), stored.size()), 4);
    PutU(tail + f.L().blockTrailerBidAt, bid, f.IdBytes());
}

Bytes FinishBlock(const Fmt& f, const Bytes& stored, uint64_t bid, uint64_t ib)
{
    // The image starts zero-filled, so the gap between data and trailer is zero. Empty stored data
    // yields padding plus trailer, and the copy is skipped.
    Bytes out(BlockDiskSize(f, stored.size()), 0);
    if (!stored.empty())
        std::memcpy(out.data(), stored.data(), stored.size());
    BlockTail(f, stored, bid, ib, out.data() + out.size() - f.BlockTrailerBytes());
    return out;
}

void EncodeData(Bytes& data, uint64_t bid, int cryptMethod)
{
    // Internal blocks (BID_INTERNAL_BIT set), CRYPT_NONE and empty data are left untouched;
    // otherwise the low 32 bits of the BID are the cyclic key.
    if (cryptMethod == CRYPT_NONE || (bid & BID_INTERNAL_BIT) || data.empty())
        return;
    CryptBlock(data.data(), static_cast<int>(data.size()), static_cast<uint32_t>(bid), false, cryptMethod);
}

Bytes MakeXBlock(const Fmt& f, int level, uint32_t lcbTotal, const std::vector<uint64_t>& children)
{
    Bytes b;
    // Header is btype, level, a 2-byte child count and the 4-byte total data size, followed by one
    // child BID per entry at the layout's id width; no limit on the count is applied here.
    Append(b, BTYPE_XBLOCK, 1);
    Append(b, static_cast<uint64_t>(level), 1);
    Append(b, children.size(), 2);
    Append(b, lcbTotal, 4);
    for (uint64_t c : children)
        Append(b, c, f.IdBytes());
    return b;
}

namespace {

Bytes SubnodeHeader(const Fmt& f, int level, size_t count)
{
    Bytes b;
    Append(b, BTYPE_SUBNODE, 1);
    Append(b, static_cast<uint64_t>(level), 1);
    Append(b, count, 2);
    // The Unicode subnode header carries 4 extra padding bytes after the count.
    if (f.Unicode())
        Append(b, 0, 4);
    return b;
}

// A NID in a subnode entry or NBT key takes the whole id width in the
// Unicode layout (upper half zero).
// A NID's field is 8 bytes in the Unicode layout; a value with bits in its
// upper half (damage) is written as given.
void AppendNid(const Fmt& f, Bytes& b, uint64_t nid)
{
    // The ANSI layout masks the NID to 32 bits to fit its 4-byte field. The Unicode layout writes
    // all 64 bits, so damaged upper bits survive.
    Append(b, f.Unicode() ? nid : nid & 0xFFFFFFFFu, f.IdBytes());
}

}  // namespace

Bytes MakeSlBlock(const Fmt& f, const std::vector<SlEntry>& entries)
{
    // SLBLOCK is level 0; each entry is NID, data BID, then subnode BID.
    Bytes b = SubnodeHeader(f, 0, entries.size());
    for (const SlEntry& e : entries) {
        AppendNid(f, b, e.nid);
        Append(b, e.dataBid, f.IdBytes());
        Append(b, e.subBid, f.IdBytes());
    }
    return b;
}

Bytes MakeSiBlock(const Fmt& f, const std::vector<SiEntry>& entries)
{
    // SIBLOCK is level 1; each entry is NID, then the BID of the SLBLOCK it points to.
    Bytes b = SubnodeHeader(f, 1, entries.size());
    for (const SiEntry& e : entries) {
        AppendNid(f, b, e.nid);
        Append(b, e.slBid, f.IdBytes());
    }
    return b;
}

void SealPage(const Fmt& f, uint8_t* page, uint8_t ptype, uint64_t pageBid, uint64_t ib)
{
    const int t = f.PageTrailerAt();
    // Any type other than NBT or BBT counts as a map page, and such pages get wSig 0.
    const bool map = ptype != PTYPE_BBT && ptype != PTYPE_NBT;
    page[t] = ptype;
    page[t + 1] = ptype;
    PutU(page + t + 2, map ? 0 : ComputeSig(ib, pageBid), 2);
    // The CRC covers bytes 0 up to the trailer, so the page must be fully filled before sealing.
    PutU(page + f.L().pageCrcAt, ComputeCrc(page, t), 4);
    PutU(page + f.L().pageBidAt, pageBid, f.IdBytes());
}

namespace {

Bytes BtPage(const Fmt& f, bool nbt, int level, const Bytes& entryBytes, int count, int cbEnt, uint64_t pageBid,
             uint64_t ib)
{
    Bytes page(PAGE_BYTES, 0);
    // Entry bytes beyond the entry area are dropped. The count is still written as given, so a
    // page can claim more entries than it holds.
    const size_t used = std::min(entryBytes.size(), static_cast<size_t>(f.PageEntryArea()));
    if (used)
        std::memcpy(page.data(), entryBytes.data(), used);
    uint8_t* meta = page.data() + f.PageEntryArea();
    // Metadata bytes are cEnt, cEntMax (entry area divided by entry size), cbEnt and level. Each
    // is cast to one byte, so values above 255 wrap.
    meta[0] = static_cast<uint8_t>(count);
    meta[1] = static_cast<uint8_t>(f.PageEntryArea() / cbEnt);
    meta[2] = static_cast<uint8_t>(cbEnt);
    meta[3] = static_cast<uint8_t>(level);
    SealPage(f, page.data(), nbt ? PTYPE_NBT : PTYPE_BBT, pageBid, ib);
    return page;
}

}  // namespace

Bytes MakeNbtLeafPage(const Fmt& f, const std::vector<NbtEntry>& entries, uint64_t pageBid, uint64_t ib)
{
    Bytes b;
    for (const NbtEntry& e : entries) {
        AppendNid(f, b, e.nid);
        Append(b, e.dataBid, f.IdBytes());
        Append(b, e.subBid, f.IdBytes());
        // The parent NID is always 4 bytes; the Unicode layout follows it with 4 padding bytes.
        Append(b, e.parentNid, 4);
        if (f.Unicode())
            Append(b, 0, 4);
    }
    return BtPage(f, true, 0, b, static_cast<int>(entries.size()), f.NbtLeafEntryBytes(), pageBid, ib);
}

Bytes MakeBbtLeafPage(const Fmt& f, const std::vector<BbtEntry>& entries, uint64_t pageBid, uint64_t ib)
{
    Bytes b;
    for (const BbtEntry& e : entries) {
        Append(b, e.bid, f.IdBytes());
        Append(b, e.ib, f.IdBytes());
        // cb and cRef are 2 bytes each; the Unicode layout follows them with 4 padding bytes.
        Append(b, e.cb, 2);
        Append(b, e.cRef, 2);
        if (f.Unicode())
            Append(b, 0, 4);
    }
    return BtPage(f, false, 0, b, static_cast<int>(entries.size()), f.BbtLeafEntryBytes(), pageBid, ib);
}

Bytes MakeIntermediatePage(const Fmt& f, bool nbt, int level, const std::vector<BtEntry>& entries, uint64_t pageBid,
                           uint64_t ib)
{
    Bytes b;
    for (const BtEntry& e : entries) {
        // Each intermediate entry is key, child BID and child offset, all at the id width.
        Append(b, e.key, f.IdBytes());
        Append(b, e.bid, f.IdBytes());
        Append(b, e.ib, f.IdBytes());
    }
    return BtPage(f, nbt, level, b, static_cast<int>(entries.size()), f.BtEntryBytes(), pageBid, ib);
}

Bytes MakeMapPage(const Fmt& f, uint8_t ptype, const uint8_t* mapBytes496, uint64_t ib)
{
    Bytes page(PAGE_BYTES, 0);
    // The map bits go in at MapBitsAt, which carries the ANSI padding. The page's BID is its own
    // offset ib.
    std::memcpy(page.data() + f.MapBitsAt(), mapBytes496, MAP_PAGE_BYTES);
    SealPage(f, page.data(), ptype, ib, ib);
    return page;
}

HeaderOffsets HeaderFieldOffsets(const Fmt& f)
{
    const PstLayout& l = f.L();
    // The offsets come back in the order of HeaderOffsets' fields, taken from the layout of f.
    return {static_cast<int>(l.headerFileEofAt),   static_cast<int>(l.headerAMapLastAt),
            static_cast<int>(l.headerNbtBidAt),    static_cast<int>(l.headerNbtRootAt),
            static_cast<int>(l.headerBbtBidAt),    static_cast<int>(l.headerBbtRootAt),
            static_cast<int>(l.headerAMapValidAt), static_cast<int>(l.headerCryptMethodAt)};
}

Bytes MakeHeader(const Fmt& f, const HeaderFields& h)
{
    const PstLayout& l = f.L();
    Bytes b(l.headerBytes, 0);
    uint8_t* p = b.data();
    std::memcpy(p + HEADER_MAGIC_AT, HEADER_MAGIC, sizeof HEADER_MAGIC);
    PutU(p + HEADER_CLIENT_MAGIC_AT, CLIENT_MAGIC_PST, 2);  // a PST, not an OST
    PutU(p + HEADER_VERSION_AT, l.version, 2);
    PutU(p + HEADER_CLIENT_VERSION_AT, CLIENT_VERSION, 2);
    p[HEADER_PLATFORM_CREATE_AT] = PLATFORM_CREATE_ACCESS;
    p[HEADER_PLATFORM_ACCESS_AT] = PLATFORM_CREATE_ACCESS;
    const int w = f.IdBytes();
    PutU(p + l.headerNextBidAt, h.nextBid, w);
    PutU(p + l.headerNextPageBidAt, h.nextPageBid, w);
    PutU(p + l.headerUniqueAt, h.unique, 4);
    // rgnid holds 32 four-byte entries, one per NID type.
    for (int i = 0; i < 32; ++i)
        PutU(p + l.headerNidsAt + 4 * i, h.nextNidIndex[i], 4);
    PutU(p + l.headerFileEofAt, h.fileEof, w);
    PutU(p + l.headerAMapLastAt, h.amapLast, w);
    PutU(p + l.headerAMapFreeAt, h.amapFree, w);
    PutU(p + l.headerPMapFreeAt, h.pmapFree, w);
    PutU(p + l.headerNbtBidAt, h.nbtRootBid, w);
    PutU(p + l.headerNbtRootAt, h.nbtRootIb, w);
    PutU(p + l.headerBbtBidAt, h.bbtRootBid, w);
    PutU(p + l.headerBbtRootAt, h.bbtRootIb, w);
    p[l.headerAMapValidAt] = h.amapValid;
    // The header's own free maps are no longer used and are kept full.
    std::memset(p + l.headerFreeMapAt, 0xFF, HEADER_FREE_MAP_BYTES);
    std::memset(p + l.headerFreePageMapAt, 0xFF, HEADER_FREE_MAP_BYTES);
    p[l.headerSentinelAt] = HEADER_SENTINEL;
    p[l.headerCryptMethodAt] = static_cast<uint8_t>(h.cryptMethod);
    // Sealing comes last, since both CRCs cover the fields written above.
    SealHeader(f, p);
    return b;
}

void SealHeader(const Fmt& f, uint8_t* header)
{
    // dwCRCPartial is always written. dwCRCFull exists only in the Unicode layout and covers a
    // longer span from the same start.
    PutU(header + HEADER_CRC_PARTIAL_AT, ComputeCrc(header + HEADER_CRC_FROM, HEADER_CRC_PARTIAL_BYTES), 4);
    if (f.Unicode())
        PutU(header + f.L().headerCrcFullAt, ComputeCrc(header + HEADER_CRC_FROM, HEADER_CRC_FULL_BYTES), 4);
}

std::vector<MapSlot> MapPagesOfInterval(const Fmt& f, uint64_t n)
{
    std::vector<MapSlot> pages = pstw::MapPagesOfInterval(n);
    // The ANSI layout has no FPMap pages, so those slots are removed from the writer library's
    // list.
    if (!f.Unicode())
        std::erase_if(pages, [](const MapSlot& s) { return s.ptype == PTYPE_FPMAP; });
    return pages;
}

}  // namespace pstfix
