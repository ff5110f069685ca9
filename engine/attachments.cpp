// Attachments: each attachment object among a message's subnodes becomes a
// data file in the working folder, and an attached message a MIME document
// of its own.
#include <QFile>
#include <algorithm>
#include <utility>

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "platform/guid.h"
#include "platform/new_file.h"
#include "pst_engine.h"

namespace {
constexpr uint32_t ATTACH_EMBEDDED_MSG = 5;
// Attached messages nest a few levels in real mail; a damaged file can make
// the chain endless.
constexpr int kMaxNesting = 8;
// Attached messages rebuilt for one item: damaged subnode lists can name the
// same message many times at every level.
constexpr int kMaxEmbeddedMessages = 1000;
// Subnodes looked at as attachment objects for one item, attached messages
// included: each costs a node read, and damaged subnode blocks can list many.
constexpr int kMaxAttachmentObjects = 10000;
const char* const kTypeEmbedded = "message/rfc822";
const char* const kTypeUnknown = "application/octet-stream";

// A heap whose client is a property context: its signature and client bytes,
// with at least minSize bytes there.
bool HasPropertyContextHeader(const uint8_t* data, size_t size, size_t minSize)
{
    const ByteReader r(data, size);
    return size >= minSize && r.Has(0, 4) && r.U8(2) == HEAP_SIGNATURE && r.U8(3) == CLIENT_SIG_PROPERTY_CONTEXT;
}

bool IsPropertyContext(const std::vector<uint8_t>& data)
{
    return HasPropertyContextHeader(data.data(), data.size(), 12);
}

// Takes a value's spill file out of the list, so freeing the list keeps it;
// bytes gets the file's bytes when the list kept them. A file not made yet is
// made now unless the caller takes it unwritten. Empty when it cannot be.
QString TakeSpillFile(CPropList& props, uint16_t id, QByteArray* bytes, bool* unwritten)
{
    for (CPropNode* node = props.first(); node; node = node->next) {
        if (node->id == id && !node->path.isEmpty()) {
            if (unwritten)
                *unwritten = node->unwritten;
            else if (!CPropList::WriteSpillFile(node))
                return QString();
            node->unwritten = false;
            QString path = node->path;
            node->path.clear();
            *bytes = std::exchange(node->spilled, QByteArray());
            return path;
        }
    }
    return QString();
}

QString WriteDataFile(const QString& folder, const QByteArray& bytes)
{
    const QString path = folder + NewGuidText() + QStringLiteral(".Bin");
    return WriteNewFile(path, bytes) ? path : QString();
}

int FindSubnode(const CSubnodeList& list, uint64_t nid)
{
    for (size_t i = 0; i < list.Count(); ++i) {
        if (list.nids[i] == nid)
            return static_cast<int>(i);
    }
    return -1;
}
}  // namespace

void CPstEngine::ExtractAttachments(const CSubnodeList& subnodes, CAttachmentSet& set, ComposeChain& chain)
{
    for (size_t i = 0; i < subnodes.Count(); ++i) {
        const uint64_t nid = subnodes.nids[i];
        if (nid == NID_ATTACHMENT_TABLE || nid == NID_RECIPIENT_TABLE)
            continue;
        // Value subnodes of other types that span several blocks are large
        // bodies, never attachment objects: not worth assembling to find out.
        if (NidType(nid) != NID_TYPE_ATTACHMENT && (subnodes.dataBids[i] & BID_INTERNAL_BIT))
            continue;
        if (++chain.examined > kMaxAttachmentObjects)
            return;
        QString name, type, id;
        QByteArray bytes;
        KeptAttachment kept;
        bool unwritten = false;
        const QString path = ExtractAttachment(nid, name, subnodes, type, id, chain, &bytes,
                                               KeepsSource() ? &kept : nullptr, &unwritten);
        if (path.isEmpty())
            continue;
        // The composer takes the bytes the set keeps; the rest it reads from
        // their files, which are made now.
        if (unwritten && !set.WouldKeep(bytes) && !WriteNewFile(path, bytes))
            continue;
        set.Append(type, name, path, id, bytes);
        if (KeepsSource()) {
            kept.name = name;
            set.m_kept.resize(set.Count() - 1);
            set.m_kept.push_back(std::move(kept));
        }
    }
}

