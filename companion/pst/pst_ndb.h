#pragma once
// The node database layer of the PST writer (Unicode layout): blocks with
// their trailers, XBLOCK/XXBLOCK trees for large node data, SLBLOCK/SIBLOCK
// subnode trees, the NBT and BBT built as B-trees at close, the allocation
// maps and the header. The file is written in one pass: blocks go out as
// they are made and only the index (one 24-byte entry per block, one 32-byte
// entry per node) stays in memory. The header's root structure is written
// last, after everything it names is on disk and synced, so a file that was
// cut short never looks like a finished store.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "format/crc.h"
#include "format/mapi_tags.h"
#include "format/pst_layout.h"

class QFile;

namespace pstw {

using Bytes = std::vector<uint8_t>;

// The writer writes the Unicode layout only.
inline constexpr const PstLayout& kLayout = UNICODE_LAYOUT;
// Blocks are placed so that none of at most this size crosses a boundary of
// it, and larger ones start on one: a block is then read with as few
// file-system pages as it can be.
constexpr uint64_t kAllocationPage = 4096;

// ---- little-endian helpers
void PutLE(uint8_t* at, uint64_t value, int width);
void AppendLE(Bytes& out, uint64_t value, int width);
// The permutation coding of data blocks (CRYPT_PERMUTE), encoding direction.
void PermuteEncode(uint8_t* data, size_t size);

// ---- allocation-map geometry
inline uint64_t AMapOffset(uint64_t interval)
{
    return FIRST_AMAP_AT + interval * AMAP_INTERVAL_BYTES;
}
// The map pages that open AMap interval n, in file order: the AMap, a PMap
// every 8th interval, an FMap every 496th from interval 128 on, an FPMap
// every 31,744th from interval 8192 on.
struct MapSlot {
    uint64_t ib;
    uint8_t ptype;
};
std::vector<MapSlot> MapPagesOfInterval(uint64_t n);

struct BlockEntry {  // one BBT entry: 24 bytes
    uint64_t bid = 0, ib = 0;
    uint16_t cb = 0, cRef = 0;
};
struct NodeEntry {  // one NBT entry
    uint32_t nid = 0, parentNid = 0;
    uint64_t dataBid = 0, subBid = 0;
};
struct SubnodeEntry {  // one SLBLOCK entry
    uint32_t nid = 0;
    uint64_t dataBid = 0, subBid = 0;
};

// The output file: written mostly in increasing order through a buffer, with
// a few writes back into room reserved earlier.
class OutputFile {
public:
    OutputFile();
    ~OutputFile();
    // Creates the file; with `exclusive` it must not exist yet.
    bool Create(const QString& path, bool exclusive);
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size);
    bool Flush();
    // Flushes and asks the system to put the bytes on the disk.
    bool Sync();
    bool Resize(uint64_t length);
    // Flushes and closes the file; false when that or anything before failed.
    bool Close();
    QString ErrorString() const { return m_error; }
    // The errno behind the first failure; 0 when none or not a system call's.
    int SystemError() const { return m_systemError; }
    bool Ok() const { return m_ok; }

private:
    bool Fail(const QString& what, int error);
    bool WriteWhole(uint64_t offset, const uint8_t* data, size_t size);
    int m_fd = -1;
    Bytes m_buffer;
    uint64_t m_bufferAt = 0;
    bool m_ok = false;
    QString m_error;
    int m_systemError = 0;
};

// What the header holds besides the tree roots and the allocation state.
struct HeaderCounters {
    uint32_t lastNidIndex[32] = {};  // rgnid: the last index used per NID type
    uint32_t unique = 0;
};

class NdbWriter {
public:
    explicit NdbWriter(OutputFile* out);

    // Reserves the header's room; nothing that looks like a store is written yet.
    bool Start();

    // ---- blocks (each returns the new block's BID, 0 when writing failed)
    // A data block, encoded with the permutation coding.
    uint64_t WriteDataBlock(const uint8_t* plain, size_t size);
    uint64_t WriteDataBlock(const Bytes& plain) { return WriteDataBlock(plain.data(), plain.size()); }
    // An internal block (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK), never encoded.
    uint64_t WriteInternalBlock(const Bytes& bytes);
    // One more reference to a block written earlier (a node sharing it).
    void AddReference(uint64_t bid);
    // Node data over data blocks already written, in order: the single block
    // itself, or an XBLOCK (XXBLOCK when one XBLOCK cannot list them all).
    uint64_t WriteDataTree(const std::vector<uint64_t>& blockBids, const std::vector<uint32_t>& blockSizes);
    // A subnode tree: one SLBLOCK, or SLBLOCKs under an SIBLOCK. Entries are
    // sorted here. Returns 0 for no entries.
    uint64_t WriteSubnodeTree(std::vector<SubnodeEntry> entries);

    // ---- nodes
    void AddNode(const NodeEntry& entry) { m_nodes.push_back(entry); }

    // Bytes of the file in use so far (blocks placed; map pages and trees
    // still due at close are not counted).
    uint64_t BytesPlaced() const { return m_cursor; }
    size_t BlockCount() const { return m_blocks.size(); }
    // Forgets the blocks written since BlockCount() was `mark`: they leave
    // the index and their room is free again in the allocation maps.
    void Rollback(size_t mark);
    bool Ok() const { return m_ok && m_out->Ok(); }

    // Writes the B-trees and the allocation maps, syncs, then writes the
    // header and syncs again.
    bool Finish(const HeaderCounters& counters);

private:
    uint64_t Place(uint64_t size, uint64_t align);
    uint64_t NextBid(bool internal) { return (m_nextBidIndex++ << 2) | (internal ? BID_INTERNAL_BIT : 0); }
    uint64_t StoreBlock(uint64_t bid, const uint8_t* stored, size_t size);
    void MarkUsed(uint64_t ib, uint64_t size, bool used = true);
    bool IsUsed(uint64_t slot) const;
    template <typename Entry, typename Leaf>
    BlockEntry BuildTree(const std::vector<Entry>& entries, uint8_t ptype, int leafMax, Leaf makeLeaf);
    bool WritePage(uint64_t ib, const Bytes& page);
    uint64_t WriteMapPages(uint64_t intervals);
    Bytes MakeHeader(const HeaderCounters& counters, uint64_t fileEof, uint64_t amapLast, uint64_t amapFree,
                     const BlockEntry& nbtRoot, const BlockEntry& bbtRoot) const;

    OutputFile* m_out;
    bool m_ok = true;
    uint64_t m_cursor = 0;
    uint64_t m_nextBidIndex = 1;
    uint64_t m_nextPageBid = 1;
    std::vector<uint64_t> m_used;      // one bit per 64 bytes of file
    std::vector<BlockEntry> m_blocks;  // in BID order: BIDs only grow
    std::vector<NodeEntry> m_nodes;
};

}  // namespace pstw
