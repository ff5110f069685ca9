/*
 * Builds a PST message store on top of NdbWriter. Create opens the output file and a temporary
 * spill file, reserves the header and writes the fixed nodes: the message store object, the empty
 * table templates, the receive folder table and the search nodes. Folders live only in memory
 * until Close. AddMessage writes each message at once: its property context, with the recipient
 * table, the attachments and the attachment table as subnodes. It keeps only the message's
 * contents-table row, in the spill file. Close writes every folder with its hierarchy, contents
 * and associated contents tables, then the named-property map, then the B-trees and header through
 * NdbWriter::Finish. Fail records only the first error.
 */
#include "companion/pst/pst_store.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QTemporaryFile>
#include <algorithm>
#include <cstring>

#include "format/mapi_tags.h"

namespace pstw {

namespace {

// The property set of the three names that Create registers, so that the name map always has at
// least one GUID-stream entry.
const QUuid kPsetidCommon(0x00062008, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// MSGFLAG_READ decides whether a message counts toward its folder's unread total.
// MSGFLAG_HASATTACH is forced to match whether the message has attachments.
constexpr uint32_t MSGFLAG_READ = 0x01, MSGFLAG_HASATTACH = 0x10;
// The values written to PR_ATTACH_METHOD: by value for an ordinary attachment, embedded when the
// attachment carries a message.
constexpr uint32_t ATTACH_BY_VALUE = 1, ATTACH_EMBEDDED_MSG = 5;
// The number of hash buckets in the name map: each name's entry goes to bucket (key ^ field) %
// 251, and the count itself is stored as property 0x0001.
constexpr int kNameBuckets = 251;

// The columns of the table templates; tables of the same kind take them.
const std::vector<uint32_t> kHierarchyColumns = {0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003,
                                                 0x36030003, 0x360A000B, 0x3613001F, 0x66350003, 0x66360003};
// A message property becomes a contents-table cell only when its full tag (id and type) is in this
// list. The same list gives the columns of the empty contents template.
const std::vector<uint32_t> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B, 0x0058000B, 0x0070001F,
    0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014,
    0x0E340102, 0x0E380003, 0x0E3C0102, 0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003};
const std::vector<uint32_t> kAssocContentsColumns = {0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x6800001F,
                                                     0x6803000B, 0x68051003, 0x682F001F, 0x70030003, 0x70040102,
                                                     0x70050102, 0x7006001F, 0x70070003};
const std::vector<uint32_t> kSearchContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F, 0x0057000B, 0x0058000B, 0x0E03001F, 0x0E04001F,
    0x0E05001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E2A000B, 0x30080040, 0x67F10003};
// Only the starting columns: WriteAttachments appends kAttachmentExtraColumns to them, while the
// attachment template written at Create has just these.
const std::vector<uint32_t> kAttachmentColumns = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003};
// Attachment properties that the attachment table shows besides the template's.
const std::vector<uint32_t> kAttachmentExtraColumns = {0x3001001F, 0x3703001F, 0x3707001F, 0x370E001F,
                                                       0x3712001F, 0x37140003, 0x7FFE000B};
// The recipient table starts from these columns and grows one column per further property id that
// any recipient has, up to kMaxColumns.
const std::vector<uint32_t> kRecipientColumns = {0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003,
                                                 0x0FFF0102, 0x3001001F, 0x3002001F, 0x3003001F,
                                                 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B};
const std::vector<uint32_t> kOutgoingQueueColumns = {0x000F0040, 0x00390040, 0x0E070003, 0x0E100003,
                                                     0x0E140003, 0x0E29001F, 0x0EA20003, 0x67F10003};
const std::vector<uint32_t> kTemplate6B6Columns = {0x0E330014, 0x0E370102, 0x0E380003};
const std::vector<uint32_t> kTemplate6D7Columns = {0x001A001F, 0x0E300102, 0x0E310102, 0x0E330014,
                                                   0x0E340102, 0x0E380003, 0x0E3E0102};
const std::vector<uint32_t> kTemplate6F8Columns = {0x0E330014, 0x30070040};
// The cap on a recipient table's columns; properties past it are left out of the table.
constexpr size_t kMaxColumns = 250;

// Copies the array's bytes into a Bytes vector; an empty array gives an empty vector.
Bytes ToBytes(const QByteArray& a)
{
    return Bytes(reinterpret_cast<const uint8_t*>(a.constData()),
                 reinterpret_cast<const uint8_t*>(a.constData()) + a.size());
}

// A width-byte little-endian encoding of v, e.g. Le(0x1234, 4) is 34 12 00 00; the callers use
// widths 1, 2 and 4.
QByteArray Le(uint64_t v, int width)
{
    QByteArray a(width, '\0');
    PutLE(reinterpret_cast<uint8_t*>(a.data()), v, width);
    return a;
}

// Each UTF-16 code unit goes out low byte first with no terminator, so "Ab" becomes 41 00 62 00
// and a surrogate pair stays two units.
QByteArray Utf16(const QString& text)
{
    QByteArray a;
    a.reserve(text.size() * 2);
    for (QChar c : text) {
        a.append(static_cast<char>(c.unicode() & 0xFF));
        a.append(static_cast<char>(c.unicode() >> 8));
    }
    return a;
}

Cell MakeCell(uint32_t tag, const QByteArray& value)
{
    return {tag, ToBytes(value)};
}
// A 4-byte PT_LONG cell.
Cell U32Cell(uint16_t id, uint32_t v)
{
    return MakeCell(Tag(id, PT_LONG), Le(v, 4));
}
// A 1-byte PT_BOOLEAN cell holding 1 or 0.
Cell BoolCell(uint16_t id, bool v)
{
    return MakeCell(Tag(id, PT_BOOLEAN), Le(v ? 1 : 0, 1));
}
Cell TextCell(uint16_t id, const QString& v)
{
    return MakeCell(Tag(id, PT_UNICODE), Utf16(v));
}

// The current time in whole seconds, converted by mapi::FileTimeFromUnix. It is the creation and
// modification stamp of a message that brings neither a delivery nor a submit time.
int64_t NowFileTime()
{
    return mapi::FileTimeFromUnix(QDateTime::currentSecsSinceEpoch());
}

// 16 GUID bytes as the format stores them (Data1-3 little-endian).
QByteArray GuidBytes(const QUuid& g)
{
    // 16 bytes in all: 4 + 2 + 2 little-endian, then Data4's 8 bytes in their own order.
    QByteArray a = Le(g.data1, 4) + Le(g.data2, 2) + Le(g.data3, 2);
    a.append(reinterpret_cast<const char*>(g.data4), 8);
    return a;
}

