#pragma once
// Where the fields of the on-disk structures lie in the two layouts of the
// file (ANSI: 32-bit BIDs, byte offsets and keys; Unicode: 64-bit), the
// signatures and fixed values they hold, and small decoders that read one
// entry of each kind into a struct. The engine's readers, the PST writer and
// the test fixtures take their offsets from here.
#include <cstddef>
#include <cstdint>

#include "format/byte_reader.h"

// ---- the header
// The fields both layouts keep in the same place.
inline constexpr size_t HEADER_MAGIC_AT = 0;            // dwMagic
inline constexpr size_t HEADER_CRC_PARTIAL_AT = 4;      // dwCRCPartial
inline constexpr size_t HEADER_CLIENT_MAGIC_AT = 8;     // wMagicClient
inline constexpr size_t HEADER_VERSION_AT = 10;         // wVer: it names the layout
inline constexpr size_t HEADER_CLIENT_VERSION_AT = 12;  // wVerClient
inline constexpr size_t HEADER_PLATFORM_CREATE_AT = 14;
inline constexpr size_t HEADER_PLATFORM_ACCESS_AT = 15;
// The header CRCs sum the bytes from the client magic on: the partial one
// 471 of them, the Unicode layout's full one (dwCRCFull) 516.
inline constexpr size_t HEADER_CRC_FROM = 8;
inline constexpr size_t HEADER_CRC_PARTIAL_BYTES = 471;
inline constexpr size_t HEADER_CRC_FULL_BYTES = 516;
// The free maps the header carries itself (rgbFM, rgbFP): no longer used.
inline constexpr size_t HEADER_FREE_MAP_BYTES = 128;

// "!BDN", which every PST and OST header begins with.
inline constexpr uint8_t HEADER_MAGIC[4] = {0x21, 0x42, 0x44, 0x4E};
inline constexpr uint16_t CLIENT_MAGIC_PST = 0x4D53;  // "SM": a personal store
inline constexpr uint16_t VERSION_ANSI = 14;
inline constexpr uint16_t VERSION_UNICODE = 23;
inline constexpr uint16_t CLIENT_VERSION = 19;
inline constexpr uint8_t PLATFORM_CREATE_ACCESS = 0x01;
inline constexpr uint8_t HEADER_SENTINEL = 0x80;  // bSentinel
inline constexpr uint8_t AMAP_VALID = 0x02;       // fAMapValid: the AMaps can be trusted

// ---- pages
inline constexpr uint32_t PAGE_BYTES = 512;
// Page types, in the first byte of a page's trailer (and repeated in the
// second).
inline constexpr uint8_t PTYPE_BBT = 0x80;
inline constexpr uint8_t PTYPE_NBT = 0x81;
inline constexpr uint8_t PTYPE_FMAP = 0x82;
inline constexpr uint8_t PTYPE_PMAP = 0x83;
inline constexpr uint8_t PTYPE_AMAP = 0x84;
inline constexpr uint8_t PTYPE_FPMAP = 0x85;
// Allocation maps: one AMap page maps the 496 x 8 64-byte slots that follow
// it; the first opens at 0x4400.
inline constexpr size_t MAP_PAGE_BYTES = 496;
inline constexpr uint64_t FIRST_AMAP_AT = 0x4400;
inline constexpr uint64_t AMAP_INTERVAL_BYTES = MAP_PAGE_BYTES * 8 * 64;  // 253,952
inline constexpr uint64_t ALLOCATION_SLOT_BYTES = 64;

// ---- blocks
// The bit of a BID that marks an internal block (XBLOCK, SLBLOCK, ...),
// which is never encoded.
inline constexpr uint64_t BID_INTERNAL_BIT = 0x2;
// Block types, in the first byte of an internal block.
inline constexpr uint8_t BTYPE_XBLOCK = 0x01;   // XBLOCK and XXBLOCK
inline constexpr uint8_t BTYPE_SUBNODE = 0x02;  // SLBLOCK and SIBLOCK
// The largest block on disk, trailer included.
inline constexpr size_t MAX_DISK_BLOCK_BYTES = 8192;
// XBLOCK/XXBLOCK header: btype, cLevel, cEnt (16 bits), lcbTotal (32 bits).
inline constexpr size_t XBLOCK_HEADER_BYTES = 8;
// Where the trailer of a block keeps its data size (cb) and wSig; the CRC
// and the BID follow at places that differ between the layouts.
inline constexpr size_t BLOCK_TRAILER_CB_AT = 0;
inline constexpr size_t BLOCK_TRAILER_SIG_AT = 2;