QString CPstEngine::ExtractAttachment(uint64_t nid, QString& name, const CSubnodeList& subnodes, QString& contentType,
                                      QString& contentId, ComposeChain& chain, QByteArray* written,
                                      KeptAttachment* kept, bool* unwritten)
{
    if (unwritten)
        *unwritten = false;
    const int index = FindSubnode(subnodes, nid);
    const QString folder = m_tempFolder.GetPath();
    if (index < 0 || folder.isEmpty())
        return QString();
    std::vector<uint8_t> data;
    CBlockSpans spans;
    if (!LoadNodeData(subnodes.dataBids[index], data, &spans) || !IsPropertyContext(data))
        return QString();
    // The attachment's values are resolved with its own subnodes: subnode
    // NIDs are local to each node.
    CSubnodeList own;
    ReadSubnodes(subnodes.subnodeBids[index] & ~uint64_t{1}, &own);
    CPropList props;
    ParsePropertyContext(data.data(), data.size(), &props, &own, &spans, false);

    if (name.isEmpty()) {
        for (uint16_t id : {PR_DISPLAY_NAME, PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME}) {
            name = props.GetString(id, false);
            if (!name.isEmpty())
                break;
        }
    }
    const CPropNode* value = props.Find(PR_ATTACH_DATA);
    if (name.isEmpty() || !value)
        return QString();
    contentType = props.GetString(PR_ATTACH_MIME_TAG, false).trimmed();
    contentId = props.GetString(PR_ATTACH_CONTENT_ID, false);
    if (kept)
        kept->props = kept::ObjectProperties(props, m_keptNames, kept::Object::Attachment);
    KeptObject message;

    // An attached message is known by its method or its object type; the
    // heap signature of its data decides only when the file says neither.
    const bool isObject = value->type == PT_OBJECT;
    const CPropNode* method = props.Find(PR_ATTACH_METHOD);
    const bool embedded = isObject || (method && props.GetDword(PR_ATTACH_METHOD) == ATTACH_EMBEDDED_MSG);
    const bool inMemory = value->path.isEmpty();
    const QByteArray bytes = inMemory ? value->data.left(static_cast<qsizetype>(value->size)) : QByteArray();

    // Where the message node is: the NID an object value names, or, for data
    // that is itself a property context, the own subnode holding it.
    int node = -1;
    if (embedded && inMemory && (bytes.size() == 8 || bytes.size() == 4))
        node = FindSubnode(own, ByteReader(reinterpret_cast<const uint8_t*>(bytes.constData()), 4).U32(0));
    bool byHeap = false;
    if (node < 0 && (embedded || (!method && !isObject))) {
        QByteArray head = inMemory ? bytes : value->spilled.left(4);
        if (!inMemory && value->spilled.isNull()) {
            QFile spill(value->path);
            if (spill.open(QIODevice::ReadOnly))
                head = spill.read(4);
        }
        byHeap = HasPropertyContextHeader(reinterpret_cast<const uint8_t*>(head.constData()),
                                          static_cast<size_t>(head.size()), 4);
        for (size_t i = 0; byHeap && !inMemory && node < 0 && i < own.Count(); ++i) {
            std::vector<uint8_t> probe;
            if (LoadNodeData(own.dataBids[i], probe, nullptr) && IsPropertyContext(probe))
                node = static_cast<int>(i);
        }
    }

    QString path;
    if (node >= 0) {
        path = ComposeEmbedded(own.dataBids[node], own.subnodeBids[node] & ~uint64_t{1}, chain, &message);
    } else if (byHeap && inMemory && chain.depth < kMaxNesting && chain.composed < kMaxEmbeddedMessages) {
        ++chain.composed;
        // A small message stored inline: a property context with no subnodes.
        CPropList inner;
        ParsePropertyContext(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size()),
                             &inner, nullptr, nullptr, false);
        ++chain.depth;
        MessageDocument composed = ComposeMessage(inner, CSubnodeList(), false, chain);
        --chain.depth;
        inner.Free();
        if (composed.document.ok) {
            path = composed.document.path;
            message = std::move(composed.kept);
        }
    }
    if (!path.isEmpty()) {
        name += QStringLiteral(".eml");
        contentType = QLatin1String(kTypeEmbedded);
        if (kept)
            kept->message = std::make_shared<KeptObject>(std::move(message));
        return path;
    }

    // Plain data, always under a GUID name: the attachment's own name is only
    // shown and put into the document, never used as a path. An object that
    // is no message (an OLE object), or a message that could not be rebuilt
    // (too deep, on a chain that leads back, damaged), travels as the raw data
    // of its node.
    if (node >= 0) {
        // Streamed: an OLE object (method 6) is a whole compound file.
        path = folder + NewGuidText() + QStringLiteral(".Bin");
        NewFileWriter file(path);
        const uint64_t faults = m_nReadFaults;
        if (file.IsOpen())
            WriteSubnodeData(own.nids[node], &own, file, nullptr);
        // A file that did not take every byte is gone, and the item's watch
        // has the error: no part of an attachment passes for all of it. Nor
        // do zeros in place of a block the disk did not give.
        if (!file.Finish()) {
            path.clear();
        } else if (m_nReadFaults != faults) {
            RemoveNewFile(path);
            path.clear();
        }
    } else if (inMemory) {
        // The reference to a subnode that could not be read is no data: the
        // attachment is an empty file.
        const bool write = !value->unreadSubnode && static_cast<uint64_t>(bytes.size()) <= m_itemWriteBudget;
        const QByteArray data = write ? bytes : QByteArray("");
        if (written && unwritten) {
            path = folder + NewGuidText() + QStringLiteral(".Bin");
            *unwritten = true;
        } else {
            path = WriteDataFile(folder, data);
        }
        if (write)
            m_itemWriteBudget -= static_cast<uint64_t>(bytes.size());
        if (written && !path.isEmpty())
            *written = data;
    } else {
        QByteArray spilled;
        path = TakeSpillFile(props, PR_ATTACH_DATA, &spilled, written ? unwritten : nullptr);
        // A larger spill file is left to be streamed from its file: read
        // whole, every such attachment took and freed large buffers.
        if (written && !path.isEmpty())
            *written = spilled;
    }
    if (contentType.isEmpty() || contentType.compare(QLatin1String(kTypeEmbedded), Qt::CaseInsensitive) == 0)
        contentType = QLatin1String(kTypeUnknown);
    return path;
}

