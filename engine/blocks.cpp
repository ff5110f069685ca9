// Blocks: fetching by BID, recognising and undoing the encoding, assembling
// the data of XBLOCKs and XXBLOCKs, and streaming subnode data to a file.
#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>

#include "format/byte_reader.h"
#include "format/crypt.h"
#include "format/pst_layout.h"
#include "platform/new_file.h"
#include "pst_engine.h"

namespace {

// Client signatures a heap-on-node may carry.
bool IsKnownClientSig(uint8_t sig)
{
    switch (sig) {
    case 0x6C:
    case CLIENT_SIG_TABLE_CONTEXT:
    case 0x8C:
    case 0x9C:
    case 0xA5:
    case 0xAC:
    case CLIENT_SIG_BTREE_ON_HEAP:
    case CLIENT_SIG_PROPERTY_CONTEXT:
    case 0xCC:
        return true;
    default:
        return false;
    }
}

uint32_t CyclicKey(uint64_t bid)
{
    return static_cast<uint32_t>(bid & ~uint64_t{1});
}

// The child BIDs of an XBLOCK/XXBLOCK whose shape checks out, else empty.
std::vector<uint64_t> InternalChildren(const std::vector<uint8_t>& raw, const PstLayout& layout, int* level)
{
    std::vector<uint64_t> children;
    const ByteReader r(raw.data(), raw.size());
    const BlockHeader h = PstLayout::Header(r);
    if (raw.size() <= XBLOCK_HEADER_BYTES || h.btype != BTYPE_XBLOCK)
        return children;
    *level = h.level;
    if ((*level != 1 && *level != 2) || h.cEnt == 0)
        return children;
    for (size_t i = 0; i < h.cEnt && r.Has(layout.XBlockEntryAt(i), layout.idBytes); ++i)
        children.push_back(layout.XBlockEntry(r, i));
    return children;
}
}  // namespace

// The heap test looks at the first four bytes of a block and its size only.
constexpr size_t kHeapTestBytes = 4;

static bool HeapHeaderMatches(const uint8_t* head, size_t blockSize)
{
    if (blockSize < 12)
        return false;
    const ByteReader r(head, kHeapTestBytes);
    return r.U8(2) == HEAP_SIGNATURE && IsKnownClientSig(r.U8(3)) && r.U16(0) < blockSize;
}

bool CPstEngine::IsHeapBlock(const uint8_t* data, size_t size) const
{
    return HeapHeaderMatches(data, size);
}

void CPstEngine::DecodeWith(uint32_t method, uint8_t* data, size_t size, uint64_t bid) const
{
    if (method == 1 || method == 2)
        CryptBlock(data, static_cast<int>(size), CyclicKey(bid), true, static_cast<int>(method));
}

// A block that reads as a heap as it stands, or once decoded with one of the
// two methods, is left decoded with *method set; otherwise it is untouched.
bool CPstEngine::DecodeAsHeap(std::vector<uint8_t>& block, uint64_t bid, uint32_t* method) const
{
    if (IsHeapBlock(block.data(), block.size())) {
        *method = 0;
        return true;
    }
    if (block.size() < kHeapTestBytes)
        return false;
    // Both methods decode each byte from that byte and its position alone, so
    // trying one on the first bytes tells what it makes of the whole block.
    for (uint32_t m : {1u, 2u}) {
        uint8_t head[kHeapTestBytes];
        std::copy_n(block.data(), kHeapTestBytes, head);
        DecodeWith(m, head, kHeapTestBytes, bid);
        if (HeapHeaderMatches(head, block.size())) {
            DecodeWith(m, block.data(), block.size(), bid);
            *method = m;
            return true;
        }
    }
    return false;
}

bool CPstEngine::ReadBlockAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out)
{
    if (size > MAX_BLOCK_BYTES || offset >= FileSize())
        return false;
    out.resize(static_cast<size_t>(size));
    SourceFile::ReadFault fault;
    if (m_blockWindow.Read(m_file.m_file, offset, out.data(), out.size(), &fault))
        return true;
    NoteReadFault(fault);
    return false;
}

void CPstEngine::NoteReadFault(const SourceFile::ReadFault& fault)
{
    ++m_nReadFaults;
    if (!m_firstReadFault)
        m_firstReadFault = fault;
    m_sourceReadFaults.Note(fault);
    if (m_bScanning)
        m_scanReadFaults.Note(fault);
}