// ---- heaps on nodes
// The heap signature (bSig) in byte 2 of a heap's first block, and the
// client signatures (bClientSig) in byte 3.
inline constexpr uint8_t HEAP_SIGNATURE = 0xEC;
inline constexpr uint8_t CLIENT_SIG_TABLE_CONTEXT = 0x7C;
inline constexpr uint8_t CLIENT_SIG_BTREE_ON_HEAP = 0xB5;
inline constexpr uint8_t CLIENT_SIG_PROPERTY_CONTEXT = 0xBC;
// The largest single heap allocation; larger values go to subnodes.
inline constexpr size_t HEAP_MAX_ALLOCATION = 3580;

// ---- nodes
// NIDs and BIDs are held as 64-bit values in both layouts; 32-bit on-disk
// values are always zero-extended. The low five bits of a NID are its type.
inline constexpr uint32_t NidType(uint64_t nid)
{
    return static_cast<uint32_t>(nid & 0x1F);
}
inline constexpr uint32_t NidIndex(uint64_t nid)
{
    return static_cast<uint32_t>(nid >> 5);
}
inline constexpr uint32_t MakeNid(uint32_t type, uint32_t index)
{
    return (index << 5) | (type & 0x1F);
}

// wSig of blocks and B-tree pages: the two halves of the low 32 bits of
// their offset and BID, combined.
inline constexpr uint16_t BlockSignature(uint64_t ib, uint64_t bid)
{
    const uint32_t x = static_cast<uint32_t>(ib ^ bid);
    return static_cast<uint16_t>((x >> 16) ^ (x & 0xFFFF));
}

// One entry of an NBT leaf page. nidHigh is the upper half of a Unicode
// entry's 64-bit NID field (0 in the ANSI layout).
struct NbtLeafEntry {
    uint64_t nid = 0;
    uint32_t nidHigh = 0;
    uint64_t dataBid = 0;
    uint64_t subBid = 0;
    uint64_t parentNid = 0;
};

// One entry of a BBT leaf page; cb is the block's stored size as it stands.
struct BbtLeafEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
};

// One entry of an intermediate page of either tree: the first key under the
// child page, and where that page lies.
struct BtBranchEntry {
    uint64_t key = 0;
    uint64_t ib = 0;
};

// The shape bytes of a B-tree page.
struct BtPageShape {
    int cEnt = 0;
    int cEntMax = 0;
    int cbEnt = 0;
    int cLevel = 0;
};

// The header of an XBLOCK/XXBLOCK or of an SLBLOCK/SIBLOCK (lcbTotal is the
// XBLOCK's total data size; a subnode block has none).
struct BlockHeader {
    uint8_t btype = 0;
    uint8_t level = 0;
    uint16_t cEnt = 0;
    uint32_t lcbTotal = 0;
};

// An SLBLOCK entry: a subnode, its data and its own subnode block.
struct SlEntry {
    uint64_t nid = 0;
    uint64_t dataBid = 0;
    uint64_t subBid = 0;
};

// An SIBLOCK entry: the first NID under a child SLBLOCK, and that block.
struct SiEntry {
    uint64_t nid = 0;
    uint64_t slBid = 0;
};

// An entry size and how many such entries a B-tree page holds.
struct BtEntryShape {
    int bytes;
    int max;
};

struct PstLayout {
    bool ansi;
    size_t idBytes;  // a BID, a byte offset (IB) or a B-tree key
    uint16_t version;

