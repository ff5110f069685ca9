// The kept record's own form: how it is written and read back, and the
// property sets it names. The store writer reads records with this part
// alone, without the rest of the engine.
#include "engine/kept_properties.h"

#include "format/prop_types.h"

namespace kept {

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

namespace {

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
