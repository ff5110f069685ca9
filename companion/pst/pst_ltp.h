#pragma once
// The lists-tables-properties layer of the PST writer: heap-on-node over as
// many blocks as it needs, BTH, property contexts and table contexts. Heap
// blocks are written as soon as they are full (only the first block, and the
// fill-level blocks every 128, are held until the end), table rows stream
// into the row matrix, and values over the heap's allocation limit go to
// subnodes, so a node of any size is written with little memory.
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "companion/pst/pst_ndb.h"
#include "format/prop_types.h"

namespace pstw {

// Types whose value sits in the property record itself (at most 4 bytes).
bool IsInlineType(uint16_t type);
// Fixed-size types and their size (0 for variable-size types).
int FixedSize(uint16_t type);
// Bytes a value of this type takes in a table row.
int CellBytes(uint16_t type);
// Whether the writer knows how to store this type at all.
bool IsKnownType(uint16_t type);

// Hands out NIDs that are unique in the whole file (subnodes included, as
// the header's counters count them).
class NidSource {
public:
    virtual ~NidSource() = default;
    virtual uint32_t NewNid(uint32_t type) = 0;
};

struct NodeParts {
    uint64_t dataBid = 0, subBid = 0;
};

// ---- heap-on-node geometry
// Bytes the heap's own header takes at the start of block `index`: HNHDR in
// block 0, HNBITMAPHDR in blocks 8, 136, 264 ..., HNPAGEHDR in the others.
size_t HeapBlockHeaderBytes(size_t index);
// The page map that ends a heap block of `allocs` allocations: cAlloc,
// cFree, the allocation starts and the end of the last allocation.
size_t HeapPageMapBytes(size_t allocs);
// Free bytes of a heap block as its fill level (0 = nearly empty, 15 = full).
uint8_t HeapFillLevel(size_t freeBytes);

// Layout knobs, for tests that want heaps over several blocks or tables with
// their rows in a subnode while the data is still small.
struct LtpOptions {
    size_t maxHeapBlock = kLayout.FullBlockData();  // largest heap block to fill
    bool rowsInSubnode = false;                     // table rows always in a subnode
};

class HeapWriter {
public:
    HeapWriter(NdbWriter& ndb, uint8_t clientSig, size_t maxBlock);

    // Returns the HID, or 0 when the value cannot be placed.
    uint32_t Allocate(const uint8_t* bytes, size_t size);
    uint32_t Allocate(const Bytes& b) { return Allocate(b.data(), b.size()); }
    // Rewrites an allocation of a block not yet written (the first block is
    // held to the end) with bytes of the same size.
    bool Patch(uint32_t hid, const Bytes& bytes);
    // The largest allocation this heap takes (smaller than the format's
    // limit when the heap's blocks are made small).
    size_t MaxAlloc() const;
    void SetUserRoot(uint32_t hid) { m_userRoot = hid; }
    // Writes the blocks still held and returns the node's data BID.
    uint64_t Finish();
    bool Ok() const { return m_ok; }

private:
    struct Block {
        Bytes data;  // header and allocations
        std::vector<uint16_t> starts;
    };
    static bool Held(size_t index) { return index == 0 || (index >= 8 && (index - 8) % 128 == 0); }
    void StartBlock();
    Bytes Seal(size_t index, Block& block);
    void Emit(size_t index, Block& block);