    // Header fields.
    size_t headerBytes;
    size_t headerNextBidAt;      // bidNextB
    size_t headerNextPageBidAt;  // bidNextP
    size_t headerUniqueAt;       // dwUnique
    size_t headerNidsAt;         // rgnid[32]
    size_t headerFileEofAt;      // ibFileEof; ibAMapLast, cbAMapFree and cbPMapFree follow
    size_t headerAMapLastAt;
    size_t headerAMapFreeAt;
    size_t headerPMapFreeAt;
    size_t headerNbtBidAt;       // bid of the NBT root's BREF
    size_t headerNbtRootAt;      // ib of the NBT root's BREF
    size_t headerBbtBidAt;       // bid of the BBT root's BREF
    size_t headerBbtRootAt;      // ib of the BBT root's BREF
    size_t headerAMapValidAt;    // fAMapValid
    size_t headerFreeMapAt;      // rgbFM
    size_t headerFreePageMapAt;  // rgbFP
    size_t headerSentinelAt;     // bSentinel
    size_t headerCryptMethodAt;  // bCryptMethod
    size_t headerCrcFullAt;      // dwCRCFull (Unicode only; 0 in the ANSI layout)

    // B-tree pages: the entries from 0, then cEnt, cEntMax, cbEnt and cLevel
    // from pageShapeAt, then the page trailer from pageTrailerAt: ptype,
    // ptypeRepeat, wSig, then the CRC of the bytes before the trailer and the
    // page's BID. Map pages keep their bits from mapBitsAt.
    size_t pageShapeAt;
    size_t pageTrailerAt;
    size_t pageCrcAt;
    size_t pageBidAt;
    size_t mapBitsAt;
    BtEntryShape nbtLeaf;  // NBT leaf entries
    BtEntryShape btEntry;  // BBT leaf entries, and intermediate entries of both trees

    // Blocks: the trailer after each block's data (cb, wSig, then the CRC of
    // the data and the BID at places of their own), and the subnode blocks'
    // header and entries.
    size_t blockTrailerBytes;
    size_t blockTrailerCrcAt;
    size_t blockTrailerBidAt;
    size_t subnodeHeaderBytes;
    size_t slEntryBytes;
    size_t siEntryBytes;

    uint64_t Id(const ByteReader& r, size_t at) const { return r.Id(at, ansi); }

    // What an 8 KB block holds once its trailer is taken off: the size of
    // every data block of a node but the last.
    constexpr uint64_t FullBlockData() const { return MAX_DISK_BLOCK_BYTES - blockTrailerBytes; }
    // How many child BIDs a full XBLOCK holds, and entries a full SLBLOCK
    // and SIBLOCK.
    constexpr size_t XBlockMaxEntries() const { return (FullBlockData() - XBLOCK_HEADER_BYTES) / idBytes; }
    constexpr size_t SlBlockMaxEntries() const { return (FullBlockData() - subnodeHeaderBytes) / slEntryBytes; }
    constexpr size_t SiBlockMaxEntries() const { return (FullBlockData() - subnodeHeaderBytes) / siEntryBytes; }
    // Bytes a block of cb data bytes takes on disk: data and trailer,
    // rounded up to 64.
    constexpr uint64_t BlockDiskBytes(uint64_t cb) const
    {
        return (cb + blockTrailerBytes + ALLOCATION_SLOT_BYTES - 1) / ALLOCATION_SLOT_BYTES * ALLOCATION_SLOT_BYTES;
    }

    // The size a BBT entry gives its block. The ANSI layout's cb is read
    // signed: 0x8000 and above stands for "too large", given as 0xFFFFFFFF.
    uint64_t BlockSize(uint16_t cb) const { return (ansi && cb >= 0x8000) ? 0xFFFFFFFFu : cb; }

    uint8_t PageType(const uint8_t* page) const { return page[pageTrailerAt]; }
    uint8_t PageTypeRepeat(const uint8_t* page) const { return page[pageTrailerAt + 1]; }
    BtPageShape PageShape(const uint8_t* page) const
    {
        const uint8_t* s = page + pageShapeAt;
        return {s[0], s[1], s[2], s[3]};
    }
    // The entry size and count a page of that tree and level must state.
    BtEntryShape PageEntryShape(bool isBbt, int cLevel) const { return (cLevel == 0 && !isBbt) ? nbtLeaf : btEntry; }

    NbtLeafEntry NbtLeaf(const ByteReader& r, size_t at) const
    {
        return {r.U32(at), ansi ? 0u : r.U32(at + 4), Id(r, at + idBytes), Id(r, at + 2 * idBytes),
                r.U32(at + 3 * idBytes)};
    }
    BbtLeafEntry BbtLeaf(const ByteReader& r, size_t at) const
    {
        return {Id(r, at), Id(r, at + idBytes), r.U16(at + 2 * idBytes)};
    }
    // Intermediate entries: key, the child's BID (unused here), its IB.
    BtBranchEntry Branch(const ByteReader& r, size_t at) const { return {Id(r, at), Id(r, at + 2 * idBytes)}; }

