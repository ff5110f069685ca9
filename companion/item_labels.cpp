#include "item_labels.h"

#include <QHash>

namespace {

enum class Value { Text, Date, Boolean, Long };

struct LabelRow {
    const char* label;
    uint16_t id;  // a LID of the kind's set when named, else a property tag id
    bool named;
    Value value;
    uint16_t alsoId;  // a second LID the reader falls back to (0: none)
};

// Contacts: the labels of the contact text, with the ids it reads them from.
const LabelRow kContactRows[] = {
    {"YOMI COMPANY NAME", 0x8002, true, Value::Text, 0},
    {"FILE UNDER", 0x8005, true, Value::Text, 0},
    {"DEPARTMENT", 0x8010, true, Value::Text, 0},
    {"HOME ADDRESS", 0x801A, true, Value::Text, 0},
    {"WORK ADDRESS", 0x801B, true, Value::Text, 0},
    {"OTHER ADDRESS", 0x801C, true, Value::Text, 0},
    {"POSTAL ADDRESS ID", 0x8022, true, Value::Text, 0},
    {"HTML WEBPAGE", 0x802B, true, Value::Text, 0},
    {"YOMI FIRST NAME", 0x802C, true, Value::Text, 0},
    {"YOMI LAST NAME", 0x802D, true, Value::Text, 0},
    {"WORK ADDRESS STREET", 0x8045, true, Value::Text, 0},
    {"WORK ADDRESS CITY", 0x8046, true, Value::Text, 0},
    {"WORK ADDRESS STATE", 0x8047, true, Value::Text, 0},
    {"WORK ADDRESS POSTAL CODE", 0x8048, true, Value::Text, 0},
    {"WORK ADDRESS COUNTRY", 0x8049, true, Value::Text, 0},
    {"WORK ADDRESS POST OFFICE BOX", 0x804A, true, Value::Text, 0},
    {"CONTACT USER FIELD1", 0x804F, true, Value::Text, 0},
    {"CONTACT USER FIELD2", 0x8050, true, Value::Text, 0},
    {"CONTACT USER FIELD3", 0x8051, true, Value::Text, 0},
    {"CONTACT USER FIELD4", 0x8052, true, Value::Text, 0},
    {"DISTRIBUTION LIST", 0x8053, true, Value::Text, 0},
    {"INSTANT MESSAGING ADDRESS", 0x8062, true, Value::Text, 0},
    {"EMAIL1 DISPLAY NAME", 0x80A9, true, Value::Text, 0x8080},
    {"EMAIL1 ADDRESS TYPE", 0x8082, true, Value::Text, 0},
    {"EMAIL1 EMAIL ADDRESS", 0x8083, true, Value::Text, 0},
    {"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, true, Value::Text, 0},
    {"EMAIL1 EMAIL TYPE", 0x8087, true, Value::Text, 0},
    {"EMAIL2 DISPLAY NAME", 0x80AA, true, Value::Text, 0x8090},
    {"EMAIL2 ADDRESS TYPE", 0x8092, true, Value::Text, 0},
    {"EMAIL2 EMAIL ADDRESS", 0x8093, true, Value::Text, 0},
    {"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, true, Value::Text, 0},
    {"EMAIL3 DISPLAY NAME", 0x80AB, true, Value::Text, 0x80A0},
    {"EMAIL3 ADDRESS TYPE", 0x80A2, true, Value::Text, 0},
    {"EMAIL3 EMAIL ADDRESS", 0x80A3, true, Value::Text, 0},
    {"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, true, Value::Text, 0},
    {"FAX1 ADDRESS TYPE", 0x80B2, true, Value::Text, 0},
    {"FAX1 EMAIL ADDRESS", 0x80B3, true, Value::Text, 0},
    {"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, true, Value::Text, 0},
    {"FAX2 ADDRESS TYPE FAX2", 0x80C2, true, Value::Text, 0},
    {"FAX2 EMAIL ADDRESS FAX2", 0x80C3, true, Value::Text, 0},
    {"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, true, Value::Text, 0},
    {"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, true, Value::Text, 0},
    {"FAX3 EMAIL ADDRESS FAX3", 0x80D3, true, Value::Text, 0},
    {"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, true, Value::Text, 0},
    {"FREE BUSY LOCATION", 0x80D8, true, Value::Text, 0},
    {"HOME ADDRESS COUNTRY CODE", 0x80DA, true, Value::Text, 0},
    {"WORK ADDRESS COUNTRY CODE", 0x80DB, true, Value::Text, 0},
    {"OTHER ADDRESS COUNTRY CODE", 0x80DC, true, Value::Text, 0},
    {"ADDRESS COUNTRY CODE", 0x80DD, true, Value::Text, 0},
    {"ACCOUNT", 0x3A00, false, Value::Text, 0},
    {"CALLBACK TELEPHONE NUMBER", 0x3A02, false, Value::Text, 0},
    {"GENERATION", 0x3A05, false, Value::Text, 0},
    {"GIVEN NAME", 0x3A06, false, Value::Text, 0},
    {"GOVERNMENT ID NUMBER", 0x3A07, false, Value::Text, 0},
    {"BUSINESS TELEPHONE NUMBER", 0x3A08, false, Value::Text, 0},
    {"OFFICE TELEPHONE NUMBER", 0x3A08, false, Value::Text, 0},
    {"HOME TELEPHONE NUMBER", 0x3A09, false, Value::Text, 0},
    {"INITIALS", 0x3A0A, false, Value::Text, 0},
    {"KEYWORD", 0x3A0B, false, Value::Text, 0},
    {"LANGUAGE", 0x3A0C, false, Value::Text, 0},
    {"LOCATION", 0x3A0D, false, Value::Text, 0},
    {"MHS COMMON NAME", 0x3A0F, false, Value::Text, 0},
    {"ORGANIZATIONAL ID NUMBER", 0x3A10, false, Value::Text, 0},
    {"SURNAME", 0x3A11, false, Value::Text, 0},
    {"ORIGINAL DISPLAY NAME", 0x3A13, false, Value::Text, 0},
    {"POSTAL ADDRESS", 0x3A15, false, Value::Text, 0},
    {"COMPANY NAME", 0x3A16, false, Value::Text, 0},
    {"TITLE", 0x3A17, false, Value::Text, 0},
    {"DEPARTMENT NAME", 0x3A18, false, Value::Text, 0},
    {"OFFICE LOCATION", 0x3A19, false, Value::Text, 0},
    {"PRIMARY TELEPHONE NUMBER", 0x3A1A, false, Value::Text, 0},
    {"BUSINESS2 TELEPHONE NUMBER", 0x3A1B, false, Value::Text, 0},
    {"OFFICE2 TELEPHONE NUMBER", 0x3A1B, false, Value::Text, 0},
    {"MOBILE TELEPHONE NUMBER", 0x3A1C, false, Value::Text, 0},
    {"CELLULAR TELEPHONE NUMBER", 0x3A1C, false, Value::Text, 0},
    {"RADIO TELEPHONE NUMBER", 0x3A1D, false, Value::Text, 0},
    {"CAR TELEPHONE NUMBER", 0x3A1E, false, Value::Text, 0},
    {"OTHER TELEPHONE NUMBER", 0x3A1F, false, Value::Text, 0},
    {"TRANSMITABLE DISPLAY NAME", 0x3A20, false, Value::Text, 0},
    {"PAGER TELEPHONE NUMBER", 0x3A21, false, Value::Text, 0},
    {"BEEPER TELEPHONE NUMBER", 0x3A21, false, Value::Text, 0},
    {"PRIMARY FAX NUMBER", 0x3A23, false, Value::Text, 0},
    {"BUSINESS FAX NUMBER", 0x3A24, false, Value::Text, 0},
    {"HOME FAX NUMBER", 0x3A25, false, Value::Text, 0},
    {"COUNTRY", 0x3A26, false, Value::Text, 0},
    {"BUSINESS ADDRESS COUNTRY", 0x3A26, false, Value::Text, 0},
    {"LOCALITY", 0x3A27, false, Value::Text, 0},
    {"BUSINESS ADDRESS CITY", 0x3A27, false, Value::Text, 0},
    {"STATE OR PROVINCE", 0x3A28, false, Value::Text, 0},
    {"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28, false, Value::Text, 0},
    {"STREET ADDRESS", 0x3A29, false, Value::Text, 0},
    {"BUSINESS ADDRESS STREET", 0x3A29, false, Value::Text, 0},
    {"POSTAL CODE", 0x3A2A, false, Value::Text, 0},
    {"BUSINESS ADDRESS POSTAL CODE", 0x3A2A, false, Value::Text, 0},
    {"POST OFFICE BOX", 0x3A2B, false, Value::Text, 0},
    {"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B, false, Value::Text, 0},
    {"TELEX NUMBER", 0x3A2C, false, Value::Text, 0},
    {"ISDN NUMBER", 0x3A2D, false, Value::Text, 0},
    {"ASSISTANT TELEPHONE NUMBER", 0x3A2E, false, Value::Text, 0},
    {"HOME2 TELEPHONE NUMBER", 0x3A2F, false, Value::Text, 0},
    {"ASSISTANT", 0x3A30, false, Value::Text, 0},
    {"HOBBIES", 0x3A43, false, Value::Text, 0},
    {"MIDDLE NAME", 0x3A44, false, Value::Text, 0},
    {"DISPLAY NAME PREFIX", 0x3A45, false, Value::Text, 0},
    {"PROFESSION", 0x3A46, false, Value::Text, 0},
    {"PREFERRED BY NAME", 0x3A47, false, Value::Text, 0},
    {"SPOUSE NAME", 0x3A48, false, Value::Text, 0},
    {"COMPUTER NETWORK NAME", 0x3A49, false, Value::Text, 0},
    {"CUSTOMER ID", 0x3A4A, false, Value::Text, 0},
    {"TTYTDD PHONE NUMBER", 0x3A4B, false, Value::Text, 0},
    {"FTP SITE", 0x3A4C, false, Value::Text, 0},
    {"MANAGER NAME", 0x3A4E, false, Value::Text, 0},
    {"NICKNAME", 0x3A4F, false, Value::Text, 0},
    {"PERSONAL HOME PAGE", 0x3A50, false, Value::Text, 0},
    {"BUSINESS HOME PAGE", 0x3A51, false, Value::Text, 0},
    {"COMPANY MAIN PHONE NUMBER", 0x3A57, false, Value::Text, 0},
    {"HOME ADDRESS CITY", 0x3A59, false, Value::Text, 0},
    {"HOME ADDRESS COUNTRY", 0x3A5A, false, Value::Text, 0},
    {"HOME ADDRESS POSTAL CODE", 0x3A5B, false, Value::Text, 0},
    {"HOME ADDRESS STATE OR PROVINCE", 0x3A5C, false, Value::Text, 0},
    {"HOME ADDRESS STREET", 0x3A5D, false, Value::Text, 0},
    {"HOME ADDRESS POST OFFICE BOX", 0x3A5E, false, Value::Text, 0},
    {"OTHER ADDRESS CITY", 0x3A5F, false, Value::Text, 0},
    {"OTHER ADDRESS COUNTRY", 0x3A60, false, Value::Text, 0},
    {"OTHER ADDRESS POSTAL CODE", 0x3A61, false, Value::Text, 0},
    {"OTHER ADDRESS STATE OR PROVINCE", 0x3A62, false, Value::Text, 0},
    {"OTHER ADDRESS STREET", 0x3A63, false, Value::Text, 0},
    {"OTHER ADDRESS POST OFFICE BOX", 0x3A64, false, Value::Text, 0},
    {"WEDDING_ANNIVERSARY", 0x3A41, false, Value::Date, 0},
    {"BIRTHDAY", 0x3A42, false, Value::Date, 0},
};

const LabelRow kTaskRows[] = {
    {"START DATE", 0x8104, true, Value::Date, 0},     {"DUE DATE", 0x8105, true, Value::Date, 0},
    {"COMPLETED DATE", 0x810F, true, Value::Date, 0}, {"LAST UPDATED", 0x8115, true, Value::Date, 0},
    {"TASK OWNER", 0x811F, true, Value::Text, 0},     {"TASK ASSIGNER", 0x8121, true, Value::Text, 0},
    {"TASK LAST USER", 0x8122, true, Value::Text, 0}, {"TASK LAST DELEGATE", 0x8125, true, Value::Text, 0},
    {"TASK ROLE", 0x8127, true, Value::Text, 0},
};

// Ids below 0x8000 are read as plain tags even through the journal's map.
const LabelRow kJournalRows[] = {
    {"START TIME", 0x8706, true, Value::Date, 0},       {"END TIME", 0x8708, true, Value::Date, 0},
    {"TYPE DESCRIPTION", 0x8712, true, Value::Text, 0}, {"COMPANY", 0x3A16, false, Value::Text, 0},
    {"CATAGORIES", 0x2328, false, Value::Text, 0},      {"Contact Name", 0x3303, false, Value::Text, 0},
};

const LabelRow kAppointmentRows[] = {
    {"START TIME", 0x820D, true, Value::Date, 0},
    {"END TIME", 0x820E, true, Value::Date, 0},
    {"Location", 0x8208, true, Value::Text, 0},
    {"Meeting Url", 0x8209, true, Value::Text, 0},
    {"Time Zone", 0x8234, true, Value::Text, 0},
    {"All Attendees", 0x8238, true, Value::Text, 0},
    {"To Attendees", 0x823B, true, Value::Text, 0},
    {"CC Attendees", 0x823C, true, Value::Text, 0},
    {"Net Meeting Server", 0x8242, true, Value::Text, 0},
    {"Net Meeting Organizer Alias", 0x8243, true, Value::Text, 0},
    {"Net Meeting Document Path Name", 0x8247, true, Value::Text, 0},
    {"Net Show URL", 0x8248, true, Value::Text, 0},
    {"Conference Server Password", 0x8249, true, Value::Text, 0},
    {"Appointment Reply Name", 0x8230, true, Value::Text, 0},
    {"Recurrence Pattern", 0x8232, true, Value::Text, 0},
    {"Show As", 0x8205, true, Value::Long, 0},
    {"LABEL", 0x8214, true, Value::Long, 0},
    {"Send As ICAL Boolean", 0x8200, true, Value::Boolean, 0},
    {"Exceptional Body", 0x8206, true, Value::Boolean, 0},
    {"Forward Instance", 0x820A, true, Value::Boolean, 0},
    {"Exceptional Attendees", 0x822B, true, Value::Boolean, 0},
    {"Auto Fill Location", 0x823A, true, Value::Boolean, 0},
    {"Is an online meeting", 0x8240, true, Value::Boolean, 0},
    {"Net meeting auto start", 0x8244, true, Value::Boolean, 0},
    {"Conference server allow", 0x8246, true, Value::Boolean, 0},
    {"Appointment counter proposal", 0x8257, true, Value::Boolean, 0},
    {"Appointment Not Allow Propose", 0x825A, true, Value::Boolean, 0},
};

constexpr uint32_t LID_DISTRIBUTION_LIST_MEMBERS = 0x8055;
constexpr uint32_t LID_DISTRIBUTION_LIST_ONE_OFF_MEMBERS = 0x8054;

struct KindTable {
    QUuid set;
    QHash<QString, const LabelRow*> rows;
};

template <size_t N>
KindTable MakeTable(const QUuid& set, const LabelRow (&rows)[N])
{
    KindTable table{set, {}};
    for (const LabelRow& row : rows)
        table.rows.insert(QLatin1String(row.label), &row);
    return table;
}

const KindTable* TableFor(const QString& kind)
{
    static const KindTable contact = MakeTable(mapi::PsetidAddress(), kContactRows);
    static const KindTable task = MakeTable(mapi::PsetidTask(), kTaskRows);
    static const KindTable journal = MakeTable(mapi::PsetidLog(), kJournalRows);
    static const KindTable appointment = MakeTable(mapi::PsetidAppointment(), kAppointmentRows);
    if (kind == QLatin1String("CONTACT"))
        return &contact;
    if (kind == QLatin1String("TASK"))
        return &task;
    if (kind == QLatin1String("JOURNAL"))
        return &journal;
    if (kind == QLatin1String("CALENDER"))
        return &appointment;
    return nullptr;
}

bool ValueFor(const LabelRow& row, const QString& text, mapi::Property* value)
{
    bool ok = false;
    switch (row.value) {
    case Value::Text:
        *value = mapi::TextValue(text);
        return true;
    case Value::Date: {
        const qlonglong fileTime = text.trimmed().toLongLong(&ok);
        if (!ok || fileTime <= 0)
            return false;
        *value = mapi::IntValue(mapi::PT_SYSTIME, fileTime);
        return true;
    }
    case Value::Boolean: {
        const int flag = text.trimmed().toInt(&ok);
        *value = mapi::IntValue(mapi::PT_BOOLEAN, flag != 0 ? 1 : 0);
        return ok;
    }
    case Value::Long: {
        const int number = text.trimmed().toInt(&ok);
        *value = mapi::IntValue(mapi::PT_LONG, number);
        return ok;
    }
    }
    return false;
}

void Set(mapi::PropertyBag& props, const QUuid& set, uint16_t id, bool named, mapi::Property value)
{
    if (named) {
        props.SetNamed(mapi::PropertyName{set, id, QString(), false}, std::move(value));
        return;
    }
    value.id = id;
    switch (value.type) {
    case mapi::PT_UNICODE:
        props.SetText(id, value.text);
        break;
    default:
        props.SetInt(id, value.type, value.integer);
        break;
    }
}

}  // namespace

bool ParseMemberLine(const QString& value, DistributionListMember* member)
{
    static const QString kType = QStringLiteral(" TYPE : ");
    static const QString kEmail = QStringLiteral(" EMAIL ID : ");
    // Addresses and types hold no blanks; names may hold anything, so the
    // separators are taken from the right.
    const qsizetype email = value.lastIndexOf(kEmail);
    if (email < 0)
        return false;
    const qsizetype type = value.lastIndexOf(kType, email);
    if (type < 0)
        return false;
    QString name = value.left(type);
    if (name.startsWith(u' '))
        name.remove(0, 1);
    member->name = name;
    member->addressType = value.mid(type + kType.size(), email - type - kType.size());
    member->address = value.mid(email + kEmail.size());
    return !member->name.isEmpty() && !member->addressType.isEmpty() && !member->address.isEmpty();
}

int ApplyItemLines(const QString& kind, const std::vector<std::pair<QString, QString>>& items, mapi::PropertyBag& props)
{
    const KindTable* table = TableFor(kind);
    if (!table)
        return 0;
    int applied = 0;
    std::vector<QByteArray> members;
    for (const auto& [label, text] : items) {
        if (kind == QLatin1String("CONTACT") && label == QLatin1String("CONTACT DL ITEM")) {
            DistributionListMember member;
            if (ParseMemberLine(text, &member)) {
                members.push_back(mapi::OneOffEntryId(member.name, member.addressType, member.address));
                ++applied;
            }
            continue;
        }
        const LabelRow* row = table->rows.value(label);
        mapi::Property value;
        if (!row || !ValueFor(*row, text, &value))
            continue;
        Set(props, table->set, row->id, row->named, value);
        if (row->alsoId != 0)
            Set(props, table->set, row->alsoId, row->named, value);
        ++applied;
    }
    if (!members.empty()) {
        // Both lists: readers show the members from the first, and the second
        // is the one-off form of the same entries.
        props.SetNamed(mapi::PropertyName{table->set, LID_DISTRIBUTION_LIST_MEMBERS, QString(), false},
                       mapi::BinaryValues(members));
        props.SetNamed(mapi::PropertyName{table->set, LID_DISTRIBUTION_LIST_ONE_OFF_MEMBERS, QString(), false},
                       mapi::BinaryValues(members));
    }
    return applied;
}
