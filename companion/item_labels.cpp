/*
 * Maps description item lines onto properties for four kinds. TableFor picks the kind's label
 * table, built once on first use and keyed by label text. ApplyItemLines looks up each line's
 * label, converts its text with ValueFor by the row's value kind, and writes it with Set, either
 * as a named property in the kind's set or as a plain tag. Contact "CONTACT DL ITEM" lines take a
 * separate path through ParseMemberLine and end as one-off entry ids in the distribution list's
 * two member properties.
 */
#include "item_labels.h"

#include <QHash>

#include "engine/item_label_table.h"

namespace {

constexpr uint32_t LID_DISTRIBUTION_LIST_MEMBERS = 0x8055;
constexpr uint32_t LID_DISTRIBUTION_LIST_ONE_OFF_MEMBERS = 0x8054;

struct KindTable {
    QUuid set;
    QHash<QString, const ItemLabel*> rows;
};

KindTable MakeTable(const QUuid& set, std::span<const ItemLabel> rows)
{
    KindTable table{set, {}};
    // rows holds pointers into the span the label function returned; a label listed twice keeps
    // the later row, since insert replaces.
    for (const ItemLabel& row : rows)
        table.rows.insert(QLatin1String(row.label), &row);
    return table;
}

const KindTable* TableFor(const QString& kind)
{
    static const KindTable contact = MakeTable(mapi::PsetidAddress(), ContactLabels());
    static const KindTable task = MakeTable(mapi::PsetidTask(), TaskLabels());
    static const KindTable journal = MakeTable(mapi::PsetidLog(), JournalLabels());
    static const KindTable appointment = MakeTable(mapi::PsetidAppointment(), AppointmentLabels());
    // The kind is compared exactly and case-sensitively; "EMAIL" or any other text gets no table.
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

bool ValueFor(const ItemLabel& row, const QString& text, mapi::Property* value)
{
    bool ok = false;
    switch (row.value) {
    case LabelValue::Text:
        *value = mapi::TextValue(text);
        return true;
    case LabelValue::Date: {
        const qlonglong fileTime = text.trimmed().toLongLong(&ok);
        // Zero, negative or non-numeric dates set nothing.
        if (!ok || fileTime <= 0)
            return false;
        *value = mapi::IntValue(PT_SYSTIME, fileTime);
        return true;
    }
    case LabelValue::Boolean: {
        const int flag = text.trimmed().toInt(&ok);
        *value = mapi::IntValue(PT_BOOLEAN, flag != 0 ? 1 : 0);
        return ok;
    }
    case LabelValue::Long: {
        const int number = text.trimmed().toInt(&ok);
        *value = mapi::IntValue(PT_LONG, number);
        return ok;
    }
    }
    return false;
}

void Set(mapi::PropertyBag& props, const QUuid& set, uint16_t id, bool named, mapi::Property value)
{
    if (named) {
        // The row's id becomes the numeric name within the set.
        props.SetNamed(mapi::PropertyName{set, id, QString(), false}, std::move(value));
        return;
    }
    value.id = id;
    switch (value.type) {
    case PT_UNICODE:
        props.SetText(id, value.text);
        break;
    // Only text and the integer types reach here from ValueFor.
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
    // Searches backward from the email separator; " Ann Lee TYPE : SMTP EMAIL ID : a@b" gives name
    // "Ann Lee", type "SMTP", address "a@b".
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
        // A member line counts once it parses, though its property is set only after the loop.
        if (kind == QLatin1String("CONTACT") && label == QLatin1String("CONTACT DL ITEM")) {
            DistributionListMember member;
            if (ParseMemberLine(text, &member)) {
                members.push_back(mapi::OneOffEntryId(member.name, member.addressType, member.address));
                ++applied;
            }
            continue;
        }
        const ItemLabel* row = table->rows.value(label);
        mapi::Property value;
        if (!row || !ValueFor(*row, text, &value))
            continue;
        // A repeated label replaces the earlier value, since PropertyBag keeps one entry per id or
        // name.
        Set(props, table->set, row->id, row->named, value);
        // The fallback id receives the same value a second time.
        if (row->fallback != 0)
            Set(props, table->set, row->fallback, row->named, value);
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
