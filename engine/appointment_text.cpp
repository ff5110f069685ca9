// The labelled text of appointments and meetings.
#include "format/mapi_tags.h"
#include "item_label_table.h"
#include "pst_engine.h"

namespace {

const char* const kShowAs[] = {"Free", "Tentative", "Busy", "Out Of Office"};
const char* const kLabels[] = {"None",           "Importent", "Business", "Personal",    "Vacation",  "Must Attend",
                               "Travel Request", "Need Prep", "Birthday", "Anniversary", "Phone Call"};

// Set only when the value is in memory and its first byte is not zero: a
// damaged record may name a boolean whose value went to a subnode.
uint8_t BooleanValue(const CPropList& props, uint16_t id)
{
    const CPropNode* node = props.Find(id);
    return node && node->path.isEmpty() && node->size >= 1 && node->data.at(0) != 0 ? 1 : 0;
}
}  // namespace

QString CPstEngine::BuildAppointmentText(const CPropList& props, ItemTextMode mode)
{
    const bool save = mode == ItemTextMode::Save;
    auto id = [this](int lid) { return static_cast<uint16_t>(m_mapAppointment.MapLid(lid)); };
    m_nAppointmentStart = props.GetInteger(id(LID_APPOINTMENT_START));

    QString text;
    int32_t busy = 0, label = 0;
    for (const ItemLabel& row : AppointmentLabels()) {
        const QLatin1String name(row.label);
        switch (row.value) {
        case LabelValue::Date:
            text = AddStringLine(text, props.GetTimeText(id(row.id), save), name, mode);
            break;
        case LabelValue::Text:
            text = AddStringLine(text, props.GetString(id(row.id), false), name, mode);
            break;
        case LabelValue::Long: {
            const auto value = static_cast<int32_t>(props.GetDword(id(row.id)));
            (row.id == LID_BUSY_STATUS ? busy : label) = value;
            text = AddIntLine(text, value, name, mode);
            break;
        }
        case LabelValue::Boolean:
            text = AddByteLine(text, BooleanValue(props, id(row.id)), name, mode);
            break;
        }
    }
    if (!save)
        return text;
    // Two untagged lines spell out the status and the label for the store writer.
    if (busy >= 0 && busy < static_cast<int32_t>(std::size(kShowAs)))
        text += QStringLiteral("Show As: ") + QLatin1String(kShowAs[busy]) + QStringLiteral("\r\n");
    if (label >= 0 && label < static_cast<int32_t>(std::size(kLabels)))
        text += QStringLiteral("LABEL: ") + QLatin1String(kLabels[label]) + QStringLiteral("\r\n");
    return text;
}
