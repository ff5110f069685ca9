/*
 * Builds PST images for tests, writing blocks and nodes through a PstWriter and finishing the file
 * in Build. AddMessage writes each message node at once; for live messages it also updates its
 * pending folder's message list and unread count, and for every message it records a
 * contents-table row. Folders only wait in m_folders until Build writes them, so their counts and
 * their hierarchy and contents tables reflect everything added before. When the builder owns its
 * sink, Build moves the finished bytes into m_image; the Patch, Reseal and stale-page methods then
 * alter that copy to make damaged files and refresh trailers or the header only when asked. A node
 * added with live false still has its blocks written but is kept out of the NBT.
 */
#include "tests/support/pst_builder.h"

#include <QFile>
#include <algorithm>
#include <cstring>

#include "format/mapi_tags.h"

namespace pstfix {

namespace {

// Property tags the mail-store conveniences write.
constexpr uint16_t PR_HASATTACH = 0x0E1B;
// Bits of PR_MESSAGE_FLAGS.
constexpr uint32_t MSGFLAG_READ = 0x01, MSGFLAG_HASATTACH = 0x10;

// The store's provider UID, used in its record key and entry ids.
const uint8_t kProviderUid[16] = {0x2E, 0x6F, 0x73, 0x7A, 0xAE, 0x15, 0x4C, 0x31,
                                  0x8B, 0x0A, 0x11, 0x64, 0x0E, 0x91, 0x3F, 0x5D};

// 24 bytes: four zero bytes, the provider UID at 4 to 19, and the NID's low 4 bytes written by
// PutU at 20.
QByteArray EntryId(uint64_t nid)
{
    QByteArray e(24, '\0');
    std::memcpy(e.data() + 4, kProviderUid, 16);
    PutU(reinterpret_cast<uint8_t*>(e.data()) + 20, nid, 4);
    return e;
}

}  // namespace

// Takes up to 32 hex digits, skipping any other characters such as dashes, and packs them in
// pairs; missing digits leave zero bytes. The reorder reverses the first four bytes and swaps each
// of the next two pairs, so text starting 01020304-0506-0708 yields 04 03 02 01 06 05 08 07.
void GuidFromText(const char* text, uint8_t out[16])
{
    uint8_t raw[16] = {};
    int n = 0;
    for (const char* p = text; *p && n < 32; ++p) {
        const char c = *p;
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0)
            continue;
        raw[n / 2] = static_cast<uint8_t>((raw[n / 2] << 4) | v);
        ++n;
    }
    // Data1, Data2 and Data3 are stored little-endian.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        out[i] = raw[order[i]];
}

// propIndex is the offset from 0x8000, so property id 0x8005 is stored as 5. The id must be at
// least 0x8000 or the subtraction wraps.
NamedProp NamedById(const char* guid, uint32_t lid, uint16_t propId)
{
    NamedProp n;
    GuidFromText(guid, n.guid);
    n.lid = lid;
    n.propIndex = static_cast<uint16_t>(propId - 0x8000);
    return n;
}

// Maps the three given property ids to fixed LIDs under two GUIDs, in the order start, end,
// file-under.
std::vector<NamedProp> StartEndFileUnderNames(uint16_t start, uint16_t end, uint16_t fileUnder)
{
    return {NamedById("00062002-0000-0000-c000-000000000046", 0x820D, start),
            NamedById("00062002-0000-0000-c000-000000000046", 0x820E, end),
            NamedById("00062004-0000-0000-c000-000000000046", 0x8005, fileUnder)};
}

// A null sink means the builder keeps the bytes in its own m_sink, which Build later copies to
// m_image.
PstBuilder::PstBuilder(const BuildOptions& options) : PstBuilder(options, nullptr)
{}

PstBuilder::PstBuilder(const BuildOptions& options, Sink* output)
    : m_options(options), m_output(output ? output : &m_sink),
      m_writer(std::make_unique<PstWriter>(options.layout, options.cryptMethod, m_output))
{
    // Fanout is set before any node is added, so every page the writer lays out uses it.
    m_writer->SetFanout(options.fanout);
}

PstBuilder::~PstBuilder() = default;

// Unicode layouts store PT_UNICODE; ANSI layouts store the Latin-1 form as PT_STRING8.
PropValue PstBuilder::Text(uint16_t id, const QString& text) const
{
    return Format().Unicode() ? PropValue::Unicode(id, text) : PropValue::String8(id, text.toLatin1());
}

