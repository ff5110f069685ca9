// Folder listing: every message of a folder becomes a row of the item list
// (or a contact card), appointments also calendar entries; in a save listing
// every message goes to the save step instead.
#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "format/mapi_tags.h"
#include "platform/codepage.h"
#include "pst_engine.h"
#include "recipients.h"
#include "recurrence.h"

namespace {
constexpr uint32_t MSGFLAG_READ = 0x01;
constexpr uint32_t MSGFLAG_HASATTACH = 0x10;
constexpr uint32_t kMaxColor = 0xFFFFFF;
constexpr uint32_t kColorRestart = 30;
constexpr uint32_t kColorStep = 7000;
// Rows reach the item list in batches, so the view lays out once per batch.
constexpr size_t kRowBatch = 256;
constexpr int64_t kRowBatchMs = 100;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t DwordOr(const CPropList& props, uint16_t id, uint32_t missing)
{
    const CPropNode* node = props.Find(id);
    return node && node->size == 4 ? props.GetDword(id) : missing;
}

// An Exchange sender: its address is an X.500 path, not SMTP. A display name
// with a '/' in it says nothing of the kind.
bool IsX500Sender(const CPropList& props)
{
    return props.GetString(PR_SENDER_ADDRTYPE, false).compare(QLatin1String("EX"), Qt::CaseInsensitive) == 0 ||
           props.GetString(PR_SENDER_EMAIL, false).startsWith(QLatin1String("/O="), Qt::CaseInsensitive);
}

QString SmtpSender(const CPropList& props)
{
    const QString smtp = props.GetString(PR_SENDER_SMTP_ADDRESS, false);
    return smtp.isEmpty() ? props.GetString(PR_SENT_REPRESENTING_SMTP_ADDRESS, false) : smtp;
}

// Whether resolving the sender will need the transport headers.
bool NeedsHeaders(const CPropList& props)
{
    return IsX500Sender(props) && SmtpSender(props).isEmpty() && !props.Find(PR_TRANSPORT_HEADERS);
}

// The subject as the row shows it. PidTagSubject already holds the prefix
// in most files; it is put in front only when it is not there.
QString RowSubject(const QString& prefix, const QString& subject)
{
    return subject.startsWith(prefix) ? subject : prefix + subject;
}
}  // namespace

uint32_t CAppointmentColors::Next()
{
    if (m_value > kMaxColor)
        m_value = kColorRestart;
    const uint32_t color = m_value;
    m_value += kColorStep;
    return color;
}

CAppointmentColors& CAppointmentColors::ProcessWide()
{
    static CAppointmentColors colors;
    return colors;
}

CAppointmentColors& CPstEngine::AppointmentColors()
{
    return m_hooks.appointmentColors ? *m_hooks.appointmentColors : CAppointmentColors::ProcessWide();
}

bool CPstEngine::ListFolderItems(TreeItemId folderItem, IItemListSink* grid, int folderImage)
{
    return ListFolder(folderItem, grid, folderImage);
}

bool CPstEngine::ListFolderItems(TreeItemId folderItem, int folderImage, const CSaveListing& save)
{
    // The save step and the stand-in pump hold for this listing only, on
    // every way out of it.
    struct SaveScope {
        CPstEngine& engine;
        SAVEPROC previousSave;
        PUMPPROC previousPump;
        bool previousKeep;
        ~SaveScope()
        {
            engine.m_pfnSaveMessage = std::move(previousSave);
            engine.m_hooks.pump = std::move(previousPump);
            engine.m_bKeepSource = previousKeep;
        }
    } scope{*this, m_pfnSaveMessage, m_hooks.pump, m_bKeepSource};
    m_pfnSaveMessage = save.saveMessage;
    m_bKeepSource = save.keepSource;
    if (save.pump)
        m_hooks.pump = save.pump;
    return ListFolder(folderItem, nullptr, folderImage);
}