// The document of an attached message, or empty when the message cannot be
// read or lies beyond the nesting bound (or on a chain that leads back).
QString CPstEngine::ComposeEmbedded(uint64_t dataBid, uint64_t subBid, ComposeChain& chain, KeptObject* kept)
{
    const std::pair<uint64_t, uint64_t> key{dataBid & ~uint64_t{1}, subBid};
    if (chain.depth >= kMaxNesting || chain.composed >= kMaxEmbeddedMessages ||
        std::find(chain.nodes.begin(), chain.nodes.end(), key) != chain.nodes.end())
        return QString();
    ++chain.composed;
    std::vector<uint8_t> data;
    CBlockSpans spans;
    if (!LoadNodeData(dataBid, data, &spans) || !IsPropertyContext(data))
        return QString();
    CSubnodeList subnodes;
    ReadSubnodes(subBid, &subnodes);
    CPropList props;
    ParsePropertyContext(data.data(), data.size(), &props, &subnodes, &spans, false);
    ++chain.depth;
    chain.nodes.push_back(key);
    MessageDocument composed = ComposeMessage(props, subnodes, false, chain);
    chain.nodes.pop_back();
    --chain.depth;
    props.Free();
    if (!composed.document.ok)
        return QString();
    if (kept)
        *kept = std::move(composed.kept);
    return composed.document.path;
}