    NdbWriter& m_ndb;
    uint8_t m_clientSig;
    size_t m_maxBlock;
    uint32_t m_userRoot = 0;
    bool m_ok = true;
    Block m_current;
    size_t m_currentIndex = 0;
    std::map<size_t, Block> m_held;
    std::vector<uint64_t> m_bids;   // per block
    std::vector<uint32_t> m_sizes;  // per block
    std::vector<uint8_t> m_fill;    // per block
};

// A BTH filled in key order; leaves are allocated as they fill. Its header
// is allocated when it is made (the first allocation of a heap, where readers
// of property contexts look for it) and filled in at the end.
class BthWriter {
public:
    BthWriter(HeapWriter& heap, int cbKey, int cbEnt);
    // Keys must come in strictly increasing order.
    bool Add(uint64_t key, const Bytes& data);
    // Builds the index levels and the header; returns the header's HID (0 on failure).
    uint32_t Finish();

private:
    void FlushLeaf();
    HeapWriter& m_heap;
    int m_cbKey, m_cbEnt;
    uint32_t m_header = 0;
    Bytes m_leaf;
    uint64_t m_leafFirst = 0;
    bool m_haveKey = false;
    uint64_t m_lastKey = 0;
    bool m_ok = true;
    std::vector<std::pair<uint64_t, uint32_t>> m_leaves;
};

// Values that do not fit a record or a cell: in the heap when small, else in
// a subnode of their own.
class ValueStore {
public:
    ValueStore(NdbWriter& ndb, NidSource& nids, HeapWriter& heap) : m_ndb(ndb), m_nids(nids), m_heap(heap) {}
    // Returns the HNID (0 for an empty value), or 0 with ok cleared.
    uint32_t Store(const uint8_t* bytes, size_t size);
    void AddSubnode(const SubnodeEntry& e) { m_subnodes.push_back(e); }
    const std::vector<SubnodeEntry>& Subnodes() const { return m_subnodes; }
    bool Ok() const { return m_ok; }
    QString Error() const { return m_error; }

private:
    NdbWriter& m_ndb;
    NidSource& m_nids;
    HeapWriter& m_heap;
    std::vector<SubnodeEntry> m_subnodes;
    bool m_ok = true;
    QString m_error;
};

// A property context. Values are stored as they are added; the BTH is built
// at the end from the records (a few bytes per property).
class PcWriter {
public:
    PcWriter(NdbWriter& ndb, NidSource& nids, const LtpOptions& options);
    // A value as stored: little-endian, strings UTF-16LE without terminator.
    bool Add(uint16_t id, uint16_t type, const uint8_t* bytes, size_t size);
    bool Add(uint16_t id, uint16_t type, const Bytes& b) { return Add(id, type, b.data(), b.size()); }
    // An object value (an attached message): the subnode holding it.
    bool AddObject(uint16_t id, const SubnodeEntry& node, uint32_t size);
    // A further subnode of the node (tables, attachment objects).
    void AddSubnode(const SubnodeEntry& e) { m_values.AddSubnode(e); }
    NodeParts Finish();
    QString Error() const { return m_values.Error(); }

private:
    NdbWriter& m_ndb;
    HeapWriter m_heap;
    ValueStore m_values;
    BthWriter m_bth;
    std::map<uint16_t, std::pair<uint16_t, uint32_t>> m_records;  // id -> (type, value HNID)
    bool m_ok = true;
};

// A cell of a table row: the column's tag and the value as stored.
struct Cell {
    uint32_t tag = 0;
    Bytes value;
};

// Where the cells of a table context's rows lie: 8- and 4-byte cells first,
// then 2-byte, then 1-byte ones, each group in the order the columns are
// given; the cell existence bitmap (a bit per column, in that order) ends
// the row.
struct TcColumnPlace {
    uint32_t tag = 0;
    int ib = 0, cb = 0, bit = 0;
};
struct TcRowLayout {
    std::vector<TcColumnPlace> columns;  // in the order given
    int ends[3] = {0, 0, 0};             // TCI_4b, TCI_2b, TCI_1b: where each group ends
    int rowSize = 0;                     // TCI_bm: the cells and the bitmap
};
TcRowLayout LayOutTcRow(const std::vector<uint32_t>& tags);
// The TCINFO of a table of that layout, its columns sorted by tag.
Bytes TcInfo(const TcRowLayout& layout, uint32_t hidRowIndex, uint32_t hnidRows);

// A table context whose rows are added one by one in increasing row-id
// order; the number of rows is known beforehand (it decides whether the row
// matrix goes into the heap or into a subnode).
class TcWriter {
public:
    // `tags`: the columns besides the row id and row version.
    TcWriter(NdbWriter& ndb, NidSource& nids, const std::vector<uint32_t>& tags, uint64_t rowCount,
             const LtpOptions& options);
    // Cells whose tag is no column, or whose type differs, are left out.
    bool AddRow(uint32_t rowId, const std::vector<Cell>& cells);
    NodeParts Finish();
    QString Error() const { return m_values.Error(); }

private:
    using Column = TcColumnPlace;
    void FlushRowBlock();
    NdbWriter& m_ndb;
    NidSource& m_nids;
    HeapWriter m_heap;
    ValueStore m_values;
    BthWriter m_index;
    TcRowLayout m_layout;  // columns in row order; the bitmap starts at ends[2]
    uint64_t m_rowCount, m_rowsAdded = 0;
    bool m_inSubnode;
    Bytes m_rows;  // the matrix in the heap, or the current row block
    size_t m_rowsPerBlock = 0;
    std::vector<uint64_t> m_rowBids;
    std::vector<uint32_t> m_rowSizes;
    uint32_t m_rowVersion = 0;
    bool m_ok = true;
};

}  // namespace pstw