// A numeric (not string) name of the given set; the name text stays empty.
mapi::PropertyName IdName(const QUuid& set, uint32_t lid)
{
    return {set, lid, QString(), false};
}

// The bytes a property's value takes in the file; -1 for a type the file
// has no form for (such a property is left out, as if the item had none).
int64_t StoredSize(const mapi::Property& p)
{
    // A value already in stored form is taken as-is. A fixed-size type must have exactly its size,
    // so a PT_LONG given as 3 bytes yields -1.
    if (mapi::StoredForm(p.type)) {
        // Already in the file's form; a fixed-size value only at its size.
        const int fixed = FixedSize(p.type);
        return !IsKnownType(p.type) || (fixed && p.bytes.size() != fixed) ? -1 : p.bytes.size();
    }
    switch (p.type) {
    case PT_SHORT:
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_LONGLONG:
    case PT_SYSTIME:
        return FixedSize(p.type);
    case PT_UNICODE:
        // Two bytes per UTF-16 code unit: a 5-unit string takes 10.
        return 2 * int64_t(p.text.size());
    case PT_STRING8:
    case PT_CLSID:
    case PT_BINARY:
        return p.bytes.size();
    case PT_MV_BINARY: {
        // A 4-byte count plus one 4-byte offset per value, then the values. Values of 3 and 5
        // bytes take 4 + 8 + 8 = 20.
        int64_t size = 4 + 4 * int64_t(p.values.size());
        for (const QByteArray& v : p.values)
            size += v.size();
        return size;
    }
    // Any other type yields -1, which makes Storable false and drops the property everywhere it is
    // checked.
    default:
        return -1;
    }
}

bool Storable(const mapi::Property& p)
{
    return StoredSize(p) >= 0;
}

// A property's value as the file stores it: numbers little-endian, text
// UTF-16LE without terminator, multi-valued binary as the count, each
// value's offset from the start, then the values; values the model holds in
// stored form as they are. Only for storable ones.
QByteArray StoredValue(const mapi::Property& p)
{
    // Stored-form values and the byte-carrying types are copied without conversion.
    if (mapi::StoredForm(p.type))
        return p.bytes;
    switch (p.type) {
    case PT_UNICODE:
        return Utf16(p.text);
    case PT_STRING8:
    case PT_CLSID:
    case PT_BINARY:
        return p.bytes;
    case PT_MV_BINARY: {
        // The offsets count from the start of the whole value. For values of 3 and 5 bytes the
        // head is 02 00 00 00, then offsets 12 and 15, and the tail follows.
        QByteArray head = Le(p.values.size(), 4);
        QByteArray tail;
        uint32_t at = static_cast<uint32_t>(4 + 4 * p.values.size());
        for (const QByteArray& v : p.values) {
            head += Le(at, 4);
            tail += v;
            at += static_cast<uint32_t>(v.size());
        }
        return head + tail;
    }
    // Booleans take one byte, 1 for any non-zero integer.
    case PT_BOOLEAN:
        return Le(p.integer != 0 ? 1 : 0, 1);
    default:
        // PT_SHORT, PT_LONG, PT_LONGLONG and PT_SYSTIME: the integer at the width StoredSize gives
        // for the type.
        return Le(static_cast<uint64_t>(p.integer), static_cast<int>(StoredSize(p)));
    }
}

// The item's own property of that id, when it is one the file can hold.
const mapi::Property* FindProp(const mapi::PropertyBag& bag, uint16_t id)
{
    // A property the file cannot hold is reported as absent, so the fill lambdas supply a default
    // in its place.
    const mapi::Property* p = bag.Find(id);
    return p && Storable(*p) ? p : nullptr;
}

// The value is taken by copy, so the caller's property keeps its own id.
mapi::Property Tagged(uint16_t id, mapi::Property value)
{
    value.id = id;
    return value;
}

mapi::Property LongValue(int64_t value)
{
    return mapi::IntValue(PT_LONG, value);
}

mapi::Property BinaryValue(const QByteArray& bytes)
{
    mapi::Property p;
    p.type = PT_BINARY;
    p.bytes = bytes;
    return p;
}

}  // namespace

// Orders names by set first, then numeric names before string names (false < true), then by name
// text or by lid. Text is compared only between string names, and lids only between numeric ones.
bool StoreWriter::NameLess::operator()(const mapi::PropertyName& a, const mapi::PropertyName& b) const
{
    if (a.set != b.set)
        return a.set < b.set;
    if (a.isString != b.isString)
        return a.isString < b.isString;
    return a.isString ? a.name < b.name : a.lid < b.lid;
}

// ---------------------------------------------------------------- store

StoreWriter::StoreWriter(const StoreOptions& options) : m_options(options)
{
    // The last index used per NID type, as the header counts them; the
    // fixed nodes of a store lie below these.
    for (uint32_t& v : m_counters.lastNidIndex)
        v = 0x400;
    m_counters.lastNidIndex[NID_TYPE_NORMAL_FOLDER] = 0x403;  // IPM subtree, search root, deleted items
    m_counters.lastNidIndex[NID_TYPE_SEARCH_FOLDER] = 0x4000;
    m_counters.lastNidIndex[NID_TYPE_SEARCH_UPDATE_QUEUE] = 0x4000;
    m_counters.lastNidIndex[NID_TYPE_SEARCH_CRITERIA] = 0x4000;
    // NewNid increments before use: the first message added gets index 0x10001, and the first
    // attachment 0x401 (its type keeps the default 0x400).
    m_counters.lastNidIndex[NID_TYPE_NORMAL_MESSAGE] = 0x10000;
    m_counters.lastNidIndex[NID_TYPE_ASSOC_MESSAGE] = 0x8000;
    m_counters.lastNidIndex[NID_TYPE_SEARCH_CONTENTS_TABLE] = 0x4000;
}

StoreWriter::~StoreWriter() = default;

// Returns false in every case, so callers can write `return Fail(...)`. A later error never
// overwrites the first one.
bool StoreWriter::Fail(const QString& error)
{
    if (!m_error.isEmpty())
        return false;
    m_error = error;
    // A write of the file that failed underneath is what went wrong: its
    // text carries the system's reason ("No space left on device").
    if (m_file && !m_file->Ok() && !m_file->ErrorString().isEmpty() && error != m_file->ErrorString())
        m_error += QStringLiteral(": ") + m_file->ErrorString();
    return false;
}

// The low 5 bits of the type select one of the 32 header counters; the counter is bumped before
// the NID is made, so counters always hold the last index used.
uint32_t StoreWriter::NewNid(uint32_t type)
{
    return MakeNid(type, ++m_counters.lastNidIndex[type & 0x1F]);
}