// Each NID type has its own counter, starting at 0x10000 for normal messages and 0x400 for others,
// and the counter rises after each use. The first two folders therefore get indices 0x400 and
// 0x401.
uint64_t PstBuilder::NextNid(uint32_t type)
{
    auto it = m_nextIndex.find(type);
    if (it == m_nextIndex.end())
        it = m_nextIndex.emplace(type, type == NID_TYPE_NORMAL_MESSAGE ? 0x10000u : 0x400u).first;
    return MakeNid(type, it->second++);
}

// ---------------------------------------------------------------- nodes

std::pair<uint64_t, uint64_t> WriteNodeImage(PstWriter& writer, const NodeImage& image, std::vector<SlEntry>* subnodes)
{
    // Subnodes are written depth-first before the parent's SL block so their BIDs are known.
    // Either returned BID is 0 when the image has no blocks or no subnodes.
    std::vector<SlEntry> entries;
    for (const auto& [nid, sub] : image.subnodes) {
        const auto [data, subBid] = WriteNodeImage(writer, sub);
        entries.push_back({nid, data, subBid});
    }
    const uint64_t subBid = entries.empty() ? 0 : writer.WriteSubnodes(entries);
    const uint64_t dataBid = image.blocks.empty() ? 0 : writer.WriteNodeBlocks(image.blocks);
    // Only the direct subnodes go back to the caller.
    if (subnodes)
        *subnodes = entries;
    return {dataBid, subBid};
}

std::pair<uint64_t, uint64_t> PstBuilder::WriteImage(const NodeImage& image, std::vector<SlEntry>* subnodes)
{
    return WriteNodeImage(*m_writer, image, subnodes);
}

// Live entries go into the writer's NBT; others are kept in m_heldBack, so their blocks exist but
// no NBT page lists them. m_written records both kinds, and reusing a NID replaces its record.
WrittenNode PstBuilder::AddNode(uint64_t nid, uint64_t parentNid, const NodeImage& image, bool live)
{
    WrittenNode w;
    w.nid = nid;
    w.parentNid = parentNid;
    w.live = live;
    std::tie(w.dataBid, w.subBid) = WriteImage(image, &w.subnodes);
    const NbtEntry entry{nid, w.dataBid, w.subBid, parentNid};
    if (live)
        m_writer->AddNode(entry);
    else
        m_heldBack.push_back(entry);
    m_written[nid] = w;
    return w;
}

WrittenNode PstBuilder::AddPropertyContext(uint64_t nid, uint64_t parentNid, const std::vector<PropValue>& props,
                                           const PcOptions& options, bool live)
{
    return AddNode(nid, parentNid, BuildPropertyContext(Format(), props, options), live);
}

// Held-back entries are searched first. A zeroed entry means the NID is unknown.
NbtEntry PstBuilder::NodeEntry(uint64_t nid) const
{
    for (const NbtEntry& e : m_heldBack)
        if (e.nid == nid)
            return e;
    if (const NbtEntry* e = m_writer->FindNode(nid))
        return *e;
    return {};
}

// Linear search over the writer's BBT. A zeroed entry means the BID is unknown.
BbtEntry PstBuilder::BlockEntry(uint64_t bid) const
{
    for (const BbtEntry& e : m_writer->Blocks())
        if (e.bid == bid)
            return e;
    return {};
}

// ---------------------------------------------------------------- mail store

std::vector<PropValue> PstBuilder::StoreProps(const StoreSpec& spec, const StoreNids& nids) const
{
    std::vector<PropValue> p;
    p.push_back(PropValue::Binary(PR_RECORD_KEY, QByteArray(reinterpret_cast<const char*>(kProviderUid), 16)));
    p.push_back(Text(PR_DISPLAY_NAME, spec.displayName));
    p.push_back(PropValue::Binary(PR_IPM_SUBTREE_ENTRYID, EntryId(nids.top)));
    if (nids.deletedItems)
        p.push_back(PropValue::Binary(PR_IPM_WASTEBASKET_ENTRYID, EntryId(nids.deletedItems)));
    // Which of the special folders the entry ids above name.
    p.push_back(PropValue::Int32(PR_VALID_FOLDER_MASK, nids.deletedItems ? 0x09 : 0x01));
    return p;
}