bool CPstEngine::ListFolder(TreeItemId folderItem, IItemListSink* grid, int folderImage)
{
    m_nFolderImage = folderImage;
    // The mode and the grid hold for this listing only.
    CSaveModeGuard mode(*this, grid ? ItemTextMode::Listing : ItemTextMode::Save);
    struct GridScope {
        IItemListSink*& slot;
        IItemListSink* previous;
        ~GridScope() { slot = previous; }
    } gridScope{m_pGrid, m_pGrid};
    m_pGrid = grid;
    m_pendingRows.clear();
    m_lastRowFlushMs = NowMs();
    m_bStopListing = false;
    if (grid) {
        grid->ClearRows();
        grid->ResetCards();
    }
    const int index = FindFolderIndex(folderItem);
    if (index < 0)
        return false;
    const uint64_t folderNid = m_folders.nids[static_cast<size_t>(index)];
    if (m_nScanMode == SCAN_MODE_QUICK) {
        SearchNbt(m_ibNbtRoot, folderNid, false, nullptr, nullptr,
                  [this](uint64_t nid, uint64_t dataBid, uint64_t subBid) {
                      if (!m_bStopListing)
                          ProcessMessage(dataBid, nid, subBid, 0);
                  });
    } else {
        ListAdvanceMode(folderNid);
    }
    FlushRows(true);
    return false;
}

namespace {
// The node data of a version as far as a comparison needs it: a data block
// decoded, or (for an XBLOCK, never encoded) the block itself, which names
// its data blocks. Empty when it cannot be read or is no heap.
struct VersionData {
    std::vector<uint8_t> bytes;
    CBlockSpans spans;
};
}  // namespace

bool CPstEngine::SameMessageContent(uint64_t dataA, uint64_t subA, uint64_t dataB, uint64_t subB)
{
    // The subnodes (bodies, recipients, attachments): the same block, or
    // subnode blocks that name the same nodes and blocks. Subnode blocks are
    // never encoded, and a BID names one block for good.
    if (subA != subB) {
        std::vector<uint8_t> a, b;
        if (subA == 0 || subB == 0 || !ReadRawBlock(subA, a) || !ReadRawBlock(subB, b) || a != b)
            return false;
    }
    if (dataA == dataB)
        return true;
    auto read = [this](uint64_t bid, VersionData& out) {
        if (!ReadRawBlock(bid, out.bytes))
            return false;
        if (bid & BID_INTERNAL_BIT)
            return true;
        ReadBlock(out.bytes, bid, &out.spans);
        return IsHeapBlock(out.bytes.data(), out.bytes.size());
    };
    VersionData a, b;
    if (!read(dataA, a) || !read(dataB, b) || a.bytes.size() != b.bytes.size() ||
        (dataA & BID_INTERNAL_BIT) != (dataB & BID_INTERNAL_BIT))
        return false;
    if (a.bytes == b.bytes)
        return true;
    if (dataA & BID_INTERNAL_BIT)
        return false;
    // Reading a message rewrites its property context with the read flag
    // set, and nothing else: the older copy differs in that one bit of
    // PR_MESSAGE_FLAGS. Any other difference, however small, keeps it a
    // version of its own.
    size_t differing = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.bytes[i] == b.bytes[i])
            continue;
        if (++differing > 1 || (a.bytes[i] ^ b.bytes[i]) != MSGFLAG_READ)
            return false;
    }
    CPropList propsA, propsB;
    ParsePropertyContext(a.bytes.data(), a.bytes.size(), &propsA, nullptr, &a.spans, true);
    ParsePropertyContext(b.bytes.data(), b.bytes.size(), &propsB, nullptr, &b.spans, true);
    const CPropNode* x = propsA.first();
    const CPropNode* y = propsB.first();
    bool flagsDiffer = false;
    for (; x && y; x = x->next, y = y->next) {
        if (x->id != y->id || x->type != y->type || x->size != y->size)
            return false;
        if (x->data == y->data)
            continue;
        if (x->id != PR_MESSAGE_FLAGS || x->size != 4 ||
            (propsA.GetDword(PR_MESSAGE_FLAGS) ^ propsB.GetDword(PR_MESSAGE_FLAGS)) != MSGFLAG_READ)
            return false;
        flagsDiffer = true;
    }
    return !x && !y && flagsDiffer;
}

