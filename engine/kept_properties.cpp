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

int FixedSize(uint16_t type)
{
    switch (type) {
    case PT_SHORT:
        return 2;
    case PT_LONG:
        return 4;
    case PT_BOOLEAN:
        return 1;
    case PT_SYSTIME:
        return 8;
    default:
        return 0;
    }
}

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

class Writer {
public:
    void U8(uint8_t v) { m_bytes.append(char(v)); }
    void U16(uint16_t v)
    {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void Bytes(const QByteArray& b) { m_bytes.append(b); }
    void Props(const std::vector<KeptProperty>& props)
    {
        U16(uint16_t(std::min<size_t>(props.size(), 0xFFFF)));
        for (size_t i = 0; i < props.size() && i < 0xFFFF; ++i) {
            const KeptProperty& p = props[i];
            U16(p.id);
            U16(p.type);
            U32(p.lid);
            if (p.Named())
                Bytes(p.set.toRfc4122());
            U32(uint32_t(p.value.size()));
            Bytes(p.value);
        }
    }
    void Object(const KeptObject& object)
    {
        Props(object.props);
        U16(uint16_t(std::min<size_t>(object.attachments.size(), 0xFFFF)));
        for (size_t i = 0; i < object.attachments.size() && i < 0xFFFF; ++i) {
            const KeptAttachment& a = object.attachments[i];
            const QString name = a.name.left(0xFFFF);
            U16(uint16_t(name.size()));
            for (QChar c : name)
                U16(c.unicode());
            U8(a.message ? 1 : 0);
            Props(a.props);
            U16(0);
            if (a.message)
                Object(*a.message);
        }
    }
    QByteArray m_bytes;
};

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}
    bool Has(qsizetype n) const { return n >= 0 && m_bytes.size() - m_at >= n; }
    bool U8(uint8_t* v)
    {
        if (!Has(1))
            return false;
        *v = uint8_t(m_bytes[m_at++]);
        return true;
    }
    bool U16(uint16_t* v)
    {
        uint8_t lo = 0, hi = 0;
        if (!U8(&lo) || !U8(&hi))
            return false;
        *v = uint16_t(lo | (hi << 8));
        return true;
    }
    bool U32(uint32_t* v)
    {
        uint16_t lo = 0, hi = 0;
        if (!U16(&lo) || !U16(&hi))
            return false;
        *v = lo | (uint32_t(hi) << 16);
        return true;
    }
    bool Bytes(qsizetype n, QByteArray* out)
    {
        if (!Has(n))
            return false;
        *out = m_bytes.mid(m_at, n);
        m_at += n;
        return true;
    }
    bool Props(std::vector<KeptProperty>* props)
    {
        uint16_t count = 0;
        if (!U16(&count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            KeptProperty p;
            uint32_t size = 0;
            QByteArray set;
            if (!U16(&p.id) || !U16(&p.type) || !U32(&p.lid) || (p.Named() && !Bytes(16, &set)) || !U32(&size) ||
                size > uint32_t(kMaxValueBytes) || !Bytes(qsizetype(size), &p.value))
                return false;
            const int fixed = FixedSize(p.type);
            if (fixed && p.value.size() != fixed)
                return false;
            if (p.Named())
                p.set = QUuid::fromRfc4122(set);
            props->push_back(std::move(p));
        }
        return true;
    }
    bool Object(KeptObject* object, int depth)
    {
        uint16_t count = 0;
        if (depth > kMaxDepth || !Props(&object->props) || !U16(&count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            KeptAttachment a;
            uint16_t length = 0;
            uint8_t flags = 0;
            uint16_t none = 0;
            if (!U16(&length) || !Has(qsizetype(length) * 2))
                return false;
            QString name(length, Qt::Uninitialized);
            for (uint16_t k = 0; k < length; ++k) {
                uint16_t unit = 0;
                U16(&unit);
                name[k] = QChar(char16_t(unit));
            }
            a.name = name;
            if (!U8(&flags) || !Props(&a.props) || !U16(&none) || none != 0)
                return false;
            if (flags & 1) {
                a.message = std::make_shared<KeptObject>();
                if (!Object(a.message.get(), depth + 1))
                    return false;
            }
            object->attachments.push_back(std::move(a));
        }
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

}  // namespace

QUuid PsetidAppointment()
{
    return QUuid(0x00062002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
}

QUuid PsetidMeeting()
{
    return QUuid(0x6ED8DA90, 0x450B, 0x101B, 0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05);
}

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

QByteArray Encode(const KeptObject& object)
{
    Writer writer;
    writer.Object(object);
    return writer.m_bytes.size() <= kMaxRecordBytes ? writer.m_bytes : QByteArray();
}

bool Decode(const QByteArray& bytes, KeptObject* object)
{
    *object = KeptObject();
    if (bytes.size() > kMaxRecordBytes)
        return false;
    Reader reader(bytes);
    if (!reader.Object(object, 0) || !reader.AtEnd()) {
        *object = KeptObject();
        return false;
    }
    return true;
}

}  // namespace kept
