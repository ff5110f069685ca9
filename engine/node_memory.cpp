// Node and subnode data read into memory, for the readers that never need a
// file (listing rows, recipient tables, embedded messages).
#include <QIODevice>

#include "pst_engine.h"

namespace {

// Collects what is written up to a cap; writes past it are refused, so a
// damaged block tree cannot grow memory beyond what the caller allows. The
// subnode writer hands over one data block per write, so the starts of the
// writes are the block boundaries.
class CappedSink : public QIODevice {
public:
    explicit CappedSink(uint64_t cap) : m_cap(cap) { open(QIODevice::WriteOnly); }
    QByteArray& Bytes() { return m_bytes; }
    std::vector<QByteArray> Blocks() const
    {
        std::vector<QByteArray> blocks;
        for (size_t i = 0; i < m_starts.size(); ++i) {
            const qsizetype end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_bytes.size();
            blocks.push_back(m_bytes.mid(m_starts[i], end - m_starts[i]));
        }
        return blocks;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        const uint64_t room = m_cap - std::min<uint64_t>(m_cap, static_cast<uint64_t>(m_bytes.size()));
        if (room == 0 || length <= 0)
            return -1;
        const qint64 take = static_cast<qint64>(std::min<uint64_t>(room, static_cast<uint64_t>(length)));
        m_starts.push_back(m_bytes.size());
        m_bytes.append(data, take);
        return take;
    }

private:
    uint64_t m_cap;
    QByteArray m_bytes;
    std::vector<qsizetype> m_starts;
};

}  // namespace

QByteArray CPstEngine::ReadSubnodeBytes(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap, uint64_t* subBid)
{
    if (subBid)
        *subBid = 0;
    CappedSink sink(cap);
    WriteSubnodeData(nid, subnodes, &sink, subBid);
    return std::move(sink.Bytes());
}

std::vector<QByteArray> CPstEngine::ReadSubnodeBlocks(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap)
{
    CappedSink sink(cap);
    WriteSubnodeData(nid, subnodes, &sink, nullptr);
    return sink.Blocks();
}

bool CPstEngine::LoadNodeData(uint64_t dataBid, std::vector<uint8_t>& data, CBlockSpans* spans)
{
    data.clear();
    if (dataBid == 0 || !ReadRawBlock(dataBid, data))
        return false;
    ReadBlock(data, dataBid, spans);
    return !data.empty();
}