// 24 bytes: four zero flag bytes, the store's 16-byte provider UID, then the NID little-endian.
QByteArray StoreWriter::EntryId(uint32_t nid) const
{
    return Le(0, 4) + m_providerUid + Le(nid, 4);
}

bool StoreWriter::Create(const QString& path, const QString& displayName, bool exclusive)
{
    // A writer holds at most one store; a second Create fails before touching the file.
    if (m_open || m_file)
        return Fail(QStringLiteral("The writer has a store already"));
    m_file = std::make_unique<OutputFile>();
    if (!m_file->Create(path, exclusive))
        return Fail(m_file->ErrorString());
    m_ndb = std::make_unique<NdbWriter>(m_file.get());
    // Contents-table rows wait in this file until Close, so memory does not grow with the number
    // of messages added.
    m_spill = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/pst-rows-XXXXXX"));
    if (!m_spill->open())
        return Fail(QStringLiteral("Cannot create a temporary file for the table rows"));
    m_displayName = displayName;
    // A fresh random UID per store; it is the store's record key and part of every entry ID.
    m_providerUid = GuidBytes(QUuid::createUuid());
    // Must precede any block write, since Start reserves the header's room at the front of the
    // file.
    if (!m_ndb->Start())
        return Fail(QStringLiteral("Cannot start the store file"));
    // The fixed folders; their objects are written at close with their counts.
    auto add = [&](uint32_t nid, uint32_t parent, const QString& name) {
        // The root is its own parent and so is not listed among its own children; the others are
        // appended to their parent's child list in the order added here.
        Folder f;
        f.nid = nid;
        f.parent = parent;
        f.name = name;
        m_folders[nid] = f;
        if (nid != parent)
            m_folders[parent].children.push_back(nid);
    };
    add(kRootFolder, kRootFolder, QString());
    add(kIpmSubtree, kRootFolder, QStringLiteral("Top of Personal Folders"));
    add(kSearchRoot, kRootFolder, QStringLiteral("Search Root"));
    add(kDeletedItems, kIpmSubtree, QStringLiteral("Deleted Items"));
    // A few names every store knows, so that the map's streams are never
    // empty (some readers refuse a map without entries).
    for (uint32_t lid : {0x8501u, 0x8503u, 0x8506u})  // reminder delta, reminder set, private
        NamedId(IdName(kPsetidCommon, lid));
    // The store is open only when every fixed node was written.
    m_open = WriteFixedNodes();
    return m_open;
}

StoreWriter::Folder* StoreWriter::FindFolderState(uint32_t nid)
{
    auto it = m_folders.find(nid);
    return it == m_folders.end() ? nullptr : &it->second;
}

// New folders may not go under the root or the search root, so user folders live under the IPM
// subtree or below it. 0 means failure, with the reason in the error.
uint32_t StoreWriter::CreateFolder(uint32_t parent, const QString& name, const QString& containerClass)
{
    Folder* p = FindFolderState(parent);
    if (!m_open || !p || parent == kRootFolder || parent == kSearchRoot) {
        Fail(QStringLiteral("No such folder to create a folder in"));
        return 0;
    }
    Folder f;
    f.nid = NewNid(NID_TYPE_NORMAL_FOLDER);
    f.parent = parent;
    f.name = name;
    f.containerClass = containerClass;
    f.user = true;
    p->children.push_back(f.nid);
    m_folders[f.nid] = f;
    return f.nid;
}

// Returns the first child with exactly that name, or 0 when the parent is unknown or no child
// matches. It works on a closed writer as well.
uint32_t StoreWriter::FindFolder(uint32_t parent, const QString& name) const
{
    auto it = m_folders.find(parent);
    if (it == m_folders.end())
        return 0;
    for (uint32_t child : it->second.children) {
        auto c = m_folders.find(child);
        if (c != m_folders.end() && c->second.name == name)
            return child;
    }
    return 0;
}

// 0 before Create; afterwards only the blocks placed so far, not the maps and trees due at close.
uint64_t StoreWriter::FileSize() const
{
    return m_ndb ? m_ndb->BytesPlaced() : 0;
}

// A name already seen keeps its id. New ones get 0x8000 plus their position, so the three names
// from Create get 0x8000, 0x8001 and 0x8002.
uint16_t StoreWriter::NamedId(const mapi::PropertyName& name)
{
    auto it = m_names.find(name);
    if (it != m_names.end())
        return it->second;
    // At most 0x7FFF names, keeping ids within 0x8000..0xFFFE; past that 0 is returned, which
    // Resolve treats as unstorable.
    if (m_nameOrder.size() >= 0x7FFF)
        return 0;
    const uint16_t id = static_cast<uint16_t>(0x8000 + m_nameOrder.size());
    m_names[name] = id;
    m_nameOrder.push_back(name);
    return id;
}

// Turns properties into (id, type, stored bytes). A property that cannot be stored sets *ok to
// false but does not stop the loop, and callers drop the whole object when *ok is false.
std::vector<StoreWriter::Resolved> StoreWriter::Resolve(const std::vector<mapi::Property>& props, bool* ok)
{
    std::vector<Resolved> out;
    for (const mapi::Property& p : props) {
        const uint16_t id = p.name ? NamedId(*p.name) : p.id;
        const int fixed = FixedSize(p.type);
        // Rejected: a name that got no id, a type the file cannot hold, a fixed-size value of the
        // wrong size, or an unnamed id in the named range 0x8000 and up.
        if (id == 0 || !Storable(p) || (fixed && StoredSize(p) != fixed) || (!p.name && id >= 0x8000)) {
            *ok = Fail(QStringLiteral("Property 0x%1 of type 0x%2 cannot be stored")
                           .arg(p.id, 4, 16, QLatin1Char('0'))
                           .arg(p.type, 4, 16, QLatin1Char('0')));
            continue;
        }
        // The first value of a property counts; a second one is dropped.
        if (std::any_of(out.begin(), out.end(), [&](const Resolved& r) { return r.id == id; }))
            continue;
        out.push_back({id, p.type, StoredValue(p)});
    }
    return out;
}