// The root is put straight into m_folders as its own parent, so the next AddFolder finds it and
// lists the top folder as its child. The store PC is written at once; the folders only at Build. A
// second call would queue a second root.
StoreNids PstBuilder::AddStandardStore(const StoreSpec& spec)
{
    StoreNids nids;
    m_storeSpec = spec;
    FolderSpec root;
    // An unnamed root has no PR_DISPLAY_NAME at all, instead of an empty one.
    root.name = spec.nameRootFolder ? QStringLiteral("Root") : QString();
    root.omitDisplayName = !spec.nameRootFolder;
    root.containerClass.clear();
    root.nid = NID_ROOT_FOLDER;
    m_folders.push_back({NID_ROOT_FOLDER, NID_ROOT_FOLDER, root, {}, 0, {}});
    FolderSpec top;
    top.name = spec.topName;
    top.containerClass.clear();
    nids.top = AddFolder(NID_ROOT_FOLDER, top);
    if (spec.deletedItems) {
        FolderSpec del;
        del.name = QStringLiteral("Deleted Items");
        nids.deletedItems = AddFolder(nids.top, del);
    }
    AddPropertyContext(NID_MESSAGE_STORE, 0, StoreProps(spec, nids));
    m_store = nids;
    return nids;
}

uint64_t PstBuilder::AddFolder(uint64_t parentNid, const FolderSpec& spec)
{
    // Only pending folders gain children, so a parent must be added before its child. The nid
    // check keeps a folder from listing itself. parentOverride changes only the parent written to
    // the NBT, not which folder lists the child.
    const uint64_t nid = spec.nid ? *spec.nid : NextNid(NID_TYPE_NORMAL_FOLDER);
    for (PendingFolder& f : m_folders)
        if (f.nid == parentNid && f.nid != nid)
            f.children.push_back(nid);
    m_folders.push_back({nid, spec.parentOverride ? *spec.parentOverride : parentNid, spec, {}, 0, {}});
    return nid;
}