    static BlockHeader Header(const ByteReader& r) { return {r.U8(0), r.U8(1), r.U16(2), r.U32(4)}; }
    size_t XBlockEntryAt(size_t i) const { return XBLOCK_HEADER_BYTES + i * idBytes; }
    uint64_t XBlockEntry(const ByteReader& r, size_t i) const { return Id(r, XBlockEntryAt(i)); }
    size_t SlEntryAt(size_t i) const { return subnodeHeaderBytes + i * slEntryBytes; }
    SlEntry Sl(const ByteReader& r, size_t i) const
    {
        const size_t at = SlEntryAt(i);
        return {r.U32(at), Id(r, at + idBytes), Id(r, at + 2 * idBytes)};
    }
    SiEntry Si(const ByteReader& r, size_t i) const
    {
        const size_t at = subnodeHeaderBytes + i * siEntryBytes;
        return {r.U32(at), Id(r, at + idBytes)};
    }
};

inline constexpr PstLayout ANSI_LAYOUT{
    .ansi = true,
    .idBytes = 4,
    .version = VERSION_ANSI,
    .headerBytes = 512,
    .headerNextBidAt = 24,
    .headerNextPageBidAt = 28,
    .headerUniqueAt = 32,
    .headerNidsAt = 36,
    .headerFileEofAt = 168,
    .headerAMapLastAt = 172,
    .headerAMapFreeAt = 176,
    .headerPMapFreeAt = 180,
    .headerNbtBidAt = 184,
    .headerNbtRootAt = 188,
    .headerBbtBidAt = 192,
    .headerBbtRootAt = 196,
    .headerAMapValidAt = 200,
    .headerFreeMapAt = 204,
    .headerFreePageMapAt = 332,
    .headerSentinelAt = 460,
    .headerCryptMethodAt = 461,
    .headerCrcFullAt = 0,
    .pageShapeAt = 496,
    .pageTrailerAt = 500,
    .pageCrcAt = 508,
    .pageBidAt = 504,
    .mapBitsAt = 4,
    .nbtLeaf = {16, 31},
    .btEntry = {12, 41},
    .blockTrailerBytes = 12,
    .blockTrailerCrcAt = 8,
    .blockTrailerBidAt = 4,
    .subnodeHeaderBytes = 4,
    .slEntryBytes = 12,
    .siEntryBytes = 8,
};

inline constexpr PstLayout UNICODE_LAYOUT{
    .ansi = false,
    .idBytes = 8,
    .version = VERSION_UNICODE,
    .headerBytes = 564,
    .headerNextBidAt = 516,
    .headerNextPageBidAt = 32,
    .headerUniqueAt = 40,
    .headerNidsAt = 44,
    .headerFileEofAt = 184,
    .headerAMapLastAt = 192,
    .headerAMapFreeAt = 200,
    .headerPMapFreeAt = 208,
    .headerNbtBidAt = 216,
    .headerNbtRootAt = 224,
    .headerBbtBidAt = 232,
    .headerBbtRootAt = 240,
    .headerAMapValidAt = 248,
    .headerFreeMapAt = 256,
    .headerFreePageMapAt = 384,
    .headerSentinelAt = 512,
    .headerCryptMethodAt = 513,
    .headerCrcFullAt = 524,
    .pageShapeAt = 488,
    .pageTrailerAt = 496,
    .pageCrcAt = 500,
    .pageBidAt = 504,
    .mapBitsAt = 0,
    .nbtLeaf = {32, 15},
    .btEntry = {24, 20},
    .blockTrailerBytes = 16,
    .blockTrailerCrcAt = 4,
    .blockTrailerBidAt = 8,
    .subnodeHeaderBytes = 8,
    .slEntryBytes = 24,
    .siEntryBytes = 16,
};

inline const PstLayout& LayoutOf(bool ansi)
{
    return ansi ? ANSI_LAYOUT : UNICODE_LAYOUT;
}