namespace {

// A rough size of a message as its PR_MESSAGE_SIZE: its values and those of
// its recipients and attachments.
uint64_t MessageSize(const mapi::Message& m, int depth = 0)
{
    uint64_t size = 0;
    auto add = [&size](const mapi::PropertyBag& bag) {
        for (const mapi::Property& p : bag.Properties())
            if (Storable(p))
                size += static_cast<uint64_t>(StoredSize(p)) + 8;
    };
    add(m.props);
    for (const mapi::Recipient& r : m.recipients)
        add(r.props);
    for (const mapi::Attachment& a : m.attachments) {
        add(a.props);
        if (a.embedded && depth < 32)
            size += MessageSize(*a.embedded, depth + 1);
    }
    return size;
}

// The names of the recipients of one type (To, Cc, Bcc), as PR_DISPLAY_TO
// and its kin list them.
QString RecipientNames(const mapi::Message& m, uint32_t type)
{
    QStringList names;
    for (const mapi::Recipient& r : m.recipients) {
        // The type is the low byte of a 4-byte value; a recipient without one is a To.
        const mapi::Property* t = FindProp(r.props, PR_RECIPIENT_TYPE);
        const QByteArray value = t ? StoredValue(*t) : QByteArray();
        // A value 02 00 00 00 gives 2 (Cc); a value of any other size is treated as To.
        const uint32_t rt = value.size() == 4 ? static_cast<uint32_t>(static_cast<uint8_t>(value[0])) : 1;
        if ((rt & 0xFF) != type)
            continue;
        // Read as UTF-16 text, which leaves out a byte-order mark that opens a name.
        const mapi::Property* n = FindProp(r.props, PR_DISPLAY_NAME);
        // Only PT_UNICODE display names are listed; names of other types are skipped.
        if (n && n->type == PT_UNICODE)
            names << QString::fromUtf16(reinterpret_cast<const char16_t*>(n->text.utf16()), n->text.size());
    }
    // Names are joined with "; " in recipient order.
    return names.join(QStringLiteral("; "));
}

}  // namespace

// Hands the resolved value's raw bytes and its id and type to the property context.
bool StoreWriter::AddValue(PcWriter& pc, const Resolved& r)
{
    return pc.Add(r.id, r.type, reinterpret_cast<const uint8_t*>(r.value.constData()),
                  static_cast<size_t>(r.value.size()));
}

bool StoreWriter::WriteMessage(const mapi::Message& message, int depth, NodeParts* parts, std::vector<Cell>* row,
                               uint32_t* flagsOut)
{
    // Depth 0 is the top message; each attached message adds one, so nesting deeper than the
    // option fails the whole top message.
    if (depth > m_options.maxEmbeddingDepth)
        return Fail(QStringLiteral("Attached messages are nested too deep"));
    // What the writer fills in when the item does not say.
    std::vector<mapi::Property> extra;
    const mapi::Property* flagsProp = FindProp(message.props, PR_MESSAGE_FLAGS);
    const QByteArray flagsValue = flagsProp ? StoredValue(*flagsProp) : QByteArray();
    uint32_t flags = 0;
    if (flagsValue.size() == 4)
        std::memcpy(&flags, flagsValue.constData(), 4);
    // The item's flags are kept except the attachment bit, which follows the attachments: 0x11
    // with no attachments becomes 0x01.
    flags = message.attachments.empty() ? flags & ~MSGFLAG_HASATTACH : flags | MSGFLAG_HASATTACH;
    *flagsOut = flags;
    // The writer's flags come first and the item's own unnamed PR_MESSAGE_FLAGS is left out below,
    // so this value is the one stored.
    extra.push_back(Tagged(PR_MESSAGE_FLAGS, LongValue(static_cast<int32_t>(flags))));
    auto fill = [&](uint16_t id, const mapi::Property& value) {
        if (!FindProp(message.props, id))
            extra.push_back(Tagged(id, value));
    };
    fill(PR_MESSAGE_CLASS, mapi::TextValue(QStringLiteral("IPM.Note")));
    // Capped at 0x7FFFFFFF so it fits a signed PT_LONG.
    fill(PR_MESSAGE_SIZE, LongValue(static_cast<int32_t>(std::min<uint64_t>(MessageSize(message), 0x7FFFFFFF))));
    fill(PR_IMPORTANCE, LongValue(1));
    fill(PR_SENSITIVITY, LongValue(0));
    fill(PR_MESSAGE_STATUS, LongValue(0));
    // Every message object carries a search key; copies of a message share
    // it, so one the item brings from its source is kept.
    fill(PR_SEARCH_KEY, BinaryValue(GuidBytes(QUuid::createUuid())));
    if (!message.recipients.empty()) {
        fill(PR_DISPLAY_TO, mapi::TextValue(RecipientNames(message, 1)));
        fill(PR_DISPLAY_CC, mapi::TextValue(RecipientNames(message, 2)));
        fill(PR_DISPLAY_BCC, mapi::TextValue(RecipientNames(message, 3)));
    }
    // The stamp prefers the delivery time, then the submit time, then now; a time of a type other
    // than PT_SYSTIME is ignored.
    const mapi::Property* when = FindProp(message.props, PR_MESSAGE_DELIVERY_TIME);
    if (!when)
        when = FindProp(message.props, PR_CLIENT_SUBMIT_TIME);
    const mapi::Property stamp =
        mapi::IntValue(PT_SYSTIME, when && when->type == PT_SYSTIME ? when->integer : NowFileTime());
    fill(PR_CREATION_TIME, stamp);
    fill(PR_LAST_MODIFICATION_TIME, stamp);

    // Defaults first, then the item's properties; because fill adds only what the item lacks, the
    // two never give the same id twice except through names.
    std::vector<mapi::Property> all = extra;
    for (const mapi::Property& p : message.props.Properties())
        if (Storable(p) && (p.name || p.id != PR_MESSAGE_FLAGS))
            all.push_back(p);
    bool ok = true;
    const std::vector<Resolved> props = Resolve(all, &ok);
    if (!ok)
        return false;

    PcWriter pc(*m_ndb, *this, m_options.ltp);
    for (const Resolved& r : props) {
        if (!AddValue(pc, r))
            return Fail(pc.Error().isEmpty()
                            ? QStringLiteral("Cannot store property 0x%1").arg(r.id, 4, 16, QLatin1Char('0'))
                            : pc.Error());
        // The row is null for attached messages, which have no contents-table row; only exact
        // contents-column tags become cells.
        if (row &&
            std::find(kContentsColumns.begin(), kContentsColumns.end(), Tag(r.id, r.type)) != kContentsColumns.end())
            row->push_back(MakeCell(Tag(r.id, r.type), r.value));
    }
    // The recipient table and attachments become subnodes of pc, so they must be written before
    // pc.Finish.
    if (!WriteRecipientTable(message, pc) || !WriteAttachments(message, depth, pc))
        return false;
    *parts = pc.Finish();
    // A data BID of 0 from Finish means the context could not be written.
    if (!parts->dataBid)
        return Fail(pc.Error().isEmpty() ? QStringLiteral("Cannot write the message") : pc.Error());
    return true;
}

