#pragma once
// The node database writer: places blocks in the file as they come (64-byte
// aligned, around the allocation-map pages), keeps the BBT and NBT entries,
// and on Finish writes both B-trees, the allocation maps and the header. It
// streams to a sink, so files far larger than memory can be written; only the
// tree entries and one bit per 64 bytes of file stay in memory.
#include <QString>
#include <cstdint>
#include <vector>

#include "companion/pst/pst_ndb.h"
#include "tests/support/pst_format.h"

namespace pstfix {

// Where the file's bytes go. Writes come mostly in increasing order; Finish
// goes back to fill in the map pages and the header.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
    // Sets the final file length (extends with zeros or cuts).
    virtual bool SetLength(uint64_t length) = 0;
};

class MemorySink : public Sink {
public:
    Bytes data;
    bool WriteAt(uint64_t offset, const uint8_t* p, size_t size) override;
    bool SetLength(uint64_t length) override;
};

// A file written through the PST writing library's buffered output file.
class FileSink : public Sink {
public:
    explicit FileSink(const QString& path);
    bool IsOpen() const { return m_file.Ok(); }
    bool WriteAt(uint64_t offset, const uint8_t* p, size_t size) override { return m_file.WriteAt(offset, p, size); }
    bool SetLength(uint64_t length) override { return m_file.Resize(length); }
    bool Flush() { return m_file.Flush(); }

private:
    pstw::OutputFile m_file;
};

// Limits of entries per B-tree page; 0 means "as many as the page holds".
// Small values give deep trees from few entries (intermediate pages take at
// least 2).
struct Fanout {
    int nbtLeaf = 0, bbtLeaf = 0, intermediate = 0;
};

struct PageRecord {
    uint64_t ib = 0, bid = 0, firstKey = 0;
    bool nbt = false;
    int level = 0;
    int count = 0;
    bool stale = false;  // an extra copy outside the live trees
};

class PstWriter {
public:
    PstWriter(Layout layout, int cryptMethod, Sink* sink);

    const Fmt& Format() const { return m_fmt; }
    int CryptMethod() const { return m_crypt; }
    void SetFanout(const Fanout& fanout) { m_fanout = fanout; }

    // ---- blocks; each returns the new block's BID (0 when the sink failed)
    uint64_t NewBid(bool internal);
    // A data block: encoded with the file's method unless `encode` is false.
    uint64_t WriteDataBlock(const Bytes& plain, bool encode = true);
    // An internal block (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK): never encoded.
    uint64_t WriteInternalBlock(const Bytes& bytes);
    // Stores bytes as they are under a BID the caller chose (for damage).
    uint64_t WriteBlockAs(uint64_t bid, const Bytes& stored);
    // Node data of any size: one data block, or split over data blocks under
    // an XBLOCK (or an XXBLOCK when one XBLOCK cannot list them all).
    uint64_t WriteNodeData(const Bytes& data);
    // Node data already cut into blocks (heaps keep a page map per block).
    uint64_t WriteNodeBlocks(const std::vector<Bytes>& blocks);
    // A subnode tree for the entries (sorted here): one SLBLOCK, or SLBLOCKs
    // under an SIBLOCK when they do not fit in one.
    uint64_t WriteSubnodes(std::vector<SlEntry> entries);

    // ---- nodes and tree edits
    void AddNode(const NbtEntry& entry) { m_nodes.push_back(entry); }
    // The block keeps its bytes in the file but gets no BBT entry.
    void DropBbtEntry(uint64_t bid);
    void SetBbtRefCount(uint64_t bid, uint16_t cRef);
    // Extra leaf pages written into free space, unreachable from the roots.
    void AddStaleNbtLeaf(const std::vector<NbtEntry>& entries) { m_staleNbt.push_back(entries); }
    void AddStaleBbtLeaf(const std::vector<BbtEntry>& entries) { m_staleBbt.push_back(entries); }

    // Writes the trees, stale pages, allocation maps and header.
    bool Finish();
    // Room past everything placed so far that the AMap leaves free (after
    // Finish: free space inside the file, or past its end once that is used up).
    uint64_t ReserveUnmapped(uint64_t size, uint64_t align) { return Place(size, align, false); }
    uint64_t NewPageBid() { return m_nextPageBid++; }

    // ---- what was written (valid after Finish)
    const std::vector<BbtEntry>& Blocks() const { return m_blocks; }  // sorted by BID, dropped ones included
    const std::vector<NbtEntry>& Nodes() const { return m_nodes; }    // sorted by NID
    const std::vector<PageRecord>& Pages() const { return m_pages; }
    const BbtEntry* FindBlock(uint64_t bid) const;
    const NbtEntry* FindNode(uint64_t nid) const;
    const HeaderFields& Header() const { return m_header; }
    uint64_t FileEnd() const { return m_header.fileEof; }
    uint64_t BytesPlaced() const { return m_cursor; }
    bool Ok() const { return m_ok; }

private:
    uint64_t Place(uint64_t size, uint64_t align, bool markUsed);
    uint64_t ReservedEnd(uint64_t interval) const;
    void Mark(uint64_t ib, uint64_t size);
    bool IsMarked(uint64_t slot) const;
    uint64_t Store(uint64_t bid, const Bytes& stored);
    template <typename Entry, typename MakeLeaf>
    PageRecord BuildTree(const std::vector<Entry>& leafEntries, bool nbt, int leafMax, MakeLeaf makeLeaf);
    void WriteMapPages(uint64_t intervals);

    Fmt m_fmt;
    int m_crypt;
    Sink* m_sink;
    Fanout m_fanout;
    bool m_ok = true;
    uint64_t m_cursor = 0;
    uint64_t m_nextBidIndex = 1;
    uint64_t m_nextPageBid = 1;
    std::vector<uint64_t> m_used;  // one bit per 64 bytes of file
    std::vector<BbtEntry> m_blocks;
    std::vector<uint64_t> m_dropped;
    std::vector<NbtEntry> m_nodes;
    std::vector<std::vector<NbtEntry>> m_staleNbt;
    std::vector<std::vector<BbtEntry>> m_staleBbt;
    std::vector<PageRecord> m_pages;
    HeaderFields m_header;
};

}  // namespace pstfix
