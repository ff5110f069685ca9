#pragma once
// Where the fields of the on-disk structures lie in the two layouts of the
// file (ANSI: 32-bit BIDs, byte offsets and keys; Unicode: 64-bit), and small
// decoders that read one entry of each kind into a struct. The readers of
// header fields, B-tree pages, blocks and subnode blocks take their offsets
// from here.
#include <cstddef>
#include <cstdint>

#include "byte_reader.h"

// The header fields both layouts keep in the same place.
inline constexpr size_t HEADER_MAGIC_AT = 0;     // "!BDN"
inline constexpr size_t HEADER_VERSION_AT = 10;  // wVer: it names the layout

// Page types, in the first byte of a B-tree page's trailer (and repeated in
// the second).
inline constexpr uint8_t PTYPE_BBT = 0x80;
inline constexpr uint8_t PTYPE_NBT = 0x81;
// Block types, in the first byte of an internal block.
inline constexpr uint8_t BTYPE_XBLOCK = 0x01;   // XBLOCK and XXBLOCK
inline constexpr uint8_t BTYPE_SUBNODE = 0x02;  // SLBLOCK and SIBLOCK
// The largest block on disk, trailer included.
inline constexpr size_t MAX_DISK_BLOCK_BYTES = 8192;
// XBLOCK/XXBLOCK header: btype, cLevel, cEnt (16 bits), lcbTotal (32 bits).
inline constexpr size_t XBLOCK_HEADER_BYTES = 8;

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

    // Header fields.
    size_t headerCryptMethodAt;  // bCryptMethod
    size_t headerNbtRootAt;      // ib of the NBT root's BREF
    size_t headerBbtRootAt;      // ib of the BBT root's BREF

    // B-tree pages: the entries from 0, then cEnt, cEntMax, cbEnt and cLevel
    // from pageShapeAt, then the page trailer from pageTrailerAt.
    size_t pageShapeAt;
    size_t pageTrailerAt;
    BtEntryShape nbtLeaf;  // NBT leaf entries
    BtEntryShape btEntry;  // BBT leaf entries, and intermediate entries of both trees

    // Blocks: the trailer after each block's data, and the subnode blocks'
    // header and entries.
    size_t blockTrailerBytes;
    size_t subnodeHeaderBytes;
    size_t slEntryBytes;
    size_t siEntryBytes;

    uint64_t Id(const ByteReader& r, size_t at) const { return r.Id(at, ansi); }

    // What an 8 KB block holds once its trailer is taken off: the size of
    // every data block of a node but the last.
    uint64_t FullBlockData() const { return MAX_DISK_BLOCK_BYTES - blockTrailerBytes; }
    // How many child BIDs a full XBLOCK holds.
    size_t XBlockMaxEntries() const { return (FullBlockData() - XBLOCK_HEADER_BYTES) / idBytes; }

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
    .headerCryptMethodAt = 461,
    .headerNbtRootAt = 188,
    .headerBbtRootAt = 196,
    .pageShapeAt = 496,
    .pageTrailerAt = 500,
    .nbtLeaf = {16, 31},
    .btEntry = {12, 41},
    .blockTrailerBytes = 12,
    .subnodeHeaderBytes = 4,
    .slEntryBytes = 12,
    .siEntryBytes = 8,
};

inline constexpr PstLayout UNICODE_LAYOUT{
    .ansi = false,
    .idBytes = 8,
    .headerCryptMethodAt = 513,
    .headerNbtRootAt = 224,
    .headerBbtRootAt = 240,
    .pageShapeAt = 488,
    .pageTrailerAt = 496,
    .nbtLeaf = {32, 15},
    .btEntry = {24, 20},
    .blockTrailerBytes = 16,
    .subnodeHeaderBytes = 8,
    .slEntryBytes = 24,
    .siEntryBytes = 16,
};

inline const PstLayout& LayoutOf(bool ansi)
{
    return ansi ? ANSI_LAYOUT : UNICODE_LAYOUT;
}