// A recipient table is written even for a message without recipients, with zero rows; each row's
// id is its position in the message.
bool StoreWriter::WriteRecipientTable(const mapi::Message& message, PcWriter& pc)
{
    std::vector<uint32_t> columns = kRecipientColumns;
    std::vector<std::vector<Cell>> rows;
    for (const mapi::Recipient& r : message.recipients) {
        std::vector<mapi::Property> all;
        for (const mapi::Property& p : r.props.Properties())
            if (Storable(p))
                all.push_back(p);
        auto fill = [&](uint16_t id, const mapi::Property& value) {
            if (!FindProp(r.props, id))
                all.push_back(Tagged(id, value));
        };
        // Defaults for each recipient: type To, object type mail user, display type 0,
        // responsibility true and no rich info.
        fill(PR_RECIPIENT_TYPE, LongValue(1));
        fill(PR_OBJECT_TYPE, LongValue(6));  // a mail user
        fill(PR_DISPLAY_TYPE, LongValue(0));
        fill(PR_RESPONSIBILITY, mapi::IntValue(PT_BOOLEAN, 1));
        fill(PR_SEND_RICH_INFO, mapi::IntValue(PT_BOOLEAN, 0));
        // The 7-bit display name is copied from the display name when the recipient has none of
        // its own.
        if (const mapi::Property* name = FindProp(r.props, PR_DISPLAY_NAME))
            fill(PR_7BIT_DISPLAY_NAME, *name);
        bool ok = true;
        std::vector<Cell> cells;
        for (const Resolved& x : Resolve(all, &ok)) {
            const uint32_t tag = Tag(x.id, x.type);
            if (std::find(columns.begin(), columns.end(), tag) == columns.end()) {
                // One column per property id: a second type of the same id is left out.
                if (columns.size() >= kMaxColumns ||
                    std::any_of(columns.begin(), columns.end(), [&](uint32_t c) { return TagId(c) == x.id; }))
                    continue;
                // A new column is appended the first time any recipient has that property id, so
                // the column order follows first appearance.
                columns.push_back(tag);
            }
            cells.push_back(MakeCell(tag, x.value));
        }
        if (!ok)
            return false;
        rows.push_back(std::move(cells));
    }
    TcWriter tc(*m_ndb, *this, columns, rows.size(), m_options.ltp);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!tc.AddRow(static_cast<uint32_t>(i), rows[i]))
            return Fail(tc.Error().isEmpty() ? QStringLiteral("Cannot write the recipient table") : tc.Error());
    const NodeParts parts = tc.Finish();
    if (!parts.dataBid)
        return Fail(QStringLiteral("Cannot write the recipient table"));
    // Every message's recipient table uses the same fixed subnode NID inside that message.
    pc.AddSubnode({NID_RECIPIENT_TABLE, parts.dataBid, parts.subBid});
    return true;
}

bool StoreWriter::WriteAttachments(const mapi::Message& message, int depth, PcWriter& pc)
{
    // A message without attachments gets neither an attachment table nor attachment subnodes.
    if (message.attachments.empty())
        return true;
    std::vector<uint32_t> columns = kAttachmentColumns;
    columns.insert(columns.end(), kAttachmentExtraColumns.begin(), kAttachmentExtraColumns.end());
    std::vector<std::pair<uint32_t, std::vector<Cell>>> rows;
    for (const mapi::Attachment& a : message.attachments) {
        // Each attachment gets its own NID, which is both its subnode NID and its row id in the
        // attachment table.
        const uint32_t nid = NewNid(NID_TYPE_ATTACHMENT);
        std::vector<mapi::Property> all;
        const mapi::Property* data = FindProp(a.props, PR_ATTACH_DATA);
        uint64_t size = data ? static_cast<uint64_t>(StoredSize(*data)) : 0;
        NodeParts inner;
        uint32_t innerNid = 0;
        // The attached message is written first as its own blocks. Its size replaces the data size
        // and it gets a message NID for the object link below.
        if (a.embedded) {
            uint32_t innerFlags = 0;
            if (!WriteMessage(*a.embedded, depth + 1, &inner, nullptr, &innerFlags))
                return false;
            innerNid = NewNid(NID_TYPE_NORMAL_MESSAGE);
            size = MessageSize(*a.embedded);
        }
        // The three writer values sit at positions 0 to 2; the item's method and size are always
        // replaced, and only its rendering position may override position 2.
        all.push_back(Tagged(PR_ATTACH_METHOD, LongValue(a.embedded ? ATTACH_EMBEDDED_MSG : ATTACH_BY_VALUE)));
        all.push_back(Tagged(PR_ATTACH_SIZE, LongValue(static_cast<int32_t>(std::min<uint64_t>(size, 0x7FFFFFFF)))));
        all.push_back(Tagged(PR_RENDERING_POSITION, LongValue(-1)));
        for (const mapi::Property& p : a.props.Properties()) {
            if (!Storable(p))
                continue;
            // For an embedded message the item's own PR_ATTACH_DATA is dropped, since the attached
            // message takes that property.
            const bool replaced = !p.name && (p.id == PR_ATTACH_METHOD || p.id == PR_ATTACH_SIZE ||
                                              p.id == PR_RENDERING_POSITION || (a.embedded && p.id == PR_ATTACH_DATA));
            if (replaced && p.id == PR_RENDERING_POSITION)
                all[2] = p;
            else if (!replaced)
                all.push_back(p);
        }
        bool ok = true;
        const std::vector<Resolved> props = Resolve(all, &ok);
        if (!ok)
            return false;
        PcWriter apc(*m_ndb, *this, m_options.ltp);
        std::vector<Cell> cells;
        for (const Resolved& r : props) {
            if (!AddValue(apc, r))
                return Fail(apc.Error().isEmpty() ? QStringLiteral("Cannot store an attachment property")
                                                  : apc.Error());
            const uint32_t tag = Tag(r.id, r.type);
            if (std::find(columns.begin(), columns.end(), tag) != columns.end())
                cells.push_back(MakeCell(tag, r.value));
        }
        // Links the attached message as the PR_ATTACH_DATA object, with its size capped to 32
        // bits.
        if (a.embedded && !apc.AddObject(PR_ATTACH_DATA, {innerNid, inner.dataBid, inner.subBid},
                                         static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFF))))
            return Fail(QStringLiteral("Cannot store an attached message"));
        const NodeParts parts = apc.Finish();
        if (!parts.dataBid)
            return Fail(apc.Error().isEmpty() ? QStringLiteral("Cannot write an attachment") : apc.Error());
        // The attachment's context becomes a subnode of the message under the attachment's NID.
        pc.AddSubnode({nid, parts.dataBid, parts.subBid});
        rows.push_back({nid, std::move(cells)});
    }
    // Rows are keyed by attachment NID, in attachment order.
    TcWriter tc(*m_ndb, *this, columns, rows.size(), m_options.ltp);
    for (const auto& [nid, cells] : rows)
        if (!tc.AddRow(nid, cells))
            return Fail(QStringLiteral("Cannot write the attachment table"));
    const NodeParts parts = tc.Finish();
    if (!parts.dataBid)
        return Fail(QStringLiteral("Cannot write the attachment table"));
    pc.AddSubnode({NID_ATTACHMENT_TABLE, parts.dataBid, parts.subBid});
    return true;
}

