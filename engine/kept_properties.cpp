#include "kept_properties.h"

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "prop_list.h"
#include "pst_types.h"

namespace kept {

namespace {

struct Wanted {
    uint16_t lid;
    uint16_t type;
    bool meeting;  // of the meeting set, else of the appointment set
};

// The recurrence of a series and what marks an exception: the pattern blob
// and the flags and times beside it, the time zones the pattern is read in,
// and what an exception's own message says it replaces.
constexpr Wanted kNamed[] = {
    {0x8201, PT_LONG, false},                                  // sequence
    {0x8205, PT_LONG, false},                                  // busy status
    {0x8206, PT_BOOLEAN, false},                               // exceptional body
    {0x8207, PT_LONG, false},                                  // auxiliary flags
    {0x8208, PT_UNICODE, false},                               // location
    {0x8208, PT_STRING8, false}, {0x820D, PT_SYSTIME, false},  // start
    {0x820E, PT_SYSTIME, false},                               // end
    {0x8213, PT_LONG, false},                                  // duration
    {0x8214, PT_LONG, false},                                  // colour label
    {0x8215, PT_BOOLEAN, false},                               // all day
    {0x8216, PT_BINARY, false},                                // recurrence pattern blob
    {0x8217, PT_LONG, false},                                  // state flags
    {0x8218, PT_LONG, false},                                  // response status
    {0x8223, PT_BOOLEAN, false},                               // recurring
    {0x8228, PT_SYSTIME, false},                               // exception replace time
    {0x822B, PT_BOOLEAN, false},                               // exceptional attendees
    {0x8231, PT_LONG, false},                                  // recurrence type
    {0x8232, PT_UNICODE, false},                               // recurrence pattern text
    {0x8232, PT_STRING8, false}, {0x8233, PT_BINARY, false},   // time zone
    {0x8234, PT_UNICODE, false},                               // time zone description
    {0x8234, PT_STRING8, false}, {0x8235, PT_SYSTIME, false},  // clip start
    {0x8236, PT_SYSTIME, false},                               // clip end
    {0x825E, PT_BINARY, false},                                // start time zone definition
    {0x825F, PT_BINARY, false},                                // end time zone definition
    {0x8260, PT_BINARY, false},                                // recurrence time zone definition
    {0x0003, PT_BINARY, true},                                 // global object id
    {0x0005, PT_BOOLEAN, true},                                // is recurring
    {0x000A, PT_BOOLEAN, true},                                // is exception
    {0x000D, PT_LONG, true},                                   // start recurrence date
    {0x000E, PT_LONG, true},                                   // start recurrence time
    {0x000F, PT_LONG, true},                                   // end recurrence date
    {0x0010, PT_LONG, true},                                   // end recurrence time
    {0x0023, PT_BINARY, true},                                 // clean global object id
};

// The value of the property with that id when it has the wanted type and a
// size that type allows; strings lose the terminators the file may hold.
bool TakeValue(const CPropList& props, uint16_t id, uint16_t type, QByteArray* value)
{
    const CPropNode* node = props.Find(id);
    if (!node || node->type != type || node->unreadSubnode)
        return false;
    const int fixed = FixedSize(type);
    if (fixed) {
        // Booleans may be stored in a wider slot; only their first byte counts.
        if (node->size < uint32_t(fixed) || !node->path.isEmpty())
            return false;
        *value = node->data.left(fixed);
        return true;
    }
    int length = 0;
    const QByteArray bytes = props.GetBytes(id, &length);
    if (bytes.isNull() || length > kMaxValueBytes)
        return false;
    *value = bytes.left(length);
    const int unit = type == PT_UNICODE ? 2 : type == PT_STRING8 ? 1 : 0;
    while (unit && value->size() >= unit && value->endsWith(QByteArray(unit, '\0')))
        value->chop(unit);
    return true;
}

void Keep(const CPropList& props, uint16_t id, uint16_t type, std::vector<KeptProperty>* out)
{
    KeptProperty p;
    if (!TakeValue(props, id, type, &p.value))
        return;
    p.id = id;
    p.type = type;
    out->push_back(std::move(p));
}

// The id this file gave a named property; 0 when its map does not hold it.
uint16_t MappedId(const CNamedPropMap& map, uint32_t lid)
{
    for (size_t i = 0; i < map.lids.size(); ++i)
        if (map.lids[i] == lid)
            return uint16_t(map.propIds[i] & 0xFFFF);
    return 0;
}

}  // namespace

std::vector<KeptProperty> MessageProperties(const CPropList& props, const CNamedPropMap& appointment, bool attached)
{
    std::vector<KeptProperty> out;
    for (uint16_t id : {PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME})
        Keep(props, id, PT_SYSTIME, &out);
    Keep(props, PR_SEARCH_KEY, PT_BINARY, &out);
    // The transport headers as the source has them, decoded: the document's
    // header block adds fields of its own and may lack them.
    const QString headers = props.GetString(PR_TRANSPORT_HEADERS, false);
    if (!headers.isEmpty() && headers.size() <= kMaxValueBytes / 2) {
        KeptProperty p;
        p.id = PR_TRANSPORT_HEADERS;
        p.type = PT_UNICODE;
        p.value = QByteArray(reinterpret_cast<const char*>(headers.utf16()), headers.size() * 2);
        out.push_back(std::move(p));
    }
    // The class and delivery time of a top-level item travel in the
    // description already; an attached message (an exception of a series)
    // has only this record.
    if (attached) {
        Keep(props, PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME, &out);
        Keep(props, PR_MESSAGE_CLASS, PT_UNICODE, &out);
        Keep(props, PR_MESSAGE_CLASS, PT_STRING8, &out);
    }
    for (const Wanted& w : kNamed) {
        const uint16_t id = MappedId(appointment, w.lid);
        KeptProperty p;
        if (id < 0x8000 || !TakeValue(props, id, w.type, &p.value))
            continue;
        p.type = w.type;
        p.lid = w.lid;
        p.set = w.meeting ? PsetidMeeting() : PsetidAppointment();
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<KeptProperty> AttachmentProperties(const CPropList& props)
{
    std::vector<KeptProperty> out;
    Keep(props, PR_ATTACHMENT_HIDDEN, PT_BOOLEAN, &out);
    Keep(props, PR_ATTACHMENT_FLAGS, PT_LONG, &out);
    Keep(props, PR_ATTACHMENT_LINKID, PT_LONG, &out);
    Keep(props, PR_EXCEPTION_STARTTIME, PT_SYSTIME, &out);
    Keep(props, PR_EXCEPTION_ENDTIME, PT_SYSTIME, &out);
    Keep(props, PR_ATTACHMENT_CONTACTPHOTO, PT_BOOLEAN, &out);
    return out;
}

}  // namespace kept
