#pragma once
// Encoding primitives of the PST file format (node database layer): the
// layout constants of both layouts, CRCs and signatures, and the byte images
// of the header, B-tree pages, allocation-map pages, blocks and their
// trailers, XBLOCK/XXBLOCK and SLBLOCK/SIBLOCK. Pure functions over byte
// vectors; nothing here knows about files or fixtures. What the PST writing
// library has for the Unicode layout (checks, byte helpers, map geometry)
// is taken from it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "companion/pst/pst_ndb.h"
#include "format/crc.h"
#include "format/mapi_tags.h"
#include "format/pst_layout.h"

namespace pstfix {

using Bytes = std::vector<uint8_t>;

enum class Layout {
    Ansi,     // wVer 14: 32-bit ids and offsets
    Unicode,  // wVer 23: 64-bit ids and offsets
};

// Sizes and offsets that differ between the layouts, as the format library
// gives them.
struct Fmt {
    Layout layout;
    explicit Fmt(Layout l) : layout(l) {}
    bool Unicode() const { return layout == Layout::Unicode; }
    const PstLayout& L() const { return LayoutOf(!Unicode()); }
    int IdBytes() const { return static_cast<int>(L().idBytes); }  // BID, IB, B-tree key
    int PageEntryArea() const { return static_cast<int>(L().pageShapeAt); }
    int PageTrailerAt() const { return static_cast<int>(L().pageTrailerAt); }
    int BlockTrailerBytes() const { return static_cast<int>(L().blockTrailerBytes); }
    int NbtLeafEntryBytes() const { return L().nbtLeaf.bytes; }
    int BbtLeafEntryBytes() const { return L().btEntry.bytes; }
    int BtEntryBytes() const { return L().btEntry.bytes; }  // intermediate entries
    int NbtLeafMax() const { return L().nbtLeaf.max; }
    int BbtLeafMax() const { return L().btEntry.max; }
    int BtEntryMax() const { return L().btEntry.max; }
    // The data that fits in the largest block.
    int MaxBlockData() const { return static_cast<int>(L().FullBlockData()); }
    int XBlockMaxEntries() const { return static_cast<int>(L().XBlockMaxEntries()); }
    int SubnodeHeaderBytes() const { return static_cast<int>(L().subnodeHeaderBytes); }
    int SlEntryBytes() const { return static_cast<int>(L().slEntryBytes); }
    int SiEntryBytes() const { return static_cast<int>(L().siEntryBytes); }
    int SlBlockMaxEntries() const { return static_cast<int>(L().SlBlockMaxEntries()); }
    int SiBlockMaxEntries() const { return static_cast<int>(L().SiBlockMaxEntries()); }
    int HeaderBytes() const { return static_cast<int>(L().headerBytes); }
    uint16_t Version() const { return L().version; }
    // ANSI map pages start with 4 bytes of padding.
    int MapBitsAt() const { return static_cast<int>(L().mapBitsAt); }
};

// ---- checks
// The CRC of the format: the reflected 0xEDB88320 polynomial, seed 0, no final inversion.
uint32_t ComputeCrc(const uint8_t* data, size_t size, uint32_t crc = 0);
// wSig of pages and blocks.
uint16_t ComputeSig(uint64_t ib, uint64_t bid);

// ---- little-endian helpers
void PutU(uint8_t* at, uint64_t value, int width);
uint64_t GetU(const uint8_t* at, int width);
void Append(Bytes& out, uint64_t value, int width);

// ---- blocks
// Bytes a block of cb data bytes takes on disk: data, trailer, rounded to 64.
uint64_t BlockDiskSize(const Fmt& f, size_t cb);
// The on-disk image of a block: data (already encoded when it needs to be),
// padding and trailer (cb, wSig, CRC over the stored data, BID).
Bytes FinishBlock(const Fmt& f, const Bytes& stored, uint64_t bid, uint64_t ib);
// Just the trailer (BlockTrailerBytes long) of such a block.
void BlockTail(const Fmt& f, const Bytes& stored, uint64_t bid, uint64_t ib, uint8_t* tail);
// Encodes a data block's bytes in place with the file's method (0, 1, 2);
// the cyclic key is the low 32 bits of the BID. Internal blocks are never encoded.
void EncodeData(Bytes& data, uint64_t bid, int cryptMethod);

// XBLOCK (level 1, children are data blocks) or XXBLOCK (level 2).
Bytes MakeXBlock(const Fmt& f, int level, uint32_t lcbTotal, const std::vector<uint64_t>& children);
// SlEntry and SiEntry: the format library's.
Bytes MakeSlBlock(const Fmt& f, const std::vector<SlEntry>& entries);
Bytes MakeSiBlock(const Fmt& f, const std::vector<SiEntry>& entries);

// ---- B-tree pages
struct NbtEntry {
    uint64_t nid = 0, dataBid = 0, subBid = 0, parentNid = 0;
};
struct BbtEntry {
    uint64_t bid = 0, ib = 0;
    uint16_t cb = 0, cRef = 1;
};
struct BtEntry {  // intermediate entry: first key of the child and where the child is
    uint64_t key = 0, bid = 0, ib = 0;
};
Bytes MakeNbtLeafPage(const Fmt& f, const std::vector<NbtEntry>& entries, uint64_t pageBid, uint64_t ib);
Bytes MakeBbtLeafPage(const Fmt& f, const std::vector<BbtEntry>& entries, uint64_t pageBid, uint64_t ib);
Bytes MakeIntermediatePage(const Fmt& f, bool nbt, int level, const std::vector<BtEntry>& entries, uint64_t pageBid,
                           uint64_t ib);
// Writes ptype, ptypeRepeat, wSig, CRC and BID into the last bytes of a page.
// Map pages carry wSig 0 and their own offset as BID.
void SealPage(const Fmt& f, uint8_t* page, uint8_t ptype, uint64_t pageBid, uint64_t ib);

// An allocation-map page (AMap, PMap, FMap or FPMap) with the given MAP_PAGE_BYTES of map data.
Bytes MakeMapPage(const Fmt& f, uint8_t ptype, const uint8_t* mapBytes496, uint64_t ib);

// ---- header
struct HeaderFields {
    int cryptMethod = 0;
    uint64_t nextBid = 4, nextPageBid = 1;
    uint32_t unique = 1;
    uint32_t nextNidIndex[32] = {};  // rgnid: next index per NID type
    uint64_t fileEof = 0, amapLast = 0, amapFree = 0, pmapFree = 0;
    uint64_t nbtRootBid = 0, nbtRootIb = 0, bbtRootBid = 0, bbtRootIb = 0;
    uint8_t amapValid = AMAP_VALID;
};
Bytes MakeHeader(const Fmt& f, const HeaderFields& h);
// Recomputes dwCRCPartial (and dwCRCFull in the Unicode layout) of a header image.
void SealHeader(const Fmt& f, uint8_t* header);
// Field offsets for those who patch a header in place.
struct HeaderOffsets {
    int fileEof, amapLast, nbtBid, nbtIb, bbtBid, bbtIb, amapValid, cryptMethod;
};
HeaderOffsets HeaderFieldOffsets(const Fmt& f);

// ---- allocation-map geometry (the PST writing library's; the ANSI layout
// has no FPMap pages)
using pstw::AMapOffset;
using pstw::MapSlot;
std::vector<MapSlot> MapPagesOfInterval(const Fmt& f, uint64_t n);

}  // namespace pstfix
