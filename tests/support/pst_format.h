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

namespace pstfix {

using Bytes = std::vector<uint8_t>;

enum class Layout {
    Ansi,     // wVer 14: 32-bit ids and offsets
    Unicode,  // wVer 23: 64-bit ids and offsets
};

// Sizes and offsets that differ between the layouts.
struct Fmt {
    Layout layout;
    explicit Fmt(Layout l) : layout(l) {}
    bool Unicode() const { return layout == Layout::Unicode; }
    int IdBytes() const { return Unicode() ? 8 : 4; }  // BID, IB, B-tree key
    int PageEntryArea() const { return Unicode() ? 488 : 496; }
    int PageTrailerAt() const { return Unicode() ? 496 : 500; }
    int BlockTrailerBytes() const { return Unicode() ? 16 : 12; }
    int NbtLeafEntryBytes() const { return Unicode() ? 32 : 16; }
    int BbtLeafEntryBytes() const { return Unicode() ? 24 : 12; }
    int BtEntryBytes() const { return Unicode() ? 24 : 12; }  // intermediate entries
    int NbtLeafMax() const { return PageEntryArea() / NbtLeafEntryBytes(); }
    int BbtLeafMax() const { return PageEntryArea() / BbtLeafEntryBytes(); }
    int BtEntryMax() const { return PageEntryArea() / BtEntryBytes(); }
    // Largest block on disk (trailer included) and the data that fits in it.
    static constexpr int kMaxBlockDisk = 8192;
    int MaxBlockData() const { return kMaxBlockDisk - BlockTrailerBytes(); }
    int XBlockMaxEntries() const { return (MaxBlockData() - 8) / IdBytes(); }
    int SubnodeHeaderBytes() const { return Unicode() ? 8 : 4; }
    int SlEntryBytes() const { return Unicode() ? 24 : 12; }
    int SiEntryBytes() const { return Unicode() ? 16 : 8; }
    int SlBlockMaxEntries() const { return (MaxBlockData() - SubnodeHeaderBytes()) / SlEntryBytes(); }
    int SiBlockMaxEntries() const { return (MaxBlockData() - SubnodeHeaderBytes()) / SiEntryBytes(); }
    int HeaderBytes() const { return Unicode() ? 564 : 512; }
    uint16_t Version() const { return Unicode() ? 23 : 14; }
    // Bytes of data a B-tree page, an allocation-map page or the header keeps.
    int MapBitsAt() const { return Unicode() ? 0 : 4; }  // ANSI map pages start with 4 bytes of padding
};

// ---- fixed places and kinds
constexpr uint32_t kPageBytes = 512;
constexpr uint64_t kFirstAMap = 0x4400;
constexpr uint64_t kAMapInterval = 496 * 8 * 64;  // 253,952 bytes mapped by one AMap page
constexpr uint8_t kPtypeBbt = 0x80, kPtypeNbt = 0x81, kPtypeFMap = 0x82, kPtypePMap = 0x83, kPtypeAMap = 0x84,
                  kPtypeFPMap = 0x85;
constexpr uint64_t kBidInternal = 0x2;

// NID types and the fixed NIDs of a message store.
constexpr uint32_t kNidTypeHid = 0x00, kNidTypeInternal = 0x01, kNidTypeNormalFolder = 0x02,
                   kNidTypeSearchFolder = 0x03, kNidTypeNormalMessage = 0x04, kNidTypeAttachment = 0x05,
                   kNidTypeHierarchyTable = 0x0D, kNidTypeContentsTable = 0x0E, kNidTypeAssocContentsTable = 0x0F,
                   kNidTypeLtp = 0x1F;
constexpr uint64_t kNidMessageStore = 0x21, kNidNameToIdMap = 0x61, kNidRootFolder = 0x122;
constexpr uint64_t kNidRecipientTable = 0x692, kNidAttachmentTable = 0x671;
inline uint64_t MakeNid(uint32_t type, uint32_t index)
{
    return (static_cast<uint64_t>(index) << 5) | (type & 0x1F);
}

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
struct SlEntry {
    uint64_t nid = 0, dataBid = 0, subBid = 0;
};
struct SiEntry {
    uint64_t nid = 0, slBid = 0;  // first NID of the child SLBLOCK
};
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

// An allocation-map page (AMap, PMap, FMap or FPMap) with the given 496 bytes of map data.
Bytes MakeMapPage(const Fmt& f, uint8_t ptype, const uint8_t* mapBytes496, uint64_t ib);

// ---- header
struct HeaderFields {
    int cryptMethod = 0;
    uint64_t nextBid = 4, nextPageBid = 1;
    uint32_t unique = 1;
    uint32_t nextNidIndex[32] = {};  // rgnid: next index per NID type
    uint64_t fileEof = 0, amapLast = 0, amapFree = 0, pmapFree = 0;
    uint64_t nbtRootBid = 0, nbtRootIb = 0, bbtRootBid = 0, bbtRootIb = 0;
    uint8_t amapValid = 2;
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