uint32_t StoreWriter::AddMessage(uint32_t folder, const mapi::Message& message)
{
    Folder* f = FindFolderState(folder);
    if (!m_open || !f || folder == kRootFolder || folder == kSearchRoot) {
        Fail(QStringLiteral("No such folder to add a message to"));
        return 0;
    }
    // The block count before the message, so that a failure can forget every block the message
    // wrote.
    const size_t mark = m_ndb->BlockCount();
    // The error is cleared so that this message's failure is recorded even if an earlier one
    // failed; on success the earlier text comes back.
    const QString earlierError = m_error;
    m_error.clear();
    NodeParts parts;
    std::vector<Cell> row;
    uint32_t flags = 0;
    if (!WriteMessage(message, 0, &parts, &row, &flags)) {
        // Nothing of the message stays in the index; its room is free again.
        m_ndb->Rollback(mark);
        // When the file itself failed the store closes; otherwise only this message is dropped and
        // the writer stays open, with the message's error in ErrorString.
        if (!m_ndb->Ok())
            m_open = false;
        return 0;
    }
    m_error = earlierError;
    // The message's NID is taken only after it was written, so a failed message uses up no message
    // index.
    const uint32_t nid = NewNid(NID_TYPE_NORMAL_MESSAGE);
    m_ndb->AddNode({nid, folder, parts.dataBid, parts.subBid});
    // The row of the folder's contents table waits in the spill file.
    QByteArray record = Le(row.size(), 4);
    for (const Cell& c : row) {
        record += Le(c.tag, 4) + Le(c.value.size(), 4);
        record.append(reinterpret_cast<const char*>(c.value.data()), static_cast<qsizetype>(c.value.size()));
    }
    // Records are always appended at the end; the offset is what the folder keeps to find the row
    // at close.
    const uint64_t offset = static_cast<uint64_t>(m_spill->size());
    // A failed spill write closes the store, since the folder's contents table could no longer be
    // completed.
    if (!m_spill->seek(static_cast<qint64>(offset)) || m_spill->write(record) != record.size()) {
        m_open = false;
        Fail(QStringLiteral("Cannot write the temporary file of the table rows"));
        return 0;
    }
    f->rowOffsets.push_back(offset);
    f->messages.push_back(nid);
    ++f->contentCount;
    // Messages without the read flag count as unread in the folder.
    if (!(flags & MSGFLAG_READ))
        ++f->unread;
    return nid;
}

// ---------------------------------------------------------------- fixed nodes and tables

bool StoreWriter::WritePc(uint32_t nid, uint32_t parent, const std::vector<Cell>& props)
{
    // Writes the cells as one property context and registers it as a node under the given parent.
    PcWriter pc(*m_ndb, *this, m_options.ltp);
    for (const Cell& c : props)
        if (!pc.Add(TagId(c.tag), TagType(c.tag), c.value))
            return Fail(QStringLiteral("Cannot write node 0x%1").arg(nid, 0, 16));
    const NodeParts parts = pc.Finish();
    if (!parts.dataBid)
        return Fail(QStringLiteral("Cannot write node 0x%1").arg(nid, 0, 16));
    m_ndb->AddNode({nid, parent, parts.dataBid, parts.subBid});
    return true;
}

// Writes a table with one row per (row id, cells) pair and registers it as a parentless node.
bool StoreWriter::WriteTc(uint32_t nid, const std::vector<uint32_t>& tags,
                          const std::vector<std::pair<uint32_t, std::vector<Cell>>>& rows)
{
    TcWriter tc(*m_ndb, *this, tags, rows.size(), m_options.ltp);
    for (const auto& [id, cells] : rows)
        if (!tc.AddRow(id, cells))
            return Fail(QStringLiteral("Cannot write table 0x%1").arg(nid, 0, 16));
    const NodeParts parts = tc.Finish();
    if (!parts.dataBid)
        return Fail(QStringLiteral("Cannot write table 0x%1").arg(nid, 0, 16));
    m_ndb->AddNode({nid, 0, parts.dataBid, parts.subBid});
    // An empty table that fits in one block is remembered as a template, whose block the empty
    // tables of folders then share.
    if (!parts.subBid && rows.empty())
        m_templateBlocks[nid] = parts.dataBid;
    return true;
}

// 0 when no template of that NID was written.
uint64_t StoreWriter::TemplateBlock(uint32_t templateNid) const
{
    auto it = m_templateBlocks.find(templateNid);
    return it == m_templateBlocks.end() ? 0 : it->second;
}