// The harvested message records of the folder, in list order. A record seen
// before in this listing (a stale copy of a live page) is passed over; another
// version of a message already listed (same NID, other blocks) is an older
// copy and shows as lost, unless the page scan found it and it holds what a
// version listed already holds: then it is no item of its own.
void CPstEngine::ListAdvanceMode(uint64_t folderNid)
{
    struct Triple {
        uint64_t nid, dataBid, subBid;
        bool operator==(const Triple&) const = default;
    };
    struct TripleHash {
        size_t operator()(const Triple& t) const
        {
            return std::hash<uint64_t>()(t.nid * 0x9E3779B97F4A7C15ull ^ t.dataBid * 31 ^ t.subBid);
        }
    };
    std::unordered_set<Triple, TripleHash> handed;
    // The blocks of the first versions listed of each message, by NID. A
    // file may remember any number of copies of one message: each is weighed
    // against these first few only (the live message comes first), so that
    // the listing's cost grows with the copies and not with their square.
    constexpr size_t kComparedVersions = 16;
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> listed;
    CRecordListFile::Reader nidReader(m_scanner.messageNids), dataReader(m_scanner.messageDataBids),
        subReader(m_scanner.messageSubBids), parentReader(m_scanner.messageParents),
        sourceReader(m_scanner.messageSources);
    uint64_t nid, dataBid, subBid, parent;
    uint8_t source;
    while (!m_bStopListing && nidReader.ReadNext(&nid) && dataReader.ReadNext(&dataBid) &&
           subReader.ReadNext(&subBid) && parentReader.ReadNext(&parent) && sourceReader.ReadNext(&source)) {
        if (parent != folderNid || !handed.insert({nid, dataBid, subBid}).second)
            continue;
        auto& versions = listed[nid];
        if (source != 0 && std::any_of(versions.begin(), versions.end(), [&](const auto& v) {
                return SameMessageContent(v.first, v.second, dataBid, subBid);
            }))
            continue;
        const uint8_t lost = versions.empty() ? source : 1;
        if (versions.size() < kComparedVersions)
            versions.emplace_back(dataBid, subBid);
        ProcessMessage(dataBid, nid, subBid, lost);
    }
}

bool CPstEngine::ProcessMessage(uint64_t dataBid, uint64_t nid, uint64_t subBid, uint8_t lost)
{
    FlushRows(false);
    if (Pump()) {
        m_bStopListing = true;
        return false;
    }
    if (IsSaveMode()) {
        if (m_pfnSaveMessage)
            m_pfnSaveMessage(ITEM_LOCATOR{nid, dataBid, subBid}, lost);
        return true;
    }
    uint64_t offset = 0, size = 0;
    if (!LookupBlock(m_ibBbtRoot, dataBid, &offset, &size))
        return false;
    return AddMessageRow(offset, size, dataBid, subBid, nid, lost);
}

