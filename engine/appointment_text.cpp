// The labelled text of appointments and meetings.
#include "mapi_tags.h"
#include "pst_engine.h"

namespace {

struct TextRow {
    const char* label;
    int lid;
};

const TextRow kDateRows[] = {{"START TIME", LID_APPOINTMENT_START}, {"END TIME", LID_APPOINTMENT_END}};
const TextRow kStringRows[] = {
    {"Location", 0x8208},
    {"Meeting Url", 0x8209},
    {"Time Zone", 0x8234},
    {"All Attendees", 0x8238},
    {"To Attendees", 0x823B},
    {"CC Attendees", 0x823C},
    {"Net Meeting Server", 0x8242},
    {"Net Meeting Organizer Alias", 0x8243},
    {"Net Meeting Document Path Name", 0x8247},
    {"Net Show URL", 0x8248},
    {"Conference Server Password", 0x8249},
    {"Appointment Reply Name", 0x8230},
    {"Recurrence Pattern", 0x8232},
};
const TextRow kBooleanRows[] = {
    {"Send As ICAL Boolean", 0x8200},
    {"Exceptional Body", 0x8206},
    {"Forward Instance", 0x820A},
    {"Exceptional Attendees", 0x822B},
    {"Auto Fill Location", 0x823A},
    {"Is an online meeting", 0x8240},
    {"Net meeting auto start", 0x8244},
    {"Conference server allow", 0x8246},
    {"Appointment counter proposal", 0x8257},
    {"Appointment Not Allow Propose", 0x825A},
};
const char* const kShowAs[] = {"Free", "Tentative", "Busy", "Out Of Office"};
const char* const kLabels[] = {"None",        "Importent", "Business",    "Personal", "Vacation",  "Must Attend",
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
    for (const TextRow& row : kDateRows)
        text = AddStringLine(text, props.GetTimeText(id(row.lid), save), QLatin1String(row.label), mode);
    for (const TextRow& row : kStringRows)
        text = AddStringLine(text, props.GetString(id(row.lid), false), QLatin1String(row.label), mode);
    const auto busy = static_cast<int32_t>(props.GetDword(id(LID_BUSY_STATUS)));
    const auto label = static_cast<int32_t>(props.GetDword(id(LID_COLOR_LABEL)));
    text = AddIntLine(text, busy, QStringLiteral("Show As"), mode);
    text = AddIntLine(text, label, QStringLiteral("LABEL"), mode);
    for (const TextRow& row : kBooleanRows)
        text = AddByteLine(text, BooleanValue(props, id(row.lid)), QLatin1String(row.label), mode);
    if (!save)
        return text;
    // Two untagged lines spell out the status and the label for the store writer.
    if (busy >= 0 && busy < static_cast<int32_t>(std::size(kShowAs)))
        text += QStringLiteral("Show As: ") + QLatin1String(kShowAs[busy]) + QStringLiteral("\r\n");
    if (label >= 0 && label < static_cast<int32_t>(std::size(kLabels)))
        text += QStringLiteral("LABEL: ") + QLatin1String(kLabels[label]) + QStringLiteral("\r\n");
    return text;
}
