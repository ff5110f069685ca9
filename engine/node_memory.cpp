// Node and subnode data read into memory, for the readers that never need a
// file (listing rows, recipient tables, embedded messages).
#include "pst_engine.h"

QByteArray CPstEngine::ReadSubnodeBytes(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap, uint64_t* subBid)
{
    QByteArray bytes;
    const uint64_t faults = m_nReadFaults;
    VisitSubnodeData(nid, subnodes, cap, subBid, [&bytes](const uint8_t* data, size_t size, uint64_t gap) {
        if (data)
            bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        else
            bytes.append(static_cast<qsizetype>(gap), '\0');
    });
    // Zeros in place of a block the disk did not give are no data.
    return m_nReadFaults == faults ? bytes : QByteArray();
}

std::vector<QByteArray> CPstEngine::ReadSubnodeBlocks(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap)
{
    std::vector<QByteArray> blocks;
    VisitSubnodeData(nid, subnodes, cap, nullptr, [&blocks](const uint8_t* data, size_t size, uint64_t /*gap*/) {
        blocks.emplace_back(data ? QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
                                 : QByteArray());
    });
    return blocks;
}

bool CPstEngine::LoadNodeData(uint64_t dataBid, std::vector<uint8_t>& data, CBlockSpans* spans)
{
    data.clear();
    if (dataBid == 0 || !ReadRawBlock(dataBid, data))
        return false;
    ReadBlock(data, dataBid, spans);
    return !data.empty();
}
