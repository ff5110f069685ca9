// The labelled text of tasks and journal entries.
#include "item_label_table.h"
#include "pst_engine.h"

// Every row goes through the kind's map: the journal's standard properties
// (COMPANY, CATAGORIES, Contact Name) too, and read as they are when unmapped.
QString CPstEngine::BuildLabelRows(std::span<const ItemLabel> rows, const CNamedPropMap& map, const CPropList& props,
                                   ItemTextMode mode)
{
    QString text;
    for (const ItemLabel& row : rows) {
        const auto id = static_cast<uint16_t>(map.MapLid(row.id));
        const QString value = row.value == LabelValue::Date ? props.GetTimeText(id, mode == ItemTextMode::Save)
                                                            : props.GetString(id, false);
        text = AddStringLine(text, value, QLatin1String(row.label), mode);
    }
    return text;
}

// A missing start date is not looked for under the raw id 0x8104: ids from
// 0x8000 up are this file's named properties, so that id may hold any other
// date (a reminder, say) and would show as the start.
QString CPstEngine::BuildTaskText(const CPropList& props, ItemTextMode mode) const
{
    return BuildLabelRows(TaskLabels(), m_mapTask, props, mode);
}

QString CPstEngine::BuildJournalText(const CPropList& props, ItemTextMode mode) const
{
    return BuildLabelRows(JournalLabels(), m_mapJournal, props, mode);
}
