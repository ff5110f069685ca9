// The kept record's own form: how it is written and read back. The store
// writer reads records with this part alone, without the rest of the engine.
#include "engine/kept_properties.h"

#include "format/prop_types.h"

namespace kept {

// The byte size of a value of each fixed-size type. Reader rejects an inline value whose size
// differs from this, and TakeValue keeps only this many leading bytes; a short stored in a
// four-byte slot, for example, keeps its first 2 bytes.
int FixedSize(uint16_t type)
{
    switch (type) {
    case PT_BOOLEAN:
        return 1;
    case PT_SHORT:
        return 2;
    case PT_LONG:
    case PT_FLOAT:
    case PT_ERROR:
        return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_LONGLONG:
    case PT_SYSTIME:
        return 8;
    case PT_CLSID:
        return 16;
    default:
        return 0;
    }
}

// Strips the multi-value flag before asking FixedSize. Fixed-size types are kept single or
// multi-valued, except multi-valued booleans and errors. Among the others, only 8-bit strings,
// Unicode strings and binary pass, in either form; every other type gives false.
bool KeptType(uint16_t type)
{
    const uint16_t single = type & ~MV_FLAG;
    if (FixedSize(single) > 0)
        return !(type & MV_FLAG) || (single != PT_BOOLEAN && single != PT_ERROR);
    return single == PT_STRING8 || single == PT_UNICODE || single == PT_BINARY;
}

namespace {

// The form byte's mark of a value held in a file.
constexpr uint8_t kInFile = 0x80;

// Appends each field little-endian by writing the low byte first. Each count is capped at 0xFFFF,
// and every loop stops at the same bound, so the count written always matches the entries that
// follow it.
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
    // The name is cut to 0xFFFF UTF-16 units so its length fits the u16 before it; a 70000-unit
    // name is written as 65535 units.
    void Text(const QString& text)
    {
        const QString cut = text.left(0xFFFF);
        U16(uint16_t(cut.size()));
        for (QChar c : cut)
            U16(c.unicode());
    }
    void Props(const std::vector<KeptProperty>& props)
    {
        U16(uint16_t(std::min<size_t>(props.size(), 0xFFFF)));
        for (size_t i = 0; i < props.size() && i < 0xFFFF; ++i) {
            const KeptProperty& p = props[i];
            U16(p.id);
            U16(p.type);
            // The kind goes in the low bits, and 0x80 is added when a file holds the value.
            U8(uint8_t(uint8_t(p.kind) | (p.file.isEmpty() ? 0 : kInFile)));
            if (p.Named())
                Bytes(p.set.toRfc4122());
            if (p.kind == KeptProperty::Kind::Numbered)
                U32(p.lid);
            if (p.kind == KeptProperty::Kind::Stringed)
                Text(p.name);
            // For a value held in a file, the file's name in UTF-8 takes the place of the value's
            // bytes.
            const QByteArray value = p.file.isEmpty() ? p.value : p.file.toUtf8();
            U32(uint32_t(value.size()));
            Bytes(value);
        }
    }
    // Writes the properties, then the recipient rows, then the attachments, each attachment's
    // message directly after its properties; Reader::Object reads back in this same order.
    void Object(const KeptObject& object)
    {
        Props(object.props);
        U16(uint16_t(std::min<size_t>(object.recipients.size(), 0xFFFF)));
        for (size_t i = 0; i < object.recipients.size() && i < 0xFFFF; ++i)
            Props(object.recipients[i]);
        U16(uint16_t(std::min<size_t>(object.attachments.size(), 0xFFFF)));
        for (size_t i = 0; i < object.attachments.size() && i < 0xFFFF; ++i) {
            const KeptAttachment& a = object.attachments[i];
            Text(a.name);
            U8(a.message ? 1 : 0);
            Props(a.props);
            if (a.message)
                Object(*a.message);
        }
    }
    QByteArray m_bytes;
};

// Keeps only a reference to the bytes, so they must outlive the reader. Every read checks Has
// before it moves m_at, and a failed read leaves the offset where it was.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}
    // A negative n is refused, as is any count that runs past the end of the bytes.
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
    bool Text(QString* text)
    {
        uint16_t length = 0;
        // The whole string is checked as present before the loop, so the U16 reads inside it
        // cannot run short.
        if (!U16(&length) || !Has(qsizetype(length) * 2))
            return false;
        QString out(length, Qt::Uninitialized);
        for (uint16_t k = 0; k < length; ++k) {
            uint16_t unit = 0;
            U16(&unit);
            out[k] = QChar(char16_t(unit));
        }
        *text = out;
        return true;
    }
    bool Props(std::vector<KeptProperty>* props)
    {
        uint16_t count = 0;
        if (!U16(&count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            KeptProperty p;
            uint8_t form = 0;
            uint32_t size = 0;
            QByteArray set;
            // Once the file mark is masked off, any form above 2 names no kind and ends the read.
            if (!U16(&p.id) || !U16(&p.type) || !U8(&form) || (form & ~kInFile) > 2)
                return false;
            p.kind = KeptProperty::Kind(form & ~kInFile);
            // Any size above kMaxInlineBytes fails the read, the same bound FitRecord moves larger
            // values to files by.
            if ((p.Named() && !Bytes(16, &set)) || (p.kind == KeptProperty::Kind::Numbered && !U32(&p.lid)) ||
                (p.kind == KeptProperty::Kind::Stringed && !Text(&p.name)) || !U32(&size) ||
                size > uint32_t(kMaxInlineBytes) || !Bytes(qsizetype(size), &p.value))
                return false;
            if (form & kInFile) {
                // Only a plain name of the working folder: never a path
                // elsewhere, nor the folder itself.
                p.file = QString::fromUtf8(p.value);
                p.value.clear();
                // These checks keep the name a single entry of the working folder.
                if (p.file.isEmpty() || p.file.contains(u'/') || p.file == QLatin1String(".") ||
                    p.file == QLatin1String("..") || p.file.contains(QChar(0)))
                    return false;
            } else {
                // This size check is made only for inline values; a file's name has no fixed size.
                // A PT_LONG carrying 3 bytes fails the whole record.
                const int fixed = FixedSize(p.type);
                if (fixed && p.value.size() != fixed)
                    return false;
            }
            if (p.Named())
                p.set = QUuid::fromRfc4122(set);
            props->push_back(std::move(p));
        }
        return true;
    }
    // The top object is read at depth 0, so attached messages may nest up to kMaxDepth levels
    // below it.
    bool Object(KeptObject* object, int depth)
    {
        uint16_t count = 0;
        if (depth > kMaxDepth || !Props(&object->props) || !U16(&count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            // The row is added before it is read, so a failure leaves a partial row; Decode then
            // clears the whole object.
            object->recipients.emplace_back();
            if (!Props(&object->recipients.back()))
                return false;
        }
        if (!U16(&count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            KeptAttachment a;
            uint8_t flags = 0;
            if (!Text(&a.name) || !U8(&flags) || flags > 1 || !Props(&a.props))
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
    // Decode relies on this to reject bytes left over after the record.
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

}  // namespace

QByteArray Encode(const KeptObject& object)
{
    Writer writer;
    writer.Object(object);
    return writer.m_bytes;
}

// The object is reset first, so it is empty on every false return. The size bound is checked
// before any parsing takes place.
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