QString CPstEngine::ReadFaultText(const SourceFile::ReadFault& fault)
{
    // A read that ended early without an error: the file was cut under us.
    const QString what =
        fault.error != 0 ? QString::fromLocal8Bit(std::strerror(fault.error)) : QStringLiteral("The file ended early");
    return what + QStringLiteral(" at offset ") + QString::number(fault.offset);
}

QString CPstEngine::ReadFaultsText(const ReadFaultLog& faults)
{
    if (faults.Empty())
        return QString();
    const uint64_t areas = faults.Areas();
    const QString first = ReadFaultText(*faults.First()) + (areas > 1 ? QStringLiteral(", ...") : QString());
    return (areas == 1 ? QStringLiteral("1 area of the file could not be read (")
                       : QStringLiteral("%1 areas of the file could not be read (").arg(areas)) +
           first + QStringLiteral("): the folders and items on them may be missing.");
}

bool CPstEngine::ReadRawBlock(uint64_t bid, std::vector<uint8_t>& out)
{
    uint64_t offset = 0, size = 0;
    if (!LookupBlock(m_ibBbtRoot, bid, &offset, &size))
        return false;
    return ReadBlockAt(offset, size, out);
}

void CPstEngine::ReadBlock(std::vector<uint8_t>& data, uint64_t bid, CBlockSpans* spans)
{
    if (data.size() < 3)
        return;
    // Internal blocks are never encoded: an XBLOCK is recognised by its BID and
    // shape before any decoding is tried, so a chance match of the heap
    // signature cannot mistake it for data.
    if (bid & BID_INTERNAL_BIT) {
        int level = 0;
        if (!InternalChildren(data, Layout(), &level).empty()) {
            std::vector<uint8_t> assembled;
            if (AssembleInternal(data, bid, assembled, spans))
                data.swap(assembled);
            return;
        }
    }
    uint32_t method = 0;
    if (DecodeAsHeap(data, bid, &method)) {
        SetCryptMethod(method);
        return;
    }
    // A damaged BID may have lost its internal bit: the shape still tells.
    if (!(bid & BID_INTERNAL_BIT)) {
        std::vector<uint8_t> assembled;
        if (AssembleInternal(data, bid, assembled, spans))
            data.swap(assembled);
    }
}

// Joins the data blocks of an XBLOCK (or of the XBLOCKs of an XXBLOCK), each
// decoded with its own BID as the cyclic key. The encoding is recognised on
// the first block, which carries the heap header. A block that cannot be read
// keeps its place in the spans with no bytes, so heap ids into the blocks after
// it still resolve to the right block. False (out untouched) when the block is
// not an XBLOCK or the data would exceed 64 KB.
bool CPstEngine::AssembleInternal(const std::vector<uint8_t>& raw, uint64_t /*bid*/, std::vector<uint8_t>& out,
                                  CBlockSpans* spans)
{
    // The plan stops once its estimate passes the limit: the node is too large.
    const DataPlan plan = PlanFromXBlock(raw, MAX_BLOCK_BYTES + uint64_t{1});
    if (plan.pieces.empty() || plan.truncated)
        return false;

    std::vector<uint8_t> result;
    CBlockSpans local;
    uint32_t method = m_nCryptMethod;
    bool first = true;
    for (const DataPiece& piece : plan.pieces) {
        std::vector<uint8_t> block;
        if (!piece.found || !ReadBlockAt(piece.offset, piece.size, block)) {
            local.Append(static_cast<uint32_t>(result.size()), 0);
            first = false;
            continue;
        }
        // The encoding is recognised on the block that holds the heap header;
        // when it is not, the one last recognised stands.
        const bool recognised = first && DecodeAsHeap(block, piece.bid, &method);
        first = false;
        if (!recognised)
            DecodeWith(method, block.data(), block.size(), piece.bid);
        if (result.size() + block.size() > MAX_BLOCK_BYTES)
            return false;
        local.Append(static_cast<uint32_t>(result.size()), static_cast<uint32_t>(block.size()));
        result.insert(result.end(), block.begin(), block.end());
    }
    if (result.empty())
        return false;
    SetCryptMethod(method);
    out.swap(result);
    if (spans) {
        spans->positions.insert(spans->positions.end(), local.positions.begin(), local.positions.end());
        spans->sizes.insert(spans->sizes.end(), local.sizes.begin(), local.sizes.end());
    }
    return true;
}