bool StoreWriter::WriteFixedNodes()
{
    // The message store.
    const std::vector<Cell> store = {
        MakeCell(Tag(PR_RECORD_KEY, PT_BINARY), m_providerUid),
        TextCell(PR_DISPLAY_NAME, m_displayName),
        U32Cell(PR_VALID_FOLDER_MASK, 0x89),  // IPM subtree, wastebasket and finder are valid
        MakeCell(Tag(PR_IPM_SUBTREE_ENTRYID, PT_BINARY), EntryId(kIpmSubtree)),
        MakeCell(Tag(PR_IPM_WASTEBASKET_ENTRYID, PT_BINARY), EntryId(kDeletedItems)),
        MakeCell(Tag(PR_FINDER_ENTRYID, PT_BINARY), EntryId(kSearchRoot)),
        U32Cell(PR_PST_PASSWORD, 0),
    };
    // The store object comes first, then the templates, which must exist before anything asks
    // TemplateBlock for them.
    if (!WritePc(NID_MESSAGE_STORE, 0, store))
        return false;
    // The table templates: empty tables of every kind, whose blocks empty
    // tables of folders share.
    const std::pair<uint32_t, const std::vector<uint32_t>*> templates[] = {
        {NID_HIERARCHY_TABLE_TEMPLATE, &kHierarchyColumns},
        {NID_CONTENTS_TABLE_TEMPLATE, &kContentsColumns},
        {NID_ASSOC_CONTENTS_TABLE_TEMPLATE, &kAssocContentsColumns},
        {NID_SEARCH_CONTENTS_TABLE_TEMPLATE, &kSearchContentsColumns},
        {NID_OUTGOING_QUEUE_TABLE, &kOutgoingQueueColumns},
        {NID_ATTACHMENT_TABLE, &kAttachmentColumns},
        {NID_RECIPIENT_TABLE, &kRecipientColumns},
        {0x6B6, &kTemplate6B6Columns},
        {0x6D7, &kTemplate6D7Columns},
        {0x6F8, &kTemplate6F8Columns},
    };
    for (const auto& [nid, columns] : templates)
        if (!WriteTc(nid, *columns, {}))
            return false;
    // Messages of every class arrive in the root folder.
    if (!WriteTc(NID_RECEIVE_FOLDER_TABLE, {Tag(PR_MESSAGE_CLASS, PT_UNICODE), Tag(PR_RECEIVE_FOLDER_NID, PT_LONG)},
                 {{1, {TextCell(PR_MESSAGE_CLASS, QString()), U32Cell(PR_RECEIVE_FOLDER_NID, kRootFolder)}}}))
        return false;
    // The search queues are empty: no data. The search activity list names
    // the one search folder.
    m_ndb->AddNode({NID_SEARCH_MANAGEMENT_QUEUE, 0, 0, 0});
    // The search domain lists the folders that search criteria name; the
    // one search folder names none, so it is empty, as in a new store.
    m_ndb->AddNode({NID_SEARCH_DOMAIN_OBJECT, 0, 0, 0});
    const Bytes sal = {0x23, 0x22, 0x00, 0x00};
    const uint64_t salBid = m_ndb->WriteDataBlock(sal);
    m_ndb->AddNode({NID_SEARCH_ACTIVITY_LIST, 0, salBid, 0});
    // The spam search folder: its object, update queue, criteria and contents table.
    const uint32_t index = NidIndex(kSpamSearchFolder);
    if (!WritePc(kSpamSearchFolder, kRootFolder,
                 {TextCell(PR_DISPLAY_NAME, QStringLiteral("SPAM Search Folder 2")), U32Cell(PR_CONTENT_COUNT, 0),
                  U32Cell(PR_CONTENT_UNREAD, 0), BoolCell(PR_SUBFOLDERS, false)}))
        return false;
    m_ndb->AddNode({MakeNid(NID_TYPE_SEARCH_UPDATE_QUEUE, index), 0, 0, 0});
    if (!WritePc(MakeNid(NID_TYPE_SEARCH_CRITERIA, index), 0, {U32Cell(PR_SEARCH_FOLDER_FLAGS, 0)}))
        return false;
    // The search folder's empty contents table shares the search-contents template block, with one
    // more reference counted on it.
    const uint64_t searchContents = TemplateBlock(NID_SEARCH_CONTENTS_TABLE_TEMPLATE);
    m_ndb->AddReference(searchContents);
    m_ndb->AddNode({MakeNid(NID_TYPE_SEARCH_CONTENTS_TABLE, index), 0, searchContents, 0});
    // True when nothing failed; otherwise the file's error becomes the store's error.
    return m_ndb->Ok() || Fail(m_file->ErrorString());
}

// The same cells serve the folder object and its row in the parent's hierarchy table, so the two
// agree. User folders also carry zero hidden counts.
std::vector<Cell> StoreWriter::FolderCells(const Folder& f) const
{
    std::vector<Cell> cells = {TextCell(PR_DISPLAY_NAME, f.name), U32Cell(PR_CONTENT_COUNT, f.contentCount),
                               U32Cell(PR_CONTENT_UNREAD, f.unread), BoolCell(PR_SUBFOLDERS, !f.children.empty())};
    if (!f.containerClass.isEmpty())
        cells.push_back(TextCell(PR_CONTAINER_CLASS, f.containerClass));
    if (f.user) {
        cells.push_back(U32Cell(PR_PST_HIDDEN_COUNT, 0));
        cells.push_back(U32Cell(PR_PST_HIDDEN_UNREAD, 0));
    }
    return cells;
}

bool StoreWriter::WriteContentsTable(const Folder& f)
{
    // A folder's contents table takes the folder's index under the contents-table NID type.
    const uint32_t nid = MakeNid(NID_TYPE_CONTENTS_TABLE, NidIndex(f.nid));
    TcWriter tc(*m_ndb, *this, kContentsColumns, f.rowOffsets.size(), m_options.ltp);
    for (size_t i = 0; i < f.rowOffsets.size(); ++i) {
        // Rows are read back in the order the messages were added; rowOffsets and messages run in
        // parallel, so row i belongs to message i.
        if (!m_spill->seek(static_cast<qint64>(f.rowOffsets[i])))
            return Fail(QStringLiteral("Cannot read the temporary file of the table rows"));
        auto u32 = [&](uint32_t* v) {
            uint8_t b[4];
            if (m_spill->read(reinterpret_cast<char*>(b), 4) != 4)
                return false;
            *v = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
            return true;
        };
        uint32_t count = 0;
        if (!u32(&count))
            return Fail(QStringLiteral("Cannot read the temporary file of the table rows"));
        std::vector<Cell> cells(count);
        for (Cell& c : cells) {
            uint32_t size = 0;
            if (!u32(&c.tag) || !u32(&size))
                return Fail(QStringLiteral("Cannot read the temporary file of the table rows"));
            c.value.resize(size);
            // A short read of a value fails the table; zero-size values skip the read.
            if (size && m_spill->read(reinterpret_cast<char*>(c.value.data()), size) != size)
                return Fail(QStringLiteral("Cannot read the temporary file of the table rows"));
        }
        if (!tc.AddRow(f.messages[i], cells))
            return Fail(tc.Error().isEmpty() ? QStringLiteral("Cannot write a contents table") : tc.Error());
    }
    const NodeParts parts = tc.Finish();
    if (!parts.dataBid)
        return Fail(QStringLiteral("Cannot write a contents table"));
    m_ndb->AddNode({nid, 0, parts.dataBid, parts.subBid});
    return true;
}

