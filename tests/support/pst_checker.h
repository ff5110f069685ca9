#pragma once
// A strict checker of Unicode PST files, for the tests of the PST writer. It
// shares no code with the writer: every structure is read again from the
// published format, and everything it finds wrong is reported (it never
// stops at the first problem). It checks
//   - the header: magic, version, both CRCs, sentinel, the root structure,
//     the NID and BID counters;
//   - both B-trees: page trailers (type, signature, CRC, BID), entry sizes,
//     levels, key order within and across pages, intermediate keys;
//   - every block: place, trailer, signature, CRC; internal blocks
//     (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK) and what they list;
//   - reference counts: each block's cRef is one more than the references
//     the trees, nodes and internal blocks make to it; no block is unused;
//   - the allocation maps: map pages at their fixed places, the AMap bits
//     equal to the pages and blocks in use (no overlap, no leak), the free
//     byte count;
//   - heaps, BTHs, property contexts and table contexts of every node;
//   - the messaging layer: the nodes every store must have, the message
//     store's entry ids, the name-to-id map and its hash buckets, folders
//     with their three tables, table rows against the objects they name,
//     messages with recipient and attachment tables, attached messages.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace pstcheck {

// What the file holds, so that tests can see that a layout they asked for
// was really written.
struct Stats {
    uint64_t fileSize = 0;
    size_t nodes = 0, blocks = 0;
    int nbtLevels = 0, bbtLevels = 0;
    int maxHeapBlocks = 0;          // most blocks of one heap
    int xblocks = 0, xxblocks = 0;  // internal data trees
    int slblocks = 0, siblocks = 0;
    int tablesWithRowsInSubnode = 0;
    int valuesInSubnodes = 0;  // property values stored as subnodes
    int sharedBlocks = 0;      // blocks named by more than one referrer
    int folders = 0, messages = 0, attachments = 0, embeddedMessages = 0, namedProperties = 0;
    int maxBthLevels = 0;
};

struct Result {
    std::vector<std::string> problems;
    Stats stats;
    bool Ok() const { return problems.empty(); }
    std::string Text() const;  // the problems, one a line (at most 50)
};

Result CheckFile(const QString& path);
Result CheckBytes(const std::vector<uint8_t>& bytes);

}  // namespace pstcheck