CPstEngine::DataPiece CPstEngine::LocateBlock(uint64_t bid)
{
    DataPiece piece;
    piece.bid = bid & ~uint64_t{1};
    uint64_t offset = 0, size = 0;
    if (LookupBlock(m_ibBbtRoot, piece.bid, &offset, &size) && size <= MAX_BLOCK_BYTES && offset < FileSize()) {
        piece.offset = offset;
        piece.size = size;
        piece.found = true;
    }
    return piece;
}

// What every data block of a node but the last one holds.
uint64_t CPstEngine::BlockDataBytes() const
{
    return Layout().FullBlockData();
}

CPstEngine::DataPlan CPstEngine::PlanNodeData(uint64_t dataBid, uint64_t budget, NodeKind kind)
{
    DataPlan plan;
    dataBid &= ~uint64_t{1};
    plan.cap = std::min(FileSize(), budget);
    const bool internal = kind == NodeKind::ByBid ? (dataBid & BID_INTERNAL_BIT) != 0 : kind == NodeKind::Internal;
    if (!internal) {
        plan.pieces.push_back(LocateBlock(dataBid));
        return plan;
    }
    std::vector<uint8_t> raw;
    if (!ReadRawBlock(dataBid, raw))
        return plan;
    const BlockHeader header = PstLayout::Header(ByteReader(raw.data(), raw.size()));
    if (raw.empty() || header.btype != BTYPE_XBLOCK) {
        // Not an XBLOCK after all: the block is data.
        plan.pieces.push_back(LocateBlock(dataBid));
        return plan;
    }
    const uint32_t stated = header.lcbTotal;
    // The stated total bounds the output, and the budget bounds a total that
    // damage made too large.
    if (stated != 0)
        plan.cap = std::min<uint64_t>(stated, budget);
    DataPlan xplan = PlanFromXBlock(raw, plan.cap);
    xplan.cap = plan.cap;
    return xplan;
}