uint64_t PstBuilder::AddMessage(uint64_t folderNid, const MessagePlan& spec)
{
    const uint64_t nid = spec.nid ? *spec.nid : NextNid(NID_TYPE_NORMAL_MESSAGE);
    std::vector<PropValue> p;
    p.push_back(Text(PR_MESSAGE_CLASS, spec.messageClass));
    if (!spec.subject.isEmpty())
        p.push_back(Text(PR_SUBJECT, spec.subject));
    if (!spec.senderName.isEmpty())
        p.push_back(Text(PR_SENDER_NAME, spec.senderName));
    if (!spec.senderEmail.isEmpty())
        p.push_back(Text(PR_SENDER_EMAIL, spec.senderEmail));
    if (spec.submitTime)
        p.push_back(PropValue::Systime(PR_CLIENT_SUBMIT_TIME, spec.submitTime));
    if (spec.deliveryTime) {
        p.push_back(PropValue::Systime(PR_MESSAGE_DELIVERY_TIME, spec.deliveryTime));
        p.push_back(PropValue::Systime(PR_CREATION_TIME, spec.deliveryTime));
        p.push_back(PropValue::Systime(PR_LAST_MODIFICATION_TIME, spec.deliveryTime));
    }
    uint32_t flags = spec.read ? MSGFLAG_READ : 0;
    if (!spec.attachments.empty())
        flags |= MSGFLAG_HASATTACH;
    p.push_back(PropValue::Int32(PR_MESSAGE_FLAGS, flags));
    p.push_back(PropValue::Bool(PR_HASATTACH, !spec.attachments.empty()));
    // Counts the body at 2 bytes per UTF-16 unit, plus HTML, RTF and attachment bytes. A
    // 10-character body, 30 bytes of HTML and one 100-byte attachment give 150.
    uint32_t size = static_cast<uint32_t>(spec.body.size() * 2 + spec.html.size() + spec.rtfCompressed.size());
    for (const AttachmentSpec& a : spec.attachments)
        size += static_cast<uint32_t>(a.data.size());
    p.push_back(PropValue::Int32(PR_MESSAGE_SIZE, size));
    if (!spec.body.isEmpty())
        p.push_back(Text(PR_BODY, spec.body));
    if (!spec.html.isEmpty())
        p.push_back(PropValue::Binary(PR_HTML, spec.html));
    if (!spec.rtfCompressed.isEmpty())
        p.push_back(PropValue::Binary(PR_RTF_COMPRESSED, spec.rtfCompressed));
    // Extra properties come last; a duplicate id is handed on to BuildPropertyContext.
    p.insert(p.end(), spec.extraProps.begin(), spec.extraProps.end());

    NodeImage image = BuildPropertyContext(Format(), p, spec.pc);

    // Recipient table.
    {
        std::vector<TcColumn> cols{{PR_RECIPIENT_TYPE, PT_LONG},
                                   {PR_DISPLAY_NAME, Format().Unicode() ? PT_UNICODE : PT_STRING8},
                                   {PR_ADDRTYPE, Format().Unicode() ? PT_UNICODE : PT_STRING8},
                                   {PR_EMAIL_ADDRESS, Format().Unicode() ? PT_UNICODE : PT_STRING8}};
        // The PR_ENTRYID column exists only when some recipient has an entry id; every row then
        // carries one, empty for the others.
        const bool entryIds = std::any_of(spec.recipients.begin(), spec.recipients.end(),
                                          [](const RecipientSpec& r) { return !r.entryId.isEmpty(); });
        if (entryIds)
            cols.push_back({PR_ENTRYID, PT_BINARY});
        std::vector<std::vector<PropValue>> rows;
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < spec.recipients.size(); ++i) {
            const RecipientSpec& r = spec.recipients[i];
            rows.push_back({PropValue::Int32(PR_RECIPIENT_TYPE, r.type), Text(PR_DISPLAY_NAME, r.name),
                            Text(PR_ADDRTYPE, r.addressType), Text(PR_EMAIL_ADDRESS, r.email)});
            if (entryIds)
                rows.back().push_back(PropValue::Binary(PR_ENTRYID, r.entryId));
            for (const PropValue& extra : r.extraProps) {
                rows.back().push_back(extra);
                // A recipient's extra property adds a column the first time its (id, type) pair
                // appears; rows without it have no cell there. Row ids are recipient indices.
                if (std::none_of(cols.begin(), cols.end(),
                                 [&extra](const TcColumn& c) { return c.id == extra.id && c.type == extra.type; }))
                    cols.push_back({extra.id, extra.type});
            }
            ids.push_back(static_cast<uint32_t>(i));
        }
        image.AddSubnode(NID_RECIPIENT_TABLE, BuildTableContext(Format(), cols, rows, ids));
    }
    // Attachments: the table, then one subnode per attachment object.
    if (!spec.attachments.empty()) {
        std::vector<TcColumn> cols{{PR_ATTACH_SIZE, PT_LONG},
                                   {PR_ATTACH_FILENAME, Format().Unicode() ? PT_UNICODE : PT_STRING8},
                                   {PR_ATTACH_METHOD, PT_LONG},
                                   {PR_RENDERING_POSITION, PT_LONG}};
        std::vector<std::vector<PropValue>> rows;
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < spec.attachments.size(); ++i) {
            const AttachmentSpec& a = spec.attachments[i];
            // Attachment NIDs start again at 0x400 in each message, because they are subnodes of
            // that message only.
            const uint64_t anid = MakeNid(NID_TYPE_ATTACHMENT, 0x400 + static_cast<uint32_t>(i));
            std::vector<PropValue> ap{PropValue::Int32(PR_ATTACH_SIZE, static_cast<uint32_t>(a.data.size())),
                                      Text(PR_ATTACH_FILENAME, a.fileName), Text(PR_ATTACH_LONG_FILENAME, a.fileName),
                                      PropValue::Int32(PR_ATTACH_METHOD, a.method),
                                      PropValue::Int32(PR_RENDERING_POSITION, 0xFFFFFFFFu)};
            if (!a.omitData)
                ap.push_back(PropValue::Binary(PR_ATTACH_DATA, a.data));
            ap.insert(ap.end(), a.extraProps.begin(), a.extraProps.end());
            image.AddSubnode(anid, BuildPropertyContext(Format(), ap));
            // Table rows take size, filename, method and rendering position from ap positions 0,
            // 1, 3 and 4, skipping the long filename at 2; this relies on the order in which ap
            // was built.
            rows.push_back({ap[0], ap[1], ap[3], ap[4]});
            ids.push_back(static_cast<uint32_t>(anid));
        }
        image.AddSubnode(NID_ATTACHMENT_TABLE, BuildTableContext(Format(), cols, rows, ids));
    }

    // Only live messages are counted into their folder, and unread ones raise its unread count.
    AddNode(nid, folderNid, image, spec.live);
    for (PendingFolder& f : m_folders) {
        if (f.nid == folderNid && spec.live) {
            f.messages.push_back(nid);
            if (!spec.read)
                ++f.unread;
        }
    }
    // Recorded even for held-back messages, but ContentsTable reads only the folder's live message
    // list. The cell order must match ContentsTable's columns.
    m_contentsRows[nid] = {Text(PR_SUBJECT, spec.subject), Text(PR_MESSAGE_CLASS, spec.messageClass),
                           PropValue::Int32(PR_MESSAGE_FLAGS, flags),
                           PropValue::Systime(PR_MESSAGE_DELIVERY_TIME, spec.deliveryTime)};
    return nid;
}

