// The labelled text of tasks and journal entries.
#include "pst_engine.h"

namespace {
struct TextRow {
    const char* label;
    int lid;
    bool date;
};

const TextRow kTaskRows[] = {
    {"START DATE", 0x8104, true},     {"DUE DATE", 0x8105, true},        {"COMPLETED DATE", 0x810F, true},
    {"LAST UPDATED", 0x8115, true},   {"TASK OWNER", 0x811F, false},     {"TASK ASSIGNER", 0x8121, false},
    {"TASK LAST USER", 0x8122, false}, {"TASK LAST DELEGATE", 0x8125, false}, {"TASK ROLE", 0x8127, false},
};

// COMPANY, CATAGORIES and Contact Name go through the journal map like LIDs;
// unmapped, they read the standard properties of those ids.
const TextRow kJournalRows[] = {
    {"START TIME", 0x8706, true},        {"END TIME", 0x8708, true}, {"TYPE DESCRIPTION", 0x8712, false},
    {"COMPANY", 0x3A16, false},          {"CATAGORIES", 0x2328, false}, {"Contact Name", 0x3303, false},
};

template <size_t N>
QString BuildRows(const TextRow (&rows)[N], const CNamedPropMap& map, const CPropList& props, ItemTextMode mode)
{
    QString text;
    for (const TextRow& row : rows) {
        const auto id = static_cast<uint16_t>(map.MapLid(row.lid));
        const QString value = row.date ? props.GetTimeText(id, mode == ItemTextMode::Save) : props.GetString(id, false);
        text = CPstEngine::AddStringLine(text, value, QLatin1String(row.label), mode);
    }
    return text;
}
}  // namespace

// A missing start date is not looked for under the raw id 0x8104: ids from
// 0x8000 up are this file's named properties, so that id may hold any other
// date (a reminder, say) and would show as the start.
QString CPstEngine::BuildTaskText(const CPropList& props, ItemTextMode mode) const
{
    return BuildRows(kTaskRows, m_mapTask, props, mode);
}

QString CPstEngine::BuildJournalText(const CPropList& props, ItemTextMode mode) const
{
    return BuildRows(kJournalRows, m_mapJournal, props, mode);
}