// The data blocks an XBLOCK or XXBLOCK names, in order, with the places of
// those that cannot be found. Planning stops once the blocks planned would
// fill the limit.
CPstEngine::DataPlan CPstEngine::PlanFromXBlock(const std::vector<uint8_t>& raw, uint64_t limit)
{
    DataPlan plan;
    const PstLayout& layout = Layout();
    int level = 0;
    const std::vector<uint64_t> top = InternalChildren(raw, layout, &level);
    if (top.empty())
        return plan;
    plan.stated = PstLayout::Header(ByteReader(raw.data(), raw.size())).lcbTotal;
    const uint64_t full = BlockDataBytes();

    // Each place: a data block, a data block that cannot be found, or (open)
    // the unknown rest of the data behind a lost last XBLOCK, which holds at
    // most as many blocks as a full XBLOCK.
    struct Place {
        DataPiece piece;
        bool open = false;
    };
    uint64_t openMost = 0;
    std::vector<Place> places;
    uint64_t estimate = 0;
    // Planning stops at the limit: the plan is then truncated.
    auto add = [&](const Place& place) {
        places.push_back(place);
        estimate += place.piece.found ? place.piece.size : full;
    };

    if (level == 1) {
        for (size_t i = 0; i < top.size() && estimate < limit; ++i)
            add({LocateBlock(top[i])});
        plan.truncated = places.size() < top.size();
    } else {
        // The XBLOCKs of an XXBLOCK. One that cannot be read stands for as
        // many blocks as a full one holds; a lost last one for the rest.
        // XBLOCKs are read only as far as the blocks they name may fill the
        // limit.
        const size_t maxCount = layout.XBlockMaxEntries();
        std::vector<std::vector<uint64_t>> children;
        size_t fullCount = 0;
        uint64_t reach = 0;
        for (size_t i = 0; i < top.size() && reach < limit; ++i) {
            std::vector<uint8_t> xraw;
            int childLevel = 0;
            children.emplace_back();
            if (ReadRawBlock(top[i], xraw))
                children[i] = InternalChildren(xraw, layout, &childLevel);
            if (childLevel != 1)
                children[i].clear();
            if (fullCount == 0 && i + 1 < top.size())
                fullCount = children[i].size();
            reach += full * children[i].size();
        }
        if (fullCount == 0)
            fullCount = maxCount;
        openMost = fullCount * full;
        bool stopped = false;
        for (size_t i = 0; i < children.size() && !stopped; ++i) {
            const size_t count = !children[i].empty() ? children[i].size() : i + 1 < top.size() ? fullCount : 1;
            for (size_t j = 0; j < count && !stopped; ++j) {
                stopped = estimate >= limit;
                if (stopped)
                    break;
                if (!children[i].empty())
                    add({LocateBlock(children[i][j])});
                else
                    add({DataPiece{}, i + 1 == top.size()});
            }
        }
        plan.truncated = stopped || children.size() < top.size();
    }

    // The size of each gap: a full block's in the middle; at the end, what the
    // stated total leaves. A total that does not fit the blocks found says
    // nothing, and a lost end then keeps no bytes.
    uint64_t fullSize = full, known = 0;
    bool sawFull = false;
    for (size_t i = 0; i < places.size(); ++i) {
        const DataPiece& p = places[i].piece;
        if (!p.found)
            continue;
        known += p.size;
        if (!sawFull && (i + 1 < places.size() || plan.truncated)) {
            fullSize = p.size;
            sawFull = true;
        }
    }
    const bool totalFits = plan.stated != 0 && plan.stated >= known;
    uint64_t rest = totalFits ? plan.stated - known : 0;
    for (size_t i = 0; i < places.size(); ++i) {
        Place& place = places[i];
        if (place.piece.found)
            continue;
        const bool last = i + 1 == places.size() && !plan.truncated;
        uint64_t size;
        if (!totalFits)
            size = last ? 0 : fullSize;
        else if (last)
            size = std::min(rest, place.open ? openMost : fullSize);
        else
            size = std::min(rest, fullSize);
        place.piece.size = size;
        rest -= std::min(rest, size);
    }
    plan.pieces.reserve(places.size());
    for (const Place& place : places)
        plan.pieces.push_back(place.piece);
    return plan;
}

bool CPstEngine::DataPlan::AnyFound() const
{
    return std::any_of(pieces.begin(), pieces.end(), [](const DataPiece& p) { return p.found; });
}

uint64_t CPstEngine::VisitNodeData(uint64_t dataBid, uint64_t limit, const PieceVisitor& visit, NodeKind kind)
{
    const DataPlan plan = PlanNodeData(dataBid, std::min({limit, m_itemWriteBudget, NodeWriteBudget()}), kind);
    // With nothing readable there is nothing to keep in place.
    if (!plan.AnyFound())
        return 0;
    uint64_t delivered = 0;
    // One buffer for every block of the node: blocks are mostly of one size,
    // so it is neither allocated nor cleared again for each.
    std::vector<uint8_t> block;
    for (const DataPiece& piece : plan.pieces) {
        if (delivered >= plan.cap)
            break;
        const uint64_t room = plan.cap - delivered;
        if (piece.found && ReadBlockAt(piece.offset, piece.size, block)) {
            DecodeWith(m_nCryptMethod, block.data(), block.size(), piece.bid);
            const size_t take = static_cast<size_t>(std::min<uint64_t>(block.size(), room));
            visit(block.data(), take, 0);
            delivered += take;
        } else {
            const uint64_t gap = std::min(piece.size, room);
            visit(nullptr, 0, gap);
            delivered += gap;
        }
    }
    m_itemWriteBudget -= std::min(m_itemWriteBudget, delivered);
    return delivered;
}

uint64_t CPstEngine::VisitSubnodeData(uint64_t nid, const CSubnodeList* subnodes, uint64_t limit, uint64_t* subBid,
                                      const PieceVisitor& visit)
{
    if (subBid)
        *subBid = 0;
    if (!subnodes || (nid >> 32) != 0)
        return 0;
    for (size_t i = 0; i < subnodes->Count(); ++i) {
        if (subnodes->nids[i] != nid)
            continue;
        if (subBid)
            *subBid = subnodes->subnodeBids[i] & ~uint64_t{1};
        return VisitNodeData(subnodes->dataBids[i], limit, visit);
    }
    return 0;
}