bool StoreWriter::WriteFolders()
{
    for (auto& [nid, f] : m_folders) {
        // Children are sorted so hierarchy rows follow NID order.
        std::sort(f.children.begin(), f.children.end());
        std::vector<Cell> props = FolderCells(f);
        if (!WritePc(nid, f.parent, props))
            return false;
        const uint32_t index = NidIndex(nid);
        // Hierarchy table: one row per subfolder, with the values its object has.
        const uint32_t hierarchy = MakeNid(NID_TYPE_HIERARCHY_TABLE, index);
        std::vector<std::pair<uint32_t, std::vector<Cell>>> rows;
        for (uint32_t child : f.children)
            rows.push_back({child, FolderCells(m_folders[child])});
        // The root's hierarchy table also lists the spam search folder, so the rows are sorted
        // again after it is added.
        if (nid == kRootFolder) {
            rows.push_back(
                {kSpamSearchFolder,
                 {TextCell(PR_DISPLAY_NAME, QStringLiteral("SPAM Search Folder 2")), U32Cell(PR_CONTENT_COUNT, 0),
                  U32Cell(PR_CONTENT_UNREAD, 0), BoolCell(PR_SUBFOLDERS, false)}});
            std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        // An empty table shares the template's block: one more reference to it, and a node
        // pointing at it with no subnodes.
        auto shared = [&](uint32_t tableNid, uint32_t templateNid) {
            const uint64_t bid = TemplateBlock(templateNid);
            m_ndb->AddReference(bid);
            m_ndb->AddNode({tableNid, 0, bid, 0});
        };
        if (rows.empty())
            shared(hierarchy, NID_HIERARCHY_TABLE_TEMPLATE);
        else if (!WriteTc(hierarchy, kHierarchyColumns, rows))
            return false;
        if (f.rowOffsets.empty())
            shared(MakeNid(NID_TYPE_CONTENTS_TABLE, index), NID_CONTENTS_TABLE_TEMPLATE);
        else if (!WriteContentsTable(f))
            return false;
        // Associated contents tables are always the shared empty template, since no associated
        // messages are written.
        shared(MakeNid(NID_TYPE_ASSOC_CONTENTS_TABLE, index), NID_ASSOC_CONTENTS_TABLE_TEMPLATE);
    }
    return m_ndb->Ok() || Fail(m_file->ErrorString());
}

bool StoreWriter::WriteNameMap()
{
    // Some readers take an empty stream of the map for a missing one and
    // refuse the whole store. The names every store gets when it is opened
    // fill the GUID and entry streams; a map without a string name gets one
    // well-known one (PidNameKeywords) for the string stream.
    if (std::none_of(m_nameOrder.begin(), m_nameOrder.end(), [](const mapi::PropertyName& n) { return n.isString; }))
        NamedId({mapi::PsPublicStrings(), 0, QStringLiteral("Keywords"), true});
    // GUIDs past the two well-known sets are numbered from 3 in the GUID stream.
    const QUuid psMapi = mapi::PsMapi(), psPublicStrings = mapi::PsPublicStrings();
    std::vector<QUuid> guids;
    QByteArray guidStream, entries, strings;
    std::vector<QByteArray> buckets(kNameBuckets);
    for (size_t i = 0; i < m_nameOrder.size(); ++i) {
        const mapi::PropertyName& n = m_nameOrder[i];
        uint32_t wGuid = 0;
        // PS_MAPI is 1 and PS_PUBLIC_STRINGS is 2 in the GUID field. Other sets get 3 onward in
        // order of first use, e.g. the first other set is 3, and a numeric name in it gets field
        // 6.
        if (n.set == psMapi) {
            wGuid = 1;
        } else if (n.set == psPublicStrings) {
            wGuid = 2;
        } else {
            auto it = std::find(guids.begin(), guids.end(), n.set);
            if (it == guids.end()) {
                guids.push_back(n.set);
                guidStream += GuidBytes(n.set);
                it = guids.end() - 1;
            }
            wGuid = 3 + static_cast<uint32_t>(it - guids.begin());
        }
        const uint32_t field = (wGuid << 1) | (n.isString ? 1 : 0);
        uint32_t key = n.lid;
        uint32_t id = n.lid;
        // A string name's id is its offset in the strings stream, where it sits as a 4-byte length
        // and the UTF-16 text, padded to 4. "Keywords" takes 4 + 16 = 20 bytes.
        if (n.isString) {
            const QByteArray name = Utf16(n.name);
            id = static_cast<uint32_t>(strings.size());
            strings += Le(name.size(), 4) + name;
            while (strings.size() % 4)
                strings.append('\0');
            // String names are hashed by the CRC-32 of their UTF-16 text; numeric names key on
            // their lid.
            key = Crc32(reinterpret_cast<const uint8_t*>(name.constData()), static_cast<size_t>(name.size()));
        }
        // Each entry is 8 bytes: the id or string offset, the field, and the name's position,
        // which is its named id minus 0x8000.
        const QByteArray tail = Le(field, 2) + Le(i, 2);
        entries += Le(id, 4) + tail;
        buckets[(key ^ field) % kNameBuckets] += Le(key, 4) + tail;
    }
    // Properties 0x0001 to 0x0004 hold the bucket count, the GUID stream, the entry stream and the
    // strings stream.
    std::vector<Cell> props = {U32Cell(0x0001, kNameBuckets), MakeCell(Tag(0x0002, PT_BINARY), guidStream),
                               MakeCell(Tag(0x0003, PT_BINARY), entries), MakeCell(Tag(0x0004, PT_BINARY), strings)};
    // Only non-empty buckets are written, each as property 0x1000 plus its bucket number.
    for (int b = 0; b < kNameBuckets; ++b)
        if (!buckets[b].isEmpty())
            props.push_back(MakeCell(Tag(static_cast<uint16_t>(0x1000 + b), PT_BINARY), buckets[b]));
    return WritePc(NID_NAME_TO_ID_MAP, 0, props);
}

bool StoreWriter::Close()
{
    if (!m_open)
        return false;
    // Cleared before anything is written, so no message can be added after Close starts and a
    // second Close returns false even if this one fails.
    m_open = false;
    if (!WriteFolders() || !WriteNameMap())
        return false;
    // Tables share their folder's index; their counters follow the folders'.
    for (uint32_t type : {NID_TYPE_HIERARCHY_TABLE, NID_TYPE_CONTENTS_TABLE, NID_TYPE_ASSOC_CONTENTS_TABLE})
        m_counters.lastNidIndex[type] = m_counters.lastNidIndex[NID_TYPE_NORMAL_FOLDER];
    // The unique counter is the number of folders plus the number of names plus one.
    m_counters.unique = static_cast<uint32_t>(m_folders.size() + m_nameOrder.size() + 1);
    if (!m_ndb->Finish(m_counters))
        return Fail(m_file->ErrorString().isEmpty() ? QStringLiteral("Cannot finish the store file")
                                                    : m_file->ErrorString());
    if (!m_file->Close())
        return Fail(m_file->ErrorString());
    // The spill file goes only after a successful close; on failure it stays until the writer is
    // destroyed.
    m_spill.reset();
    return true;
}

}  // namespace pstw