// One row per live child, in the order children were added. Counts come from the spec when it sets
// them and from what was queued otherwise.
NodeImage PstBuilder::HierarchyTable(const PendingFolder& f) const
{
    const uint16_t st = Format().Unicode() ? PT_UNICODE : PT_STRING8;
    std::vector<TcColumn> cols{{PR_DISPLAY_NAME, st},
                               {PR_CONTENT_COUNT, PT_LONG},
                               {PR_CONTENT_UNREAD, PT_LONG},
                               {PR_SUBFOLDERS, PT_BOOLEAN},
                               {PR_CONTAINER_CLASS, st}};
    std::vector<std::vector<PropValue>> rows;
    std::vector<uint32_t> ids;
    for (uint64_t child : f.children) {
        for (const PendingFolder& c : m_folders) {
            if (c.nid != child || !c.spec.live)
                continue;
            const uint32_t count =
                c.spec.contentCount ? *c.spec.contentCount : static_cast<uint32_t>(c.messages.size());
            const uint32_t unread = c.spec.unreadCount ? *c.spec.unreadCount : c.unread;
            const bool sub = c.spec.hasSubfolders ? *c.spec.hasSubfolders : !c.children.empty();
            rows.push_back({Text(PR_DISPLAY_NAME, c.spec.name), PropValue::Int32(PR_CONTENT_COUNT, count),
                            PropValue::Int32(PR_CONTENT_UNREAD, unread), PropValue::Bool(PR_SUBFOLDERS, sub),
                            Text(PR_CONTAINER_CLASS, c.spec.containerClass)});
            ids.push_back(static_cast<uint32_t>(c.nid));
        }
    }
    return BuildTableContext(Format(), cols, rows, ids);
}

// Rows follow the folder's message order; the row id is the message NID cast to 32 bits.
NodeImage PstBuilder::ContentsTable(const PendingFolder& f) const
{
    const uint16_t st = Format().Unicode() ? PT_UNICODE : PT_STRING8;
    std::vector<TcColumn> cols{
        {PR_SUBJECT, st}, {PR_MESSAGE_CLASS, st}, {PR_MESSAGE_FLAGS, PT_LONG}, {PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME}};
    std::vector<std::vector<PropValue>> rows;
    std::vector<uint32_t> ids;
    for (uint64_t m : f.messages) {
        auto it = m_contentsRows.find(m);
        if (it == m_contentsRows.end())
            continue;
        rows.push_back(it->second);
        ids.push_back(static_cast<uint32_t>(m));
    }
    return BuildTableContext(Format(), cols, rows, ids);
}

// Writes the folder's PC, then, when withTables is set, its three tables with parent 0. The tables
// share the folder's NID index: folder NID 0x8022 has index 0x8022 >> 5 = 0x401.
void PstBuilder::WriteFolder(PendingFolder& f)
{
    const FolderSpec& s = f.spec;
    std::vector<PropValue> p;
    if (!s.omitDisplayName)
        p.push_back(Text(PR_DISPLAY_NAME, s.name));
    p.push_back(PropValue::Int32(PR_CONTENT_COUNT,
                                 s.contentCount ? *s.contentCount : static_cast<uint32_t>(f.messages.size())));
    p.push_back(PropValue::Int32(PR_CONTENT_UNREAD, s.unreadCount ? *s.unreadCount : f.unread));
    p.push_back(PropValue::Bool(PR_SUBFOLDERS, s.hasSubfolders ? *s.hasSubfolders : !f.children.empty()));
    if (!s.containerClass.isEmpty())
        p.push_back(Text(PR_CONTAINER_CLASS, s.containerClass));
    p.insert(p.end(), s.extraProps.begin(), s.extraProps.end());
    AddPropertyContext(f.nid, f.parent, p, {}, s.live);
    if (s.withTables) {
        const uint32_t index = static_cast<uint32_t>((f.nid & 0xFFFFFFFFu) >> 5);
        AddNode(MakeNid(NID_TYPE_HIERARCHY_TABLE, index), 0, HierarchyTable(f), s.live);
        AddNode(MakeNid(NID_TYPE_CONTENTS_TABLE, index), 0, ContentsTable(f), s.live);
        // The associated contents table has a single subject column and no rows.
        AddNode(MakeNid(NID_TYPE_ASSOC_CONTENTS_TABLE, index), 0,
                BuildTableContext(Format(), {{PR_SUBJECT, Format().Unicode() ? PT_UNICODE : PT_STRING8}}, {}, {}),
                s.live);
    }
}