namespace {
// Writes bytes, and a gap as that many zeros, into the output (a QIODevice or
// a NewFileWriter); what the output takes is counted, and the first write it
// refuses ends the writing.
template <class Output>
class GapFillingWriter {
public:
    explicit GapFillingWriter(Output& output) : m_output(output) {}
    void operator()(const uint8_t* data, size_t size, uint64_t gap)
    {
        if (size != 0 && !Write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)))
            return;
        static const std::vector<char> zeros(1u << 16, 0);
        while (gap != 0) {
            const qint64 n = static_cast<qint64>(std::min<uint64_t>(gap, zeros.size()));
            if (!Write(zeros.data(), n))
                return;
            gap -= static_cast<uint64_t>(n);
        }
    }
    uint64_t written = 0;
    bool failed = false;

private:
    bool Write(const char* data, qint64 size)
    {
        if (failed)
            return false;
        qint64 n;
        if constexpr (std::is_same_v<Output, NewFileWriter>)
            n = m_output.Write(data, static_cast<size_t>(size)) ? size : -1;
        else
            n = m_output.write(data, size);
        if (n > 0)
            written += static_cast<uint64_t>(n);
        failed = n != size;
        return !failed;
    }
    Output& m_output;
};
}  // namespace

uint64_t CPstEngine::WriteSubnodeData(uint64_t nid, const CSubnodeList* subnodes, QIODevice* output, uint64_t* subBid)
{
    if (!output) {
        if (subBid)
            *subBid = 0;
        return 0;
    }
    GapFillingWriter<QIODevice> writer(*output);
    VisitSubnodeData(nid, subnodes, UINT64_MAX, subBid, std::ref(writer));
    return writer.written;
}

CPstEngine::SpilledValue CPstEngine::SpillSubnodeData(uint64_t nid, const CSubnodeList* subnodes, const QString& path,
                                                      qsizetype keepLimit)
{
    SpilledValue value;
    const uint64_t faults = m_nReadFaults;
    QByteArray kept(0, Qt::Uninitialized);
    std::optional<NewFileWriter> file;
    std::optional<GapFillingWriter<NewFileWriter>> writer;
    VisitSubnodeData(nid, subnodes, UINT64_MAX, nullptr, [&](const uint8_t* data, size_t size, uint64_t gap) {
        if (value.failed)
            return;
        if (!file) {
            const qsizetype need = kept.size() + qsizetype(size + gap);
            if (uint64_t(kept.size()) + size + gap <= uint64_t(keepLimit)) {
                // Room grows by doubling: appending block by block would copy
                // the bytes gathered so far with every block.
                if (need > kept.capacity())
                    kept.reserve(std::min(std::max(need, 2 * kept.capacity()), keepLimit));
                if (size != 0)
                    kept.append(reinterpret_cast<const char*>(data), qsizetype(size));
                if (gap != 0)
                    kept.append(qsizetype(gap), '\0');
                return;
            }
            // Too large to hold: what is gathered goes first into the file.
            file.emplace(path);
            if (!file->IsOpen()) {
                value.failed = true;
                return;
            }
            writer.emplace(*file);
            (*writer)(reinterpret_cast<const uint8_t*>(kept.constData()), size_t(kept.size()), 0);
            kept = QByteArray();
        }
        (*writer)(data, size, gap);
        value.failed = writer->failed;
    });
    // A block the disk did not give leaves no value: its zeros are no data.
    const bool unread = m_nReadFaults != faults;
    if (!file) {
        value.failed = unread;
        value.size = unread ? 0 : uint64_t(kept.size());
        if (!unread)
            value.bytes = kept;
        return value;
    }
    value.inFile = true;
    value.size = file->Written();
    // A file that did not take every byte is removed by Finish.
    if (!file->Finish())
        value.failed = true;
    if (unread && !value.failed) {
        RemoveNewFile(path);
        value.failed = true;
    }
    return value;
}

uint64_t CPstEngine::WriteSubnodeData(uint64_t nid, const CSubnodeList* subnodes, NewFileWriter& output,
                                      uint64_t* subBid)
{
    GapFillingWriter<NewFileWriter> writer(output);
    VisitSubnodeData(nid, subnodes, UINT64_MAX, subBid, std::ref(writer));
    return writer.written;
}