bool CPstEngine::AddMessageRow(uint64_t offset, uint64_t size, uint64_t dataBid, uint64_t subBid, uint64_t nid,
                               uint8_t lost)
{
    std::vector<uint8_t> data;
    if (!ReadBlockAt(offset, size, data))
        return false;
    CBlockSpans spans;
    ReadBlock(data, dataBid, &spans);
    // Subnodes are read only when the sender needs the transport headers.
    CPropList props;
    ParsePropertyContext(data.data(), data.size(), &props, nullptr, &spans, true);
    // A recurring series with many moved occurrences keeps its recurrence
    // in a subnode too.
    const auto recurId = static_cast<uint16_t>(m_mapAppointment.MapLid(LID_APPOINTMENT_RECUR));
    const bool needsRecurrence = m_hooks.planner && !props.Find(recurId) &&
                                 props.GetDword(static_cast<uint16_t>(m_mapAppointment.MapLid(LID_RECURRING))) != 0;
    if (subBid != 0 && (NeedsHeaders(props) || needsRecurrence)) {
        CSubnodeList subnodes;
        ReadSubnodes(subBid, &subnodes);
        props.Free();
        ParsePropertyContext(data.data(), data.size(), &props, &subnodes, &spans, true, recurId);
    }

    if (m_nFolderImage == FOLDER_ICON_CONTACTS) {
        if (m_pGrid)
            m_pGrid->AddCard(BuildContactText(props, ItemTextMode::Listing));
        return false;
    }
    ItemRow row;
    if (!MakeItemRow(props, ITEM_LOCATOR{nid, dataBid, subBid}, lost, &row))
        return false;
    uint64_t start = 0, end = 0;
    if (row.kindImage == ITEM_KIND_APPOINTMENT && m_hooks.planner && MakeCalendarEntry(props, &start, &end)) {
        AppointmentRecurrence recurrence;
        if (ReadRecurrence(props, &recurrence))
            m_hooks.planner->AddRecurringAppointment(start, end, props.GetString(PR_SUBJECT, true),
                                                     AppointmentColors().Next(), recurrence);
        else
            m_hooks.planner->AddAppointment(start, end, props.GetString(PR_SUBJECT, true), AppointmentColors().Next());
    }
    m_pendingRows.push_back(std::move(row));
    return true;
}

bool CPstEngine::MakeItemRow(const CPropList& props, const ITEM_LOCATOR& locator, uint8_t lost, ItemRow* row)
{
    const uint32_t importance = DwordOr(props, PR_IMPORTANCE, IMPORTANCE_NORMAL);
    const uint32_t flags = DwordOr(props, PR_MESSAGE_FLAGS, 0);
    row->from = ResolveSender(props);
    row->subject = RowSubject(props.GetString(PR_SUBJECT_PREFIX, false), props.GetString(PR_SUBJECT, true));
    row->dateText = props.GetTimeText(PR_MESSAGE_DELIVERY_TIME, false);
    // Garbage nodes of the raw scan have none of the three.
    if (row->from.isEmpty() && row->subject.isEmpty() && row->dateText.isEmpty())
        return false;
    row->locator = locator;
    row->lost = lost != 0;
    row->kindImage = ItemKindFromClass(props.GetString(PR_MESSAGE_CLASS, false));
    if (row->kindImage == ITEM_KIND_MAIL)
        row->kindImage = (flags & MSGFLAG_READ) ? ITEM_IMAGE_READ_MAIL : ITEM_IMAGE_UNREAD_MAIL;
    row->unread = !(flags & MSGFLAG_READ);
    row->hasAttachment = (flags & MSGFLAG_HASATTACH) != 0;
    row->importanceImage = importance == IMPORTANCE_LOW    ? ITEM_IMAGE_LOW_IMPORTANCE
                           : importance == IMPORTANCE_HIGH ? ITEM_IMAGE_HIGH_IMPORTANCE
                                                           : ITEM_IMAGE_NONE;
    return true;
}

bool CPstEngine::ReadRecurrence(const CPropList& props, AppointmentRecurrence* out) const
{
    // A binary named property of the appointment set; null when absent or of another type.
    auto binary = [&](int lid, int* length) {
        const CPropNode* node = props.Find(static_cast<uint16_t>(m_mapAppointment.MapLid(lid)));
        *length = 0;
        return node && node->type == 0x0102 ? props.GetBytes(node->id, length) : QByteArray();
    };
    int length = 0;
    const QByteArray bytes = binary(LID_APPOINTMENT_RECUR, &length);
    if (bytes.isNull() || !ParseAppointmentRecurrence(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                      static_cast<size_t>(length), out))
        return false;
    // The blob's times are those of the series' own zone.
    int definitionLength = 0, ruleLength = 0;
    const QByteArray definition = binary(LID_TIME_ZONE_DEFINITION_RECUR, &definitionLength);
    const QByteArray rule = binary(LID_TIME_ZONE_STRUCT, &ruleLength);
    out->zone = ReadSeriesTimeZone(reinterpret_cast<const uint8_t*>(definition.constData()),
                                   static_cast<size_t>(definitionLength),
                                   reinterpret_cast<const uint8_t*>(rule.constData()), static_cast<size_t>(ruleLength));
    return true;
}

