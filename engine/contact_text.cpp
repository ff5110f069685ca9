// The labelled text of contacts and distribution lists, and the decoding of
// a distribution list's one-off members.
#include "contact_text.h"

#include <QFileInfo>

#include "byte_reader.h"
#include "mapi_tags.h"
#include "platform/codepage.h"
#include "pst_engine.h"

namespace {

constexpr uint16_t PT_MV_BINARY = 0x1102;
// Ids some files use for the member list without naming it.
constexpr uint16_t kRawMemberIds[] = {0x8083, 0x8100, 0x803D};
constexpr size_t kOneOffHeaderBytes = 24;
constexpr uint16_t MAPI_ONE_OFF_UNICODE = 0x8000;
// Far above any real member list (a few hundred members of ~100 bytes).
constexpr qint64 kMaxMemberListBytes = 16 << 20;

struct ContactRow {
    const char* label;
    int id;        // LID of the contact set, or a property id
    int fallback;  // read when the first yields nothing (0: none)
    bool lid;
    bool date;
};

// The lines in the order they are written. Labels are texts of the program's
// output, spelling and doubled blanks included; the card title comes from
// "FILE UNDER".
const ContactRow kContactRows[] = {
    {"YOMI COMPANY NAME", 0x8002, 0, true, false},
    {"FILE UNDER", 0x8005, 0, true, false},
    {"DEPARTMENT", 0x8010, 0, true, false},
    {"HOME ADDRESS", 0x801A, 0, true, false},
    {"WORK ADDRESS", 0x801B, 0, true, false},
    {"OTHER ADDRESS", 0x801C, 0, true, false},
    {"POSTAL ADDRESS ID", 0x8022, 0, true, false},
    {"HTML WEBPAGE", 0x802B, 0, true, false},
    {"YOMI FIRST NAME", 0x802C, 0, true, false},
    {"YOMI LAST NAME", 0x802D, 0, true, false},
    {"WORK ADDRESS STREET", 0x8045, 0, true, false},
    {"WORK ADDRESS CITY", 0x8046, 0, true, false},
    {"WORK ADDRESS STATE", 0x8047, 0, true, false},
    {"WORK ADDRESS POSTAL CODE", 0x8048, 0, true, false},
    {"WORK ADDRESS COUNTRY", 0x8049, 0, true, false},
    {"WORK ADDRESS POST OFFICE BOX", 0x804A, 0, true, false},
    {"CONTACT USER FIELD1", 0x804F, 0, true, false},
    {"CONTACT USER FIELD2", 0x8050, 0, true, false},
    {"CONTACT USER FIELD3", 0x8051, 0, true, false},
    {"CONTACT USER FIELD4", 0x8052, 0, true, false},
    {"DISTRIBUTION LIST", 0x8053, 0, true, false},
    {"INSTANT MESSAGING ADDRESS", 0x8062, 0, true, false},
    {"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080, true, false},
    {"EMAIL1 ADDRESS TYPE", 0x8082, 0, true, false},
    {"EMAIL1 EMAIL ADDRESS", 0x8083, 0, true, false},
    {"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, 0, true, false},
    {"EMAIL1 EMAIL TYPE", 0x8087, 0, true, false},
    {"EMAIL2 DISPLAY NAME", 0x80AA, 0x8090, true, false},
    {"EMAIL2 ADDRESS TYPE", 0x8092, 0, true, false},
    {"EMAIL2 EMAIL ADDRESS", 0x8093, 0, true, false},
    {"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, 0, true, false},
    {"EMAIL3 DISPLAY NAME", 0x80AB, 0x80A0, true, false},
    {"EMAIL3 ADDRESS TYPE", 0x80A2, 0, true, false},
    {"EMAIL3 EMAIL ADDRESS", 0x80A3, 0, true, false},
    {"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, 0, true, false},
    {"FAX1 ADDRESS TYPE", 0x80B2, 0, true, false},
    {"FAX1 EMAIL ADDRESS", 0x80B3, 0, true, false},
    {"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, 0, true, false},
    {"FAX2 ADDRESS TYPE FAX2", 0x80C2, 0, true, false},
    {"FAX2 EMAIL ADDRESS FAX2", 0x80C3, 0, true, false},
    {"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, 0, true, false},
    {"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, 0, true, false},
    {"FAX3 EMAIL ADDRESS FAX3", 0x80D3, 0, true, false},
    {"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, 0, true, false},
    {"FREE BUSY LOCATION", 0x80D8, 0, true, false},
    {"HOME ADDRESS COUNTRY CODE", 0x80DA, 0, true, false},
    {"WORK ADDRESS COUNTRY CODE", 0x80DB, 0, true, false},
    {"OTHER ADDRESS COUNTRY CODE", 0x80DC, 0, true, false},
    {"ADDRESS COUNTRY CODE", 0x80DD, 0, true, false},
    {"ACCOUNT", 0x3A00, 0, false, false},
    {"CALLBACK TELEPHONE NUMBER", 0x3A02, 0, false, false},
    {"GENERATION", 0x3A05, 0, false, false},
    {"GIVEN NAME", 0x3A06, 0, false, false},
    {"GOVERNMENT ID NUMBER", 0x3A07, 0, false, false},
    {"BUSINESS TELEPHONE NUMBER", 0x3A08, 0, false, false},
    {"OFFICE TELEPHONE NUMBER", 0x3A08, 0, false, false},
    {"HOME TELEPHONE NUMBER", 0x3A09, 0, false, false},
    {"INITIALS", 0x3A0A, 0, false, false},
    {"KEYWORD", 0x3A0B, 0, false, false},
    {"LANGUAGE", 0x3A0C, 0, false, false},
    {"LOCATION", 0x3A0D, 0, false, false},
    {"MHS COMMON NAME", 0x3A0F, 0, false, false},
    {"ORGANIZATIONAL ID NUMBER", 0x3A10, 0, false, false},
    {"SURNAME", 0x3A11, 0, false, false},
    {"ORIGINAL DISPLAY NAME", 0x3A13, 0, false, false},
    {"POSTAL ADDRESS", 0x3A15, 0, false, false},
    {"COMPANY NAME", 0x3A16, 0, false, false},
    {"TITLE", 0x3A17, 0, false, false},
    {"DEPARTMENT NAME", 0x3A18, 0, false, false},
    {"OFFICE LOCATION", 0x3A19, 0, false, false},
    {"PRIMARY TELEPHONE NUMBER", 0x3A1A, 0, false, false},
    {"BUSINESS2 TELEPHONE NUMBER", 0x3A1B, 0, false, false},
    {"OFFICE2 TELEPHONE NUMBER", 0x3A1B, 0, false, false},
    {"MOBILE TELEPHONE NUMBER", 0x3A1C, 0, false, false},
    {"CELLULAR TELEPHONE NUMBER", 0x3A1C, 0, false, false},
    {"RADIO TELEPHONE NUMBER", 0x3A1D, 0, false, false},
    {"CAR TELEPHONE NUMBER", 0x3A1E, 0, false, false},
    {"OTHER TELEPHONE NUMBER", 0x3A1F, 0, false, false},
    {"TRANSMITABLE DISPLAY NAME", 0x3A20, 0, false, false},
    {"PAGER TELEPHONE NUMBER", 0x3A21, 0, false, false},
    {"BEEPER TELEPHONE NUMBER", 0x3A21, 0, false, false},
    {"PRIMARY FAX NUMBER", 0x3A23, 0, false, false},
    {"BUSINESS FAX NUMBER", 0x3A24, 0, false, false},
    {"HOME FAX NUMBER", 0x3A25, 0, false, false},
    {"COUNTRY", 0x3A26, 0, false, false},
    {"BUSINESS ADDRESS COUNTRY", 0x3A26, 0, false, false},
    {"LOCALITY", 0x3A27, 0, false, false},
    {"BUSINESS ADDRESS CITY", 0x3A27, 0, false, false},
    {"STATE OR PROVINCE", 0x3A28, 0, false, false},
    {"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28, 0, false, false},
    {"STREET ADDRESS", 0x3A29, 0, false, false},
    {"BUSINESS ADDRESS STREET", 0x3A29, 0, false, false},
    {"POSTAL CODE", 0x3A2A, 0, false, false},
    {"BUSINESS ADDRESS POSTAL CODE", 0x3A2A, 0, false, false},
    {"POST OFFICE BOX", 0x3A2B, 0, false, false},
    {"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B, 0, false, false},
    {"TELEX NUMBER", 0x3A2C, 0, false, false},
    {"ISDN NUMBER", 0x3A2D, 0, false, false},
    {"ASSISTANT TELEPHONE NUMBER", 0x3A2E, 0, false, false},
    {"HOME2 TELEPHONE NUMBER", 0x3A2F, 0, false, false},
    {"ASSISTANT", 0x3A30, 0, false, false},
    {"HOBBIES", 0x3A43, 0, false, false},
    {"MIDDLE NAME", 0x3A44, 0, false, false},
    {"DISPLAY NAME PREFIX", 0x3A45, 0, false, false},
    {"PROFESSION", 0x3A46, 0, false, false},
    {"PREFERRED BY NAME", 0x3A47, 0, false, false},
    {"SPOUSE NAME", 0x3A48, 0, false, false},
    {"COMPUTER NETWORK NAME", 0x3A49, 0, false, false},
    {"CUSTOMER ID", 0x3A4A, 0, false, false},
    {"TTYTDD PHONE NUMBER", 0x3A4B, 0, false, false},
    {"FTP SITE", 0x3A4C, 0, false, false},
    {"MANAGER NAME", 0x3A4E, 0, false, false},
    {"NICKNAME", 0x3A4F, 0, false, false},
    {"PERSONAL HOME PAGE", 0x3A50, 0, false, false},
    {"BUSINESS HOME PAGE", 0x3A51, 0, false, false},
    {"COMPANY MAIN PHONE NUMBER", 0x3A57, 0, false, false},
    {"HOME ADDRESS CITY", 0x3A59, 0, false, false},
    {"HOME ADDRESS COUNTRY", 0x3A5A, 0, false, false},
    {"HOME ADDRESS POSTAL CODE", 0x3A5B, 0, false, false},
    {"HOME ADDRESS STATE OR PROVINCE", 0x3A5C, 0, false, false},
    {"HOME ADDRESS STREET", 0x3A5D, 0, false, false},
    {"HOME ADDRESS POST OFFICE BOX", 0x3A5E, 0, false, false},
    {"OTHER ADDRESS CITY", 0x3A5F, 0, false, false},
    {"OTHER ADDRESS COUNTRY", 0x3A60, 0, false, false},
    {"OTHER ADDRESS POSTAL CODE", 0x3A61, 0, false, false},
    {"OTHER ADDRESS STATE OR PROVINCE", 0x3A62, 0, false, false},
    {"OTHER ADDRESS STREET", 0x3A63, 0, false, false},
    {"OTHER ADDRESS POST OFFICE BOX", 0x3A64, 0, false, false},
    {"WEDDING_ANNIVERSARY", 0x3A41, 0, false, true},
    {"BIRTHDAY", 0x3A42, 0, false, true},
};

// A zero-terminated string from byte 'at' of the entry, never past its end;
// 'next' gets the position after the terminator.
QString EntryString(const QByteArray& entry, qsizetype at, bool unicode, unsigned codePage, qsizetype* next)
{
    QString text;
    if (unicode) {
        qsizetype i = at;
        for (; i + 1 < entry.size(); i += 2) {
            const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(entry[i]) |
                                                        (static_cast<uint8_t>(entry[i + 1]) << 8));
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        *next = i + 2;
        return text;
    }
    qsizetype i = at;
    while (i < entry.size() && entry[i] != 0)
        ++i;
    *next = i + 1;
    return DecodeCodePage(entry.mid(at, i - at), codePage);
}

}  // namespace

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
        const QByteArray entry = value.mid(static_cast<qsizetype>(offsets[k]), static_cast<qsizetype>(end - offsets[k]));
        const ByteReader e(reinterpret_cast<const uint8_t*>(entry.constData()), static_cast<size_t>(entry.size()));
        const bool unicode = (e.U16(22) & MAPI_ONE_OFF_UNICODE) != 0;
        qsizetype at = kOneOffHeaderBytes;
        const QString name = EntryString(entry, at, unicode, codePage, &at);
        if (name.isEmpty() || at >= entry.size())
            continue;
        const QString type = EntryString(entry, at, unicode, codePage, &at);
        if (type.isEmpty() || at >= entry.size())
            continue;
        const QString address = EntryString(entry, at, unicode, codePage, &at);
        if (address.isEmpty())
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
    if (!node->path.isEmpty() && QFileInfo(node->path).size() > kMaxMemberListBytes)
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
    for (const ContactRow& row : kContactRows) {
        const uint16_t id = idOf(row.id, row.lid);
        QString value = row.date ? props.GetTimeText(id, raw) : props.GetString(id, false);
        if (value.isEmpty() && row.fallback != 0)
            value = props.GetString(idOf(row.fallback, row.lid), false);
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
