#include "kept_properties.h"

#include <algorithm>
#include <bitset>
#include <span>

#include "format/mapi_tags.h"
#include "format/multi_value.h"
#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/new_file.h"
#include "prop_list.h"

namespace kept {

namespace {

// What a store makes for each object itself: its keys and where it lies,
// its sizes and row ids, the store's own hidden counters and password. An
// attachment's data is the document's to give, an attachment's method the
// writer's, as it decides how the attachment is stored.
bool MadeByStore(uint16_t id, Object object)
{
    if (id == PR_ENTRYID || id == PR_RECORD_KEY)
        return object != Object::Recipient;
    if (id == PR_ATTACH_SIZE || id == PR_ATTACH_NUM || id == PR_ATTACH_DATA || id == PR_ATTACH_METHOD)
        return object == Object::Attachment;
    switch (id) {
    case 0x0FF6:  // instance key
    case 0x0FF8:  // mapping signature
    case 0x0FFA:  // store record key
    case 0x0FFB:  // store entry id
    case 0x0E09:  // parent entry id
    case 0x340D:  // store support mask
    case PR_MESSAGE_SIZE:
        return true;
    default:
        return id >= 0x67F0 && id <= 0x67FF;  // the store's own: row ids and versions, password
    }
}

// The value of the node as the record keeps it; false when the node holds
// none that can be kept whole.
bool TakeValue(const CPropList& props, const CPropNode& node, QByteArray* value)
{
    if (node.unreadSubnode)
        return false;
    const int fixed = FixedSize(node.type);
    if (fixed) {
        // Booleans and shorts may be stored in a wider slot; their first bytes count.
        if (node.size < uint32_t(fixed) || !node.path.isEmpty())
            return false;
        *value = node.data.left(fixed);
        return true;
    }
    int length = 0;
    const QByteArray bytes = node.path.isEmpty() ? node.data : props.GetBytes(node.id, &length);
    if (node.path.isEmpty())
        length = int(node.size);
    if (bytes.isNull() || length < 0 || length > kMaxFileBytes)
        return false;
    *value = bytes.left(length);
    const int unit = node.type == PT_UNICODE ? 2 : node.type == PT_STRING8 ? 1 : 0;
    while (unit && value->size() >= unit && value->endsWith(QByteArray(unit, '\0')))
        value->chop(unit);
    return true;
}

// The name of a named property (id 0x8000 and up) from the file's map; false
// when the map does not name it.
bool TakeName(uint16_t id, const KeptNames& names, KeptProperty* p)
{
    if (id < 0x8000)
        return true;
    const size_t index = id - 0x8000u;
    if (index >= names.size() || !names[index].known)
        return false;
    const KeptName& name = names[index];
    p->kind = name.isString ? KeptProperty::Kind::Stringed : KeptProperty::Kind::Numbered;
    p->set = name.set;
    p->lid = name.lid;
    p->name = name.name;
    return true;
}

QByteArray Utf16Bytes(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// An 8-bit string (or strings) as UTF-16: the saved item is Unicode, and its
// readers and tables take strings as such.
void Widen(KeptProperty& p, unsigned codePage)
{
    if (p.type == PT_STRING8) {
        p.type = PT_UNICODE;
        p.value = Utf16Bytes(DecodeCodePage(p.value, codePage));
        return;
    }
    // Multi-valued: the count, each value's offset, the values.
    std::vector<std::span<const uint8_t>> stored;
    if (!SplitOffsetValues({reinterpret_cast<const uint8_t*>(p.value.constData()), size_t(p.value.size())}, &stored))
        return;  // not the file's form: kept as it is
    std::vector<QByteArray> values;
    for (const std::span<const uint8_t> bytes : stored) {
        QByteArray one(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        while (one.endsWith('\0'))
            one.chop(1);
        values.push_back(Utf16Bytes(DecodeCodePage(one, codePage)));
    }
    QByteArray head, tail;
    const auto put = [&head](uint32_t n) {
        for (int i = 0; i < 4; ++i)
            head.append(char((n >> (8 * i)) & 0xFF));
    };
    put(uint32_t(values.size()));
    for (const QByteArray& one : values) {
        put(uint32_t(4 + 4 * values.size() + tail.size()));
        tail += one;
    }
    p.type = PT_MV_UNICODE;
    p.value = head + tail;
}

qsizetype EncodedSize(const KeptProperty& p)
{
    return 9 + (p.Named() ? 16 + 4 + 2 * p.name.size() : 0) + (p.file.isEmpty() ? p.value.size() : p.file.size());
}

void CollectProps(KeptObject& object, std::vector<std::vector<KeptProperty>*>& lists)
{
    lists.push_back(&object.props);
    for (std::vector<KeptProperty>& row : object.recipients)
        lists.push_back(&row);
    for (KeptAttachment& a : object.attachments) {
        lists.push_back(&a.props);
        if (a.message)
            CollectProps(*a.message, lists);
    }
}

// Writes the value into a new file of the folder; false when it cannot.
bool SpillValue(KeptProperty& p, const QString& folder)
{
    const QString name = NewGuidText() + QStringLiteral(".kept");
    if (folder.isEmpty() || !WriteNewFile(folder + name, p.value))
        return false;
    p.file = name;
    p.value = QByteArray();
    return true;
}

}  // namespace

KeptNames ReadNames(const QByteArray& guids, const QByteArray& entries, const QByteArray& strings)
{
    static const QUuid kPsMapi(0x00020328, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
    static const QUuid kPsPublicStrings(0x00020329, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
    const auto u32 = [](const QByteArray& b, qsizetype at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
               uint32_t(uint8_t(b[at + 3])) << 24;
    };
    KeptNames names;
    for (qsizetype at = 0; at + 8 <= entries.size(); at += 8) {
        const uint32_t key = u32(entries, at);
        const uint32_t flags = u32(entries, at + 4) & 0xFFFF;
        const uint32_t index = u32(entries, at + 4) >> 16;
        const uint32_t guidIndex = flags >> 1;
        KeptName name;
        if (guidIndex == 1) {
            name.set = kPsMapi;
        } else if (guidIndex == 2) {
            name.set = kPsPublicStrings;
        } else if (guidIndex >= 3 && qsizetype(guidIndex - 3) * 16 + 16 <= guids.size()) {
            const QByteArray g = guids.mid(qsizetype(guidIndex - 3) * 16, 16);
            name.set = QUuid(u32(g, 0), uint16_t(uint8_t(g[4]) | uint8_t(g[5]) << 8),
                             uint16_t(uint8_t(g[6]) | uint8_t(g[7]) << 8), uint8_t(g[8]), uint8_t(g[9]), uint8_t(g[10]),
                             uint8_t(g[11]), uint8_t(g[12]), uint8_t(g[13]), uint8_t(g[14]), uint8_t(g[15]));
        } else {
            continue;
        }
        name.isString = flags & 1;
        if (name.isString) {
            // The string stream: a byte length, then the name in UTF-16.
            if (qsizetype(key) + 4 > strings.size())
                continue;
            const uint32_t length = u32(strings, key);
            if (length % 2 || length > uint32_t(strings.size()) - key - 4)
                continue;
            name.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(strings.constData() + key + 4),
                                           qsizetype(length / 2));
        } else {
            name.lid = key;
        }
        name.known = true;
        if (index >= 0x7FFF)
            continue;
        if (names.size() <= index)
            names.resize(index + 1);
        names[index] = name;
    }
    return names;
}

std::vector<KeptProperty> ObjectProperties(const CPropList& props, const KeptNames& names, Object object)
{
    std::vector<KeptProperty> out;
    // 8-bit strings are in the code page the object names, else in the one
    // of its locale, else in the system's.
    unsigned codePage = props.GetDword(PR_MESSAGE_CODEPAGE);
    if (codePage == 0)
        codePage = CodePageOfLcid(props.GetDword(PR_MESSAGE_LOCALE_ID));
    if (codePage == 0)
        codePage = AnsiCodePage();
    // A property stored twice counts once, as readers take the first kept.
    // A damaged object may hold tens of thousands of entries: one bit per id
    // rather than a search of what is kept for each.
    std::bitset<0x10000> taken;
    for (const CPropNode* node = props.first(); node; node = node->next) {
        if (!KeptType(node->type) || MadeByStore(node->id, object) || taken[node->id])
            continue;
        KeptProperty p;
        if (!TakeName(node->id, names, &p) || !TakeValue(props, *node, &p.value))
            continue;
        p.id = node->id;
        p.type = node->type;
        // A PST marks a subject's prefix with 0x01 and its length, which only
        // the file's own readers know to leave out.
        if (p.id == PR_SUBJECT && p.type == PT_UNICODE && p.value.size() >= 4 &&
            p.value.startsWith(QByteArray("\x01\0", 2)))
            p.value.remove(0, 4);
        else if (p.id == PR_SUBJECT && p.type == PT_STRING8 &&
                 HasSubjectPrefix(reinterpret_cast<const uint8_t*>(p.value.constData()), int(p.value.size())))
            p.value.remove(0, 2);
        // An HTML body stored as 8-bit text keeps its bytes, as the binary
        // form Unicode stores give it: its own META names its charset.
        if (p.id == PR_HTML && p.type == PT_STRING8)
            p.type = PT_BINARY;
        if (p.type == PT_STRING8 || p.type == PT_MV_STRING8)
            Widen(p, codePage);
        taken.set(p.id);
        out.push_back(std::move(p));
    }
    for (const auto& empty : props.EmptyValues()) {
        const uint16_t id = empty.first;
        const uint16_t type = empty.second;
        if (!KeptType(type) || FixedSize(type) || MadeByStore(id, object) || taken[id])
            continue;
        KeptProperty p;
        if (!TakeName(id, names, &p))
            continue;
        p.id = id;
        p.type = type == PT_STRING8 ? PT_UNICODE : type == PT_MV_STRING8 ? PT_MV_UNICODE : type;
        taken.set(id);
        out.push_back(std::move(p));
    }
    return out;
}

void FitRecord(KeptObject* object, const QString& folder)
{
    std::vector<std::vector<KeptProperty>*> lists;
    CollectProps(*object, lists);
    qsizetype total = Encode(*object).size();
    std::vector<std::pair<size_t, size_t>> inRecord;  // list, property
    for (size_t l = 0; l < lists.size(); ++l) {
        std::vector<KeptProperty>& props = *lists[l];
        for (size_t i = 0; i < props.size(); ++i) {
            if (props[i].value.size() > kMaxInlineBytes) {
                const qsizetype before = EncodedSize(props[i]);
                if (!SpillValue(props[i], folder))
                    props[i].type = 0;  // left out below
                total -= before - EncodedSize(props[i]);
            } else {
                inRecord.emplace_back(l, i);
            }
        }
    }
    // The largest values go to files first until the record fits; should
    // even names of files not fit (a record of countless properties), the
    // largest entries are left out.
    std::sort(inRecord.begin(), inRecord.end(), [&lists](const auto& a, const auto& b) {
        return (*lists[a.first])[a.second].value.size() > (*lists[b.first])[b.second].value.size();
    });
    for (const auto& [l, i] : inRecord) {
        if (total <= kMaxRecordBytes)
            break;
        KeptProperty& p = (*lists[l])[i];
        const qsizetype before = EncodedSize(p);
        if (p.value.size() <= 64 || !SpillValue(p, folder)) {
            p.type = 0;
            total -= before;
        } else {
            total -= before - EncodedSize(p);
        }
    }
    for (std::vector<KeptProperty>* props : lists)
        std::erase_if(*props, [](const KeptProperty& p) { return p.type == 0; });
}

}  // namespace kept
