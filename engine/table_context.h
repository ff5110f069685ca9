#pragma once
// Table contexts ([MS-PST] TC, heap client signature 0x7C): the column
// descriptions and the row matrix of a table such as a message's recipient
// table, each row decoded into a property list.
#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "prop_list.h"
#include "pst_types.h"

struct CTcColumn {
    uint16_t id = 0;
    uint16_t type = 0;
    uint16_t ibData = 0;  // offset of the cell in the row
    uint8_t cbData = 0;   // size of the cell
    uint8_t iBit = 0;     // its bit in the cell existence block
};

// Where the table's values that live in subnodes come from: the data of one
// subnode of the table node, as its data blocks in order (empty when none); a
// block that cannot be read is an empty entry in its place.
using TcSubnodeBlocks = std::function<std::vector<QByteArray>(uint32_t nid)>;

struct CTableRows {
    std::vector<CTcColumn> columns;
    std::vector<std::unique_ptr<CPropList>> rows;
};

// Decodes the table held in a heap-on-node (data of size bytes, with the
// spans of its blocks when it was assembled from several). Rows beyond
// maxRows are not read. Rows in a block of the row matrix that cannot be
// read, and cells whose value cannot be read whole, are left out. False when
// the data is no table context.
bool ParseTableContext(const uint8_t* data, size_t size, const CBlockSpans* spans, const TcSubnodeBlocks& subnodes,
                       size_t maxRows, CTableRows* out);