// Builds the three map streams. Kinds below 3 use the kind itself as GUID index; other kinds store
// each distinct GUID once and use 3 plus its position. Each entry is a 4-byte LID or string
// offset, 2 bytes of (guidIndex << 1 | by-name flag) and a 2-byte property index. A name is stored
// as a 4-byte byte length plus UTF-16 units padded to 4, so "ab" fills 8 bytes and the next name
// starts at 8.
void PstBuilder::AddNameToIdMap(const std::vector<NamedProp>& props, bool live)
{
    Bytes guids, entries, strings;
    std::vector<Bytes> seen;
    for (const NamedProp& n : props) {
        uint32_t guidIndex = static_cast<uint32_t>(n.kind);
        if (n.kind >= 3) {
            const Bytes g(n.guid, n.guid + 16);
            auto it = std::find(seen.begin(), seen.end(), g);
            if (it == seen.end()) {
                seen.push_back(g);
                guids.insert(guids.end(), g.begin(), g.end());
                it = seen.end() - 1;
            }
            // The first distinct GUID gets index 3, which the entry stores as 6, or 7 when the
            // property is named.
            guidIndex = 3 + static_cast<uint32_t>(it - seen.begin());
        }
        uint32_t id = n.lid;
        if (n.byName) {
            id = static_cast<uint32_t>(strings.size());
            Append(strings, n.name.size() * 2, 4);
            for (QChar c : n.name)
                Append(strings, c.unicode(), 2);
            while (strings.size() % 4)
                strings.push_back(0);
        }
        Append(entries, id, 4);
        Append(entries, (guidIndex << 1) | (n.byName ? 1 : 0), 2);
        Append(entries, n.propIndex, 2);
    }
    auto qt = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    };
    std::vector<PropValue> p{PropValue::Int32(0x0001, 251), PropValue::Binary(0x0002, qt(guids)),
                             PropValue::Binary(0x0003, qt(entries)), PropValue::Binary(0x0004, qt(strings))};
    AddPropertyContext(NID_NAME_TO_ID_MAP, 0, p, {}, live);
}

// ---------------------------------------------------------------- build

bool PstBuilder::Build()
{
    // Build runs once; a second call returns false and writes nothing. Folders are written here so
    // that their counts see every message added earlier.
    if (m_built)
        return false;
    for (PendingFolder& f : m_folders)
        WriteFolder(f);
    m_built = true;
    const bool ok = m_writer->Finish();
    // With an outside sink, m_image stays empty and the bytes remain wherever the writer sent
    // them.
    if (m_output == &m_sink) {
        m_image =
            QByteArray(reinterpret_cast<const char*>(m_sink.data.data()), static_cast<qsizetype>(m_sink.data.size()));
        m_sink.data.clear();
        m_sink.data.shrink_to_fit();
    }
    return ok;
}

// Empty before Build, or when an outside sink received the output.
QByteArray PstBuilder::Image() const
{
    return m_image;
}

bool PstBuilder::WriteFile(const QString& path) const
{
    QFile f(path);
    // True only when the file opens and every byte of m_image is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(m_image) == m_image.size();
}

// A negative level matches every level; liveOnly drops the pages the writer marked stale.
std::vector<PageRecord> PstBuilder::Pages(bool nbt, int level, bool liveOnly) const
{
    std::vector<PageRecord> out;
    for (const PageRecord& p : m_writer->Pages())
        if (p.nbt == nbt && (level < 0 || p.level == level) && !(liveOnly && p.stale))
            out.push_back(p);
    return out;
}

std::optional<PstBuilder::BlockPlace> PstBuilder::Block(uint64_t bid) const
{
    const BbtEntry* e = m_writer->FindBlock(bid);
    if (!e)
        return std::nullopt;
    // diskSize includes the trailer and padding; cb is the stored data size.
    return BlockPlace{e->ib, BlockDiskSize(Format(), e->cb), e->cb};
}

const WrittenNode* PstBuilder::Node(uint64_t nid) const
{
    // The pointer stays valid because this file never erases entries from m_written.
    auto it = m_written.find(nid);
    return it == m_written.end() ? nullptr : &it->second;
}

std::vector<uint64_t> PstBuilder::DataBlocksOf(uint64_t bid) const
{
    return DataBlocksOf(bid, 0);
}

