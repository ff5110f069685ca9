#pragma once
// Encoding primitives of the lists-tables-properties layer: heap-on-node
// (HN) over one or more blocks, BTH (B-tree on heap), property contexts (PC)
// and table contexts (TC), plus typed property values. The output is a
// NodeImage: the node's blocks and its subnodes, not yet placed in a file.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "format/prop_types.h"
#include "tests/support/pst_format.h"

namespace pstfix {

struct PropValue {
    uint16_t id = 0;
    uint16_t type = 0;
    Bytes data;  // the value as stored: little-endian, strings without terminator

    static PropValue Int16(uint16_t id, int16_t v);
    static PropValue Int32(uint16_t id, uint32_t v);
    static PropValue Bool(uint16_t id, bool v);
    static PropValue Int64(uint16_t id, int64_t v);
    static PropValue Double(uint16_t id, double v);
    static PropValue Systime(uint16_t id, uint64_t filetime);
    static PropValue Unicode(uint16_t id, const QString& text);      // 0x001F, UTF-16LE
    static PropValue String8(uint16_t id, const QByteArray& bytes);  // 0x001E, bytes as given
    static PropValue Binary(uint16_t id, const QByteArray& bytes);
    static PropValue Guid(uint16_t id, const uint8_t guid[16]);
    static PropValue MvInt32(uint16_t id, const std::vector<uint32_t>& values);
    static PropValue MvUnicode(uint16_t id, const QStringList& values);
    static PropValue MvBinary(uint16_t id, const std::vector<QByteArray>& values);
    // Any type, bytes as given (for odd or damaged values).
    static PropValue Raw(uint16_t id, uint16_t type, const QByteArray& bytes);
};
// Types whose value sits in dwValueHnid itself.
bool IsInlineType(uint16_t type);
// A FILETIME from a UTC date and time (seconds since 1970).
uint64_t FileTimeFromUnix(int64_t secondsSince1970);

// What a node holds before placement: its data cut into blocks (a heap keeps
// one block per heap page) and its subnodes, each again a NodeImage.
struct NodeImage {
    // User-provided: clang with libstdc++ cannot otherwise decide whether the
    // recursive pair below is default constructible.
    NodeImage() {}
    std::vector<Bytes> blocks;
    std::vector<std::pair<uint64_t, NodeImage>> subnodes;
    void AddSubnode(uint64_t nid, NodeImage image) { subnodes.emplace_back(nid, std::move(image)); }
};
// A node whose data is plain bytes (split into blocks of at most maxBlock).
NodeImage PlainNode(const Bytes& data, size_t maxBlock);

// ---- heap-on-node
class HeapBuilder {
public:
    // maxBlockBytes: the largest block the heap may fill (at most the layout's
    // block data size); a small value spreads a heap over several blocks.
    HeapBuilder(uint8_t clientSig, size_t maxBlockBytes);

    // Returns the HID (block index in the high 16 bits, allocation index << 5).
    uint32_t Allocate(const Bytes& bytes);
    // The bytes of an earlier allocation, to fill in once their size is known.
    Bytes& At(uint32_t hid);
    // Later allocations go to a fresh block.
    void StartNewBlock();
    void SetUserRoot(uint32_t hid) { m_userRoot = hid; }
    size_t BlockCount() const { return m_blocks.size(); }
    // One byte image per heap block: HNHDR / HNPAGEHDR / HNBITMAPHDR, the
    // allocations, and the page map at the end.
    std::vector<Bytes> Finish() const;

private:
    struct Block {
        std::vector<Bytes> allocs;
        size_t used = 0;  // header plus allocations
    };
    uint8_t m_clientSig;
    size_t m_maxBlock;
    uint32_t m_userRoot = 0;
    std::vector<Block> m_blocks;
};

// ---- BTH
struct BthRecord {
    Bytes key;   // cbKey bytes
    Bytes data;  // cbEnt bytes
};
// Builds a BTH in the heap (header first) and returns the header's HID.
// forceIndex puts at least one index level above the leaves.
uint32_t BuildBth(HeapBuilder& heap, int cbKey, int cbEnt, std::vector<BthRecord> records, bool forceIndex);

// ---- property context
struct PcOptions {
    size_t maxHeapBlock = 0;                        // 0: the layout's block data size
    bool forceBthIndex = false;                     // bIdxLevels 1 even for a few properties
    size_t subnodeThreshold = HEAP_MAX_ALLOCATION;  // values larger than this go to subnodes
    uint32_t firstSubnodeIndex = 1;                 // NID index of the first value subnode (type 0x1F)
};
NodeImage BuildPropertyContext(const Fmt& f, std::vector<PropValue> props, const PcOptions& options = {});

// ---- table context
struct TcColumn {
    uint16_t id = 0, type = 0;
};
struct TcOptions {
    size_t maxHeapBlock = 0;
    bool rowsInSubnode = false;  // force the row matrix into a subnode
    uint64_t rowMatrixNid = MakeNid(NID_TYPE_LTP, 0x7F0);
};
// rows: one vector of values per row, in column order (missing values: an
// empty PropValue with type 0 leaves the cell's existence bit clear). Row ids
// (0x67F2) are taken from rowIds.
NodeImage BuildTableContext(const Fmt& f, std::vector<TcColumn> columns,
                            const std::vector<std::vector<PropValue>>& rows, const std::vector<uint32_t>& rowIds,
                            const TcOptions& options = {});

}  // namespace pstfix
