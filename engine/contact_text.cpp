// The labelled text of contacts and distribution lists, and the decoding of
// a distribution list's one-off members.
#include "contact_text.h"

#include <QFileInfo>

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "item_label_table.h"
#include "platform/codepage.h"
#include "pst_engine.h"

namespace {

// Ids some files use for the member list without naming it.
constexpr uint16_t kRawMemberIds[] = {0x8083, 0x8100, 0x803D};
constexpr size_t kOneOffHeaderBytes = 24;
constexpr uint16_t MAPI_ONE_OFF_UNICODE = 0x8000;
// Far above any real member list (a few hundred members of ~100 bytes).
constexpr qint64 kMaxMemberListBytes = 16 << 20;

// A zero-terminated string from byte 'at' of the entry, never past its end;
// 'next' gets the position after the terminator.
QString EntryString(const ByteReader& entry, size_t at, bool unicode, unsigned codePage, size_t* next)
{
    QString text;
    if (unicode) {
        size_t i = at;
        for (; entry.Has(i, 2); i += 2) {
            const char16_t unit = entry.U16(i);
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        *next = i + 2;
        return text;
    }
    size_t i = at;
    while (entry.Has(i, 1) && entry.U8(i) != 0)
        ++i;
    *next = i + 1;
    const std::span<const uint8_t> bytes = entry.Bytes(at, i - at);
    return DecodeCodePage(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                          codePage);
}

}  // namespace

bool DecodeOneOffEntry(const ByteReader& e, unsigned codePage, QString* name, QString* type, QString* address)
{
    if (e.Size() <= kOneOffHeaderBytes)
        return false;
    const bool unicode = (e.U16(22) & MAPI_ONE_OFF_UNICODE) != 0;
    size_t at = kOneOffHeaderBytes;
    *name = EntryString(e, at, unicode, codePage, &at);
    if (name->isEmpty() || at >= e.Size())
        return false;
    *type = EntryString(e, at, unicode, codePage, &at);
    if (type->isEmpty() || at >= e.Size())
        return false;
    *address = EntryString(e, at, unicode, codePage, &at);
    return !address->isEmpty();
}

bool DecodeOneOffMembers(const QByteArray& value, unsigned codePage, std::vector<QString>& names,
                         std::vector<QString>& types, std::vector<QString>& addresses)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.constData());
    const size_t size = static_cast<size_t>(value.size());
    const ByteReader r(bytes, size);
    if (size < 8)
        return false;
    const uint64_t count = r.U32(0);
    if (count >= size)
        return false;
    // An offset counts when it lies past the offset table, beyond the last one
    // taken and inside the value; any other is dropped and its neighbour runs on.
    std::vector<size_t> offsets;
    const uint64_t tableEnd = 4 + 4 * count;
    for (uint64_t i = 0; i < count && r.Has(4 + 4 * i, 4); ++i) {
        const uint32_t offset = r.U32(4 + 4 * i);
        if (offset >= tableEnd && offset < size && (offsets.empty() || offset > offsets.back()))
            offsets.push_back(offset);
    }
    bool found = false;
    for (size_t k = 0; k < offsets.size(); ++k) {
        const size_t end = k + 1 < offsets.size() ? offsets[k + 1] : size;
        if (end - offsets[k] <= kOneOffHeaderBytes)
            continue;
        QString name, type, address;
        if (!DecodeOneOffEntry(ByteReader(r.Bytes(offsets[k], end - offsets[k])), codePage, &name, &type, &address))
            continue;
        names.push_back(name);
        types.push_back(type);
        addresses.push_back(address);
        found = true;
    }
    return found;
}

bool GetOneOffMembers(const CPropList& props, uint16_t id, std::vector<QString>& names, std::vector<QString>& types,
                      std::vector<QString>& addresses)
{
    const CPropNode* node = props.Find(id);
    if (!node || node->type != PT_MV_BINARY)
        return false;
    // A long member list lives in a subnode: its spill file is read too.
    if (!node->path.isEmpty() && node->spilled.isNull() && QFileInfo(node->path).size() > kMaxMemberListBytes)
        return false;
    int length = 0;
    const QByteArray value = props.GetBytes(id, &length);
    if (value.isNull())
        return false;
    return DecodeOneOffMembers(value.left(length), AnsiCodePage(), names, types, addresses);
}

QString CPstEngine::BuildContactText(const CPropList& props, ItemTextMode mode) const
{
    const bool raw = mode == ItemTextMode::Save;
    auto idOf = [this](int id, bool lid) { return static_cast<uint16_t>(lid ? m_mapContact.MapLid(id) : id); };
    QString text;
    for (const ItemLabel& row : ContactLabels()) {
        const uint16_t id = idOf(row.id, row.named);
        QString value = row.value == LabelValue::Date ? props.GetTimeText(id, raw) : props.GetString(id, false);
        if (value.isEmpty() && row.fallback != 0)
            value = props.GetString(idOf(row.fallback, row.named), false);
        text = AddStringLine(text, value, QLatin1String(row.label), mode);
    }
    if (ItemKindFromClass(props.GetString(PR_MESSAGE_CLASS, false)) != ITEM_KIND_DIST_LIST)
        return text;

    // The members: the one-off list of the contact set first, then the ids
    // some files use for it without naming it.
    std::vector<QString> names, types, addresses;
    bool found = GetOneOffMembers(props, idOf(LID_DL_ONE_OFF_MEMBERS, true), names, types, addresses);
    for (uint16_t id : kRawMemberIds) {
        if (found)
            break;
        found = GetOneOffMembers(props, id, names, types, addresses);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const QString value = QStringLiteral(" ") + names[i] + QStringLiteral(" TYPE : ") + types[i] +
                              QStringLiteral(" EMAIL ID : ") + addresses[i];
        text = AddStringLine(text, value, QStringLiteral("CONTACT DL ITEM"), mode);
    }
    return text;
}