// Depth-bounded: a damaged image may hold an XXBLOCK that lists itself.
std::vector<uint64_t> PstBuilder::DataBlocksOf(uint64_t bid, int depth) const
{
    // Reads m_image, so it only works after Build. An XXBLOCK at depth 0 expands its XBLOCKs at
    // depth 1; anything deeper yields nothing.
    if (!(bid & BID_INTERNAL_BIT))
        return {bid};
    if (depth > 1)
        return {};
    std::vector<uint64_t> out;
    const auto place = Block(bid);
    if (!place || place->ib + place->cb > static_cast<uint64_t>(m_image.size()) || place->cb < 8)
        return out;
    const uint8_t* x = reinterpret_cast<const uint8_t*>(m_image.constData()) + place->ib;
    const int w = Format().IdBytes();
    const int count = static_cast<int>(GetU(x + 2, 2));
    for (int i = 0; i < count && 8 + (i + 1) * w <= place->cb; ++i) {
        const uint64_t child = GetU(x + 8 + i * w, w);
        // Byte 1 is the level: 1 lists data blocks directly, higher levels list blocks that are
        // expanded further.
        if (x[1] == 1) {
            out.push_back(child);
        } else {
            const std::vector<uint64_t> inner = DataBlocksOf(child, depth + 1);
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// Scans live NBT leaves in m_image for an entry whose 4-byte key equals nid. Returns 0 when none
// matches.
uint64_t PstBuilder::NbtLeafOf(uint64_t nid) const
{
    const Fmt& f = Format();
    for (const PageRecord& p : Pages(true, 0, true)) {
        const uint8_t* page = reinterpret_cast<const uint8_t*>(m_image.constData()) + p.ib;
        for (int i = 0; i < p.count; ++i)
            if (GetU(page + i * f.NbtLeafEntryBytes(), 4) == nid)
                return p.ib;
    }
    return 0;
}

// ---------------------------------------------------------------- stale pages

const uint8_t* PstBuilder::ImageAt(uint64_t offset, uint64_t size) const
{
    // Null when the range runs past the image.
    if (offset + size > static_cast<uint64_t>(m_image.size()))
        return nullptr;
    return reinterpret_cast<const uint8_t*>(m_image.constData()) + offset;
}

uint64_t PstBuilder::PlaceStalePage(const Bytes& page, uint8_t ptype)
{
    // Reserves page-aligned space that no tree maps, copies the page there and reseals it with the
    // BID taken from its own trailer, so the signature and CRC fit the new offset.
    const uint64_t ib = m_writer->ReserveUnmapped(PAGE_BYTES, PAGE_BYTES);
    PatchBytes(ib, QByteArray(reinterpret_cast<const char*>(page.data()), static_cast<qsizetype>(page.size())));
    uint8_t* p = reinterpret_cast<uint8_t*>(m_image.data()) + ib;
    const uint64_t bid = Format().Unicode() ? GetU(p + 504, 8) : GetU(p + 504, 4);
    SealPage(Format(), p, ptype, bid, ib);
    return ib;
}

uint64_t PstBuilder::WriteStaleNbtLeaf(const std::vector<NbtEntry>& entries)
{
    // A stale leaf gets a fresh page BID and level 0, and is never linked into the trees.
    return PlaceStalePage(MakeNbtLeafPage(Format(), entries, m_writer->NewPageBid(), 0), PTYPE_NBT);
}

uint64_t PstBuilder::WriteStaleBbtLeaf(const std::vector<BbtEntry>& entries)
{
    return PlaceStalePage(MakeBbtLeafPage(Format(), entries, m_writer->NewPageBid(), 0), PTYPE_BBT);
}

uint64_t PstBuilder::CopyPageToFreeSpace(uint64_t pageOffset)
{
    const uint8_t* p = ImageAt(pageOffset, PAGE_BYTES);
    if (!p)
        return 0;
    // The page type is read from the copied page's own trailer. Returns 0 when the source lies
    // beyond the image.
    return PlaceStalePage(Bytes(p, p + PAGE_BYTES), p[Format().PageTrailerAt()]);
}

std::vector<NbtEntry> PstBuilder::ReadNbtLeaf(uint64_t pageOffset) const
{
    std::vector<NbtEntry> out;
    const uint8_t* p = ImageAt(pageOffset, PAGE_BYTES);
    if (!p)
        return out;
    const Fmt& f = Format();
    const int w = f.IdBytes();
    // The entry count is capped at the leaf maximum, so a damaged count cannot read past the page.
    const int count = std::min<int>(p[f.PageEntryArea()], f.NbtLeafMax());
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = p + i * f.NbtLeafEntryBytes();
        out.push_back({GetU(e, 4), GetU(e + w, w), GetU(e + 2 * w, w), GetU(e + 3 * w, 4)});
    }
    return out;
}

std::vector<BbtEntry> PstBuilder::ReadBbtLeaf(uint64_t pageOffset) const
{
    std::vector<BbtEntry> out;
    const uint8_t* p = ImageAt(pageOffset, PAGE_BYTES);
    if (!p)
        return out;
    const Fmt& f = Format();
    const int w = f.IdBytes();
    const int count = std::min<int>(p[f.PageEntryArea()], f.BbtLeafMax());
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = p + i * f.BbtLeafEntryBytes();
        out.push_back({GetU(e, w), GetU(e + w, w), static_cast<uint16_t>(GetU(e + 2 * w, 2)),
                       static_cast<uint16_t>(GetU(e + 2 * w + 2, 2))});
    }
    return out;
}

// ---------------------------------------------------------------- damage

void PstBuilder::PatchBytes(uint64_t offset, const QByteArray& bytes)
{
    // Writing past the end grows the image to fit before copying.
    if (offset + bytes.size() > static_cast<uint64_t>(m_image.size()))
        m_image.resize(static_cast<qsizetype>(offset + bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(m_image.data() + offset, bytes.constData(), bytes.size());
}

void PstBuilder::PatchU(uint64_t offset, uint64_t value, int width)
{
    QByteArray b(width, '\0');
    PutU(reinterpret_cast<uint8_t*>(b.data()), value, width);
    PatchBytes(offset, b);
}

void PstBuilder::ZeroRange(uint64_t offset, uint64_t length)
{
    PatchBytes(offset, QByteArray(static_cast<qsizetype>(length), '\0'));
}

void PstBuilder::Truncate(uint64_t length)
{
    // Only shortens; a longer length leaves the image as it is.
    if (length < static_cast<uint64_t>(m_image.size()))
        m_image.truncate(static_cast<qsizetype>(length));
}

void PstBuilder::SetIntermediateEntryIb(uint64_t pageOffset, int index, uint64_t ib, bool reseal)
{
    const Fmt& f = Format();
    // Patches the child-offset field of index entry `index`. Without reseal, the page CRC no
    // longer matches.
    PatchU(pageOffset + static_cast<uint64_t>(index) * f.BtEntryBytes() + 2 * f.IdBytes(), ib, f.IdBytes());
    if (reseal)
        ResealPage(pageOffset);
}

void PstBuilder::SetHeaderRoot(bool nbt, uint64_t ib, std::optional<uint64_t> bid, bool reseal)
{
    const Fmt& f = Format();
    const HeaderOffsets o = HeaderFieldOffsets(f);
    // Patches the chosen tree's root offset and, if given, its BID. Without reseal, the header
    // CRCs no longer match.
    PatchU(nbt ? o.nbtIb : o.bbtIb, ib, f.IdBytes());
    if (bid)
        PatchU(nbt ? o.nbtBid : o.bbtBid, *bid, f.IdBytes());
    if (reseal)
        ResealHeader();
}

void PstBuilder::ResealPage(uint64_t pageOffset)
{
    if (pageOffset + PAGE_BYTES > static_cast<uint64_t>(m_image.size()))
        return;
    const Fmt& f = Format();
    uint8_t* page = reinterpret_cast<uint8_t*>(m_image.data()) + pageOffset;
    const int t = f.PageTrailerAt();
    // Type and BID come from the page's own trailer, and the signature and CRC are recomputed for
    // this offset.
    const uint64_t bid = f.Unicode() ? GetU(page + 504, 8) : GetU(page + 504, 4);
    SealPage(f, page, page[t], bid, pageOffset);
}

void PstBuilder::ResealBlock(uint64_t bid)
{
    const auto place = Block(bid);
    // Does nothing for unknown BIDs or blocks beyond the image.
    if (!place || place->ib + place->diskSize > static_cast<uint64_t>(m_image.size()))
        return;
    const Fmt& f = Format();
    uint8_t* b = reinterpret_cast<uint8_t*>(m_image.data()) + place->ib;
    uint8_t* t = b + place->diskSize - f.BlockTrailerBytes();
    // The size and BID come from what was written, not from the (possibly
    // patched) trailer, so a reseal cannot read past the block.
    BlockTail(f, Bytes(b, b + place->cb), bid, place->ib, t);
}

void PstBuilder::ResealHeader()
{
    // Skipped when the image is shorter than a header.
    if (m_image.size() >= Format().HeaderBytes())
        SealHeader(Format(), reinterpret_cast<uint8_t*>(m_image.data()));
}

}  // namespace pstfix