bool CPstEngine::MakeCalendarEntry(const CPropList& props, uint64_t* startUtc, uint64_t* endUtc) const
{
    const auto startId = static_cast<uint16_t>(m_mapAppointment.MapLid(LID_APPOINTMENT_START));
    const auto endId = static_cast<uint16_t>(m_mapAppointment.MapLid(LID_APPOINTMENT_END));
    // Usable dates are those the item texts show.
    if (props.GetTimeText(startId, true).isEmpty())
        return false;
    *startUtc = static_cast<uint64_t>(props.GetInteger(startId));
    *endUtc = *startUtc;
    if (!props.GetTimeText(endId, true).isEmpty())
        *endUtc = std::max(*startUtc, static_cast<uint64_t>(props.GetInteger(endId)));
    return true;
}

QString CPstEngine::ResolveSender(const CPropList& props)
{
    QString name = props.GetString(PR_SENDER_NAME, false);
    const QString address = props.GetString(PR_SENDER_EMAIL, false);
    if (!IsX500Sender(props))
        return address.isEmpty() ? name : name + QLatin1Char('<') + address + QLatin1Char('>');
    const QString smtp = SmtpSender(props);
    if (!smtp.isEmpty())
        return name + QLatin1Char('<') + smtp + QLatin1Char('>');
    const QString headers = props.GetString(PR_TRANSPORT_HEADERS, false);
    if (!headers.isEmpty() && m_hooks.mime) {
        QString from = m_hooks.mime->SenderFromHeaders(headers);
        from.remove(QLatin1Char('"'));
        if (!from.isEmpty())
            return from;
    }
    return name;
}

QString CPstEngine::SenderMailbox(const CPropList& props, const QString& resolved) const
{
    const qsizetype open = resolved.lastIndexOf(QLatin1Char('<'));
    if (open >= 0 && resolved.endsWith(QLatin1Char('>')) &&
        IsSmtpAddress(resolved.mid(open + 1, resolved.size() - open - 2)))
        return resolved;
    const auto entryIdAddress = [&props](uint16_t id) {
        int length = 0;
        const QByteArray bytes = props.GetBytes(id, &length);
        return bytes.isNull() ? QString() : EntryIdAddress(bytes.left(length), AnsiCodePage());
    };
    const QString address = BestMailAddress({
        props.GetString(PR_SENDER_SMTP_ADDRESS, false),
        props.GetString(PR_SENT_REPRESENTING_SMTP_ADDRESS, false),
        props.GetString(PR_SENDER_EMAIL, false),
        props.GetString(PR_SENT_REPRESENTING_EMAIL_ADDRESS, false),
        entryIdAddress(PR_SENDER_ENTRYID),
        entryIdAddress(PR_SENT_REPRESENTING_ENTRYID),
    });
    if (address.isEmpty())
        return resolved;
    QString name = props.GetString(PR_SENDER_NAME, false);
    if (name.isEmpty())
        name = props.GetString(PR_SENT_REPRESENTING_NAME, false);
    return name + QLatin1Char('<') + address + QLatin1Char('>');
}

void CPstEngine::FlushRows(bool force)
{
    if (!m_pGrid || m_pendingRows.empty())
        return;
    const int64_t now = NowMs();
    if (!force && m_pendingRows.size() < kRowBatch && now - m_lastRowFlushMs < kRowBatchMs)
        return;
    m_pGrid->AddRows(m_pendingRows);
    m_pendingRows.clear();
    m_lastRowFlushMs = now;
}
