/*
 * Writes a message model as a compound message file through libgsf. NameMap first walks the
 * message, its recipients, attachments and nested embedded messages, giving each distinct property
 * name an id from 0x8000 in order of first use. ObjectWriter then writes the storage tree, looking
 * those ids up in the same map, and the map writes its own storage last. The writers share one
 * error string in which the first failure reason is kept. WriteMsgFile writes into a private new
 * file in the target folder and gives it a free name only once the whole file is written and
 * flushed.
 */
#include "msg_writer.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include "format/crc.h"
#include "platform/free_name.h"

namespace {

using mapi::Property;

// Written as the second field of every 16-byte property entry.
constexpr uint32_t kPropertyReadableWritable = 0x00000006;
// Named properties get ids from here up, in the order NameMap saw them.
constexpr uint32_t kFirstNamedId = 0x8000;
// Number of hash streams: 0x1F is 31, so bucket streams are numbered 0x1000 to 0x101E.
constexpr int kNameHashBuckets = 0x1F;
// Embedded messages inside embedded messages end here; the item model never
// nests deeper than its builder allows, this keeps a broken model finite.
constexpr int kMaxNesting = 32;

// The class id of a message file's root storage: {00020D0B-0000-0000-C000-000000000046}.
const guint8 kMessageClassId[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Little-endian, low byte first: 0x1234 becomes the bytes 34 12.
void PutU16(QByteArray& bytes, uint16_t value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

void PutU32(QByteArray& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// Low half first, so the 8 bytes are little-endian as a whole.
void PutU64(QByteArray& bytes, uint64_t value)
{
    PutU32(bytes, uint32_t(value & 0xFFFFFFFFu));
    PutU32(bytes, uint32_t(value >> 32));
}

// One 16-bit unit per QChar with no terminator, so the result is exactly twice text.size() bytes;
// a surrogate pair becomes its two units.
QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text)
        PutU16(bytes, c.unicode());
    return bytes;
}

// The first three fields go little-endian and data4 as stored, the usual on-disk layout of a GUID.
QByteArray GuidBytes(const QUuid& id)
{
    QByteArray bytes;
    PutU32(bytes, id.data1);
    PutU16(bytes, id.data2);
    PutU16(bytes, id.data3);
    bytes.append(reinterpret_cast<const char*>(id.data4), 8);
    return bytes;
}

// The hash of a string name in the mapping's hash streams: the format's CRC
// (that of compressed RTF), started at 0 and not inverted at the end, which
// is not the common CRC-32. Names of the internet-headers set are
// hashed in lower case, as the readers look them up.
uint32_t NameCrc(const QByteArray& bytes)
{
    return Crc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// A function-local static so every comparison sees the one value, built on first use.
const QUuid& PsInternetHeaders()
{
    static const QUuid set(0x00020386, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
    return set;
}

// Upper-case hex padded with zeros to at least digits: Hex(0x1A, 8) gives "0000001A".
QString Hex(uint32_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// ---- Named properties ----

// Every name used anywhere in the message, numbered in order of first use;
// one map serves the message and all its embedded messages.
class NameMap {
public:
    // Visits the message's bag, then each recipient, then each attachment followed by its embedded
    // message, depth first; this order fixes the ids. Beyond kMaxNesting it stops, the same depth
    // at which WriteMessage fails.
    void Collect(const mapi::Message& message, int depth)
    {
        if (depth > kMaxNesting)
            return;
        CollectBag(message.props);
        for (const mapi::Recipient& recipient : message.recipients)
            CollectBag(recipient.props);
        for (const mapi::Attachment& attachment : message.attachments) {
            CollectBag(attachment.props);
            if (attachment.embedded)
                Collect(*attachment.embedded, depth + 1);
        }
    }

    // Linear search: the name at position i gets 0x8000 + i, so the third name is 0x8002. 0 means
    // absent, which no real id can be.
    uint16_t IdOf(const mapi::PropertyName& name) const
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == name)
                return uint16_t(kFirstNamedId + i);
        return 0;
    }

    // Full at 0x7FFF names, so the highest id handed out is 0x8000 + 0x7FFE = 0xFFFE.
    bool Full() const { return m_names.size() > 0x7FFE; }

    // The three streams of the mapping storage and the hash streams.
    void Write(GsfOutfile* storage, QString* error) const;

private:
    // A name already present or met after the map is full is not added; WriteProperties then skips
    // it.
    void CollectBag(const mapi::PropertyBag& bag)
    {
        for (const Property& property : bag.Properties())
            if (property.Named() && IdOf(*property.name) == 0 && !Full())
                m_names.push_back(*property.name);
    }

    // Position in this vector is the name's id minus 0x8000.
    std::vector<mapi::PropertyName> m_names;
};

// ---- Compound file output ----

bool WriteStream(GsfOutfile* storage, const QString& name, const QByteArray& bytes)
{
    // FALSE asks for a stream, not a storage. An empty value still gets its stream, just with no
    // write.
    GsfOutput* stream = gsf_outfile_new_child(storage, name.toUtf8().constData(), FALSE);
    if (!stream)
        return false;
    bool ok = bytes.isEmpty() ||
              gsf_output_write(stream, size_t(bytes.size()), reinterpret_cast<const guint8*>(bytes.constData()));
    // The stream is closed and released even after a failed write; either failure makes the result
    // false.
    ok = gsf_output_close(stream) && ok;
    g_object_unref(stream);
    return ok;
}

// TRUE makes a child storage; null when the library cannot add it.
GsfOutfile* NewStorage(GsfOutfile* parent, const QString& name)
{
    return GSF_OUTFILE(gsf_outfile_new_child(parent, name.toUtf8().constData(), TRUE));
}

// Closes and drops the reference: the pointer must not be used afterwards, whatever the result.
bool CloseStorage(GsfOutfile* storage)
{
    const bool ok = gsf_output_close(GSF_OUTPUT(storage));
    g_object_unref(storage);
    return ok;
}

void NameMap::Write(GsfOutfile* storage, QString* error) const
{
    // guids holds only the sets that are not the two well-known ones; entries holds 8 bytes per
    // name; strings holds the string names.
    QByteArray guids, entries, strings;
    std::vector<QUuid> guidList;
    std::vector<QByteArray> buckets(kNameHashBuckets);
    for (size_t i = 0; i < m_names.size(); ++i) {
        const mapi::PropertyName& name = m_names[i];
        uint32_t guidIndex = 0;
        // The two well-known sets are referred to by fixed indexes 1 and 2 and never stored; any
        // other set gets 3 plus its place in guidList, added on first sight.
        if (name.set == mapi::PsMapi()) {
            guidIndex = 1;
        } else if (name.set == mapi::PsPublicStrings()) {
            guidIndex = 2;
        } else {
            size_t k = 0;
            while (k < guidList.size() && guidList[k] != name.set)
                ++k;
            if (k == guidList.size()) {
                guidList.push_back(name.set);
                guids.append(GuidBytes(name.set));
            }
            guidIndex = uint32_t(3 + k);
        }
        const uint32_t kind = name.isString ? 1 : 0;
        // Name index in the high 16 bits, set index shifted left by one, kind in bit 0: the third
        // name (i = 2), set index 3, string kind gives 0x00020007.
        const uint32_t indexAndKind = (uint32_t(i) << 16) | (guidIndex << 1) | kind;
        uint32_t key = name.lid;
        if (name.isString) {
            const QByteArray unicode = Utf16Le(name.name);
            // A string name's entry holds the offset of its length prefix in the string stream,
            // where a numeric name's holds its lid.
            PutU32(entries, uint32_t(strings.size()));
            PutU32(strings, uint32_t(unicode.size()));
            strings.append(unicode);
            // Each string is a 4-byte byte length and its UTF-16 bytes padded to a multiple of 4:
            // "A" takes 4 + 2 + 2 bytes, "Ab" 4 + 4.
            while (strings.size() % 4 != 0)
                strings.append('\0');
            key = NameCrc(name.set == PsInternetHeaders() ? Utf16Le(name.name.toLower()) : unicode);
        } else {
            PutU32(entries, name.lid);
        }
        PutU32(entries, indexAndKind);
        // Key XOR the low half of indexAndKind, modulo 31: lid 0x40 in set 1, numeric, gives 0x42
        // = 66, 66 % 31 = 4, stored in stream "__substg1.0_10040102".
        const uint32_t bucket = (key ^ ((guidIndex << 1) | kind)) % kNameHashBuckets;
        PutU32(buckets[bucket], key);
        PutU32(buckets[bucket], indexAndKind);
    }
    // The three main streams are written even when empty; the bucket streams only when they hold
    // entries. Writing stops at the first failure.
    bool ok = WriteStream(storage, QStringLiteral("__substg1.0_00020102"), guids) &&
              WriteStream(storage, QStringLiteral("__substg1.0_00030102"), entries) &&
              WriteStream(storage, QStringLiteral("__substg1.0_00040102"), strings);
    for (int b = 0; ok && b < kNameHashBuckets; ++b) {
        if (!buckets[size_t(b)].isEmpty())
            ok = WriteStream(storage, QStringLiteral("__substg1.0_") + Hex(uint32_t((0x1000 + b) << 16) | 0x0102, 8),
                             buckets[size_t(b)]);
    }
    if (!ok)
        *error = QStringLiteral("cannot write the named-property map");
}

// ---- Objects ----

enum class ObjectKind { TopMessage, EmbeddedMessage, Recipient, Attachment };

// Writes one message's storage: header plus property entries in the property stream, one stream
// per variable value, one storage per recipient and attachment. Every failure goes through Fail
// into the shared error string.
class ObjectWriter {
public:
    ObjectWriter(const NameMap& names, QString* error) : m_names(names), m_error(error) {}

    bool WriteMessage(GsfOutfile* storage, const mapi::Message& message, bool embedded, int depth)
    {
        if (depth > kMaxNesting)
            return Fail(QStringLiteral("embedded messages nest too deep"));
        // A copy, so adding the support mask leaves the caller's message unchanged; only the
        // top-level message gets it.
        mapi::PropertyBag props = message.props;
        if (!embedded)
            props.SetLong(PR_STORE_SUPPORT_MASK, tags::STORE_UNICODE_OK);
        const auto recipients = uint32_t(message.recipients.size());
        const auto attachments = uint32_t(message.attachments.size());
        // Header: 8 reserved zero bytes, then next recipient and attachment ids and their counts,
        // which are equal because storages are numbered 0 to n-1. The top-level message adds 8
        // more, making 32 bytes against 24 for an embedded one.
        QByteArray header(8, '\0');
        PutU32(header, recipients);   // next recipient id
        PutU32(header, attachments);  // next attachment id
        PutU32(header, recipients);
        PutU32(header, attachments);
        if (!embedded)
            header.append(8, '\0');
        if (!WriteProperties(storage, props, header, nullptr))
            return false;
        for (uint32_t i = 0; i < recipients; ++i) {
            // Storage names carry the index as 8 hex digits: the second recipient is
            // "__recip_version1.0_#00000001".
            GsfOutfile* sub = NewStorage(storage, QStringLiteral("__recip_version1.0_#") + Hex(i, 8));
            if (!sub)
                return Fail(QStringLiteral("cannot add a recipient"));
            // Recipient and attachment storages have a header of 8 zero bytes only.
            const bool ok = WriteProperties(sub, message.recipients[i].props, QByteArray(8, '\0'), nullptr);
            // The storage is closed before the result is judged, so a failed one is still
            // released.
            if (!CloseStorage(sub) || !ok)
                return Fail(QStringLiteral("cannot write a recipient"));
        }
        for (uint32_t i = 0; i < attachments; ++i) {
            GsfOutfile* sub = NewStorage(storage, QStringLiteral("__attach_version1.0_#") + Hex(i, 8));
            if (!sub)
                return Fail(QStringLiteral("cannot add an attachment"));
            const mapi::Attachment& attachment = message.attachments[i];
            // Passing the embedded message makes WriteProperties skip PR_ATTACH_DATA and add the
            // object entry that the inner storage answers to.
            bool ok = WriteProperties(sub, attachment.props, QByteArray(8, '\0'), attachment.embedded.get());
            if (ok && attachment.embedded) {
                GsfOutfile* inner = NewStorage(sub, QStringLiteral("__substg1.0_3701000D"));
                // The nested message goes into its attachment's storage as an embedded one:
                // 24-byte header, no support mask, one level deeper.
                ok = inner && WriteMessage(inner, *attachment.embedded, true, depth + 1);
                // inner is closed whenever it was created, even when the nested write failed.
                ok = (inner && CloseStorage(inner)) && ok;
            }
            if (!CloseStorage(sub) || !ok)
                return Fail(m_error->isEmpty() ? QStringLiteral("cannot write an attachment") : *m_error);
        }
        return true;
    }

private:
    // Only the first reason is kept; later failures while unwinding leave it. Returns false so
    // callers can return its result.
    bool Fail(const QString& reason)
    {
        if (m_error->isEmpty())
            *m_error = reason;
        return false;
    }

    // A value the model holds as a PST stores it: a fixed-size one in its
    // 8-byte slot; multi-valued fixed-size values one after another in one
    // stream; multi-valued strings and binaries one stream each (strings with
    // their terminator) and a stream of their lengths. A value that is no
    // such form is left out.
    bool WriteStoredForm(GsfOutfile* storage, const Property& property, uint32_t tag, const QString& valueName,
                         QByteArray& stream)
    {
        // The element type with the multi-value flag cleared.
        const uint16_t single = property.type & ~MV_FLAG;
        if (!(property.type & MV_FLAG)) {
            // PT_FLOAT and PT_ERROR values take 4 bytes and everything else 8; bytes of any other
            // length drop the property without error.
            const qsizetype size = single == PT_FLOAT || single == PT_ERROR ? 4 : 8;
            if (property.bytes.size() != size)
                return true;
            PutU32(stream, tag);
            PutU32(stream, kPropertyReadableWritable);
            stream.append(property.bytes);
            // Pads the value to the 8-byte slot: a 4-byte float gets 4 zero bytes after it.
            stream.append(int(8 - size), '\0');
            return true;
        }
        std::vector<QByteArray> values;
        // Bytes that do not split into values drop the property, not the message.
        if (!mapi::SplitMultiValue(property.type, property.bytes, &values))
            return true;
        QByteArray head;
        if (single == PT_STRING8 || single == PT_UNICODE || single == PT_BINARY) {
            // Each value's stream ends in its terminator, two zero bytes for Unicode, one for
            // 8-bit strings and none for binaries, added only when absent. The length stream has 4
            // bytes per string and 8 per binary.
            const QByteArray terminator(single == PT_UNICODE ? 2 : single == PT_STRING8 ? 1 : 0, '\0');
            for (size_t k = 0; k < values.size(); ++k) {
                QByteArray value = values[k];
                if (!terminator.isEmpty() && !value.endsWith(terminator))
                    value.append(terminator);
                PutU32(head, uint32_t(value.size()));
                if (single == PT_BINARY)
                    PutU32(head, 0);
                if (!WriteStream(storage, valueName + u'-' + Hex(uint32_t(k), 8), value))
                    return Fail(QStringLiteral("cannot write a property"));
            }
        } else {
            // Fixed-size multi-values keep their packed bytes as the one value stream.
            head = property.bytes;
        }
        PutU32(stream, tag);
        PutU32(stream, kPropertyReadableWritable);
        // The entry's size field is the size of the length or value stream written just below.
        PutU32(stream, uint32_t(head.size()));
        PutU32(stream, 0);
        if (!WriteStream(storage, valueName, head))
            return Fail(QStringLiteral("cannot write a property"));
        return true;
    }

    // The property stream and one stream per variable-length value. An
    // embedded message adds the PR_ATTACH_DATA_OBJ entry its storage stands for.
    bool WriteProperties(GsfOutfile* storage, const mapi::PropertyBag& props, QByteArray stream,
                         const mapi::Message* embedded)
    {
        for (const Property& property : props.Properties()) {
            // Named properties take their id from the shared map, others their own.
            const uint16_t id = property.Named() ? m_names.IdOf(*property.name) : property.id;
            if (id == 0)
                continue;  // a name the map had no room for
            if (embedded && id == PR_ATTACH_DATA)
                continue;
            // Tag is id in the high half and type in the low: id 0x0037, type 0x001F gives
            // 0x0037001F and value stream "__substg1.0_0037001F".
            const uint32_t tag = (uint32_t(id) << 16) | property.type;
            const QString valueName = QStringLiteral("__substg1.0_") + Hex(tag, 8);
            // Types in stored form get their whole entry from WriteStoredForm; for the rest the
            // tag and flags are appended here and completed below.
            if (mapi::StoredForm(property.type)) {
                if (!WriteStoredForm(storage, property, tag, valueName, stream))
                    return false;
                continue;
            }
            PutU32(stream, tag);
            PutU32(stream, kPropertyReadableWritable);
            switch (property.type) {
            case PT_SHORT:
            case PT_LONG:
            case PT_BOOLEAN:
            case PT_LONGLONG:
            case PT_SYSTIME: {
                // Every integer takes an 8-byte slot masked to its width: a PT_SHORT of -1 is
                // written as 0xFFFF and six zero bytes, not sign-extended. A boolean becomes
                // exactly 0 or 1.
                uint64_t value = uint64_t(property.integer);
                if (property.type == PT_SHORT)
                    value &= 0xFFFF;
                else if (property.type == PT_LONG)
                    value &= 0xFFFFFFFFu;
                else if (property.type == PT_BOOLEAN)
                    value = value != 0 ? 1 : 0;
                PutU64(stream, value);
                break;
            }
            case PT_UNICODE: {
                const QByteArray bytes = Utf16Le(property.text);
                // "Hi" is a 4-byte stream with a size field of 6.
                PutU32(stream, uint32_t(bytes.size() + 2));  // the terminator the stream leaves out
                PutU32(stream, 0);
                if (!WriteStream(storage, valueName, bytes))
                    return Fail(QStringLiteral("cannot write a property"));
                break;
            }
            case PT_STRING8:
                // The size counts a terminator that the stream leaves out, as for Unicode.
                PutU32(stream, uint32_t(property.bytes.size() + 1));
                PutU32(stream, 0);
                if (!WriteStream(storage, valueName, property.bytes))
                    return Fail(QStringLiteral("cannot write a property"));
                break;
            case PT_BINARY:
            case PT_CLSID:
                PutU32(stream, uint32_t(property.bytes.size()));
                PutU32(stream, 0);
                if (!WriteStream(storage, valueName, property.bytes))
                    return Fail(QStringLiteral("cannot write an attachment's data"));
                break;
            // Values come from property.values; each one gets stream "-k" after the value name,
            // and the length stream has 8 bytes per value.
            case PT_MV_BINARY: {
                QByteArray lengths;
                for (size_t k = 0; k < property.values.size(); ++k) {
                    PutU32(lengths, uint32_t(property.values[k].size()));
                    PutU32(lengths, 0);
                    if (!WriteStream(storage, valueName + u'-' + Hex(uint32_t(k), 8), property.values[k]))
                        return Fail(QStringLiteral("cannot write a property"));
                }
                PutU32(stream, uint32_t(lengths.size()));
                PutU32(stream, 0);
                if (!WriteStream(storage, valueName, lengths))
                    return Fail(QStringLiteral("cannot write a property"));
                break;
            }
            default:
                // Takes back the tag and flags appended above, so the property leaves no entry.
                stream.chop(8);  // a type the format's writer does not know is left out
                break;
            }
        }
        if (embedded) {
            // The object entry comes after all other entries, with 0xFFFFFFFF as its size.
            PutU32(stream, (uint32_t(PR_ATTACH_DATA) << 16) | PT_OBJECT);
            PutU32(stream, kPropertyReadableWritable);
            PutU32(stream, 0xFFFFFFFFu);
            PutU32(stream, 0);
        }
        // The property stream is written after all value streams of the object.
        if (!WriteStream(storage, QStringLiteral("__properties_version1.0"), stream))
            return Fail(QStringLiteral("cannot write the property stream"));
        return true;
    }

    // Borrowed: the map and the error string must outlive the writer.
    const NameMap& m_names;
    QString* m_error;
};

// gsf_init runs once per process, even when several threads write at once.
void EnsureGsf()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

}  // namespace

namespace {

// The k of "N(k).msg" at which the writer gives up looking for a free name;
// the program sizes its records for names up to it.
constexpr int kMaxNameNumber = 99999;

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes the compound file of the message into the open stream. False with
// the reason and, where a system call failed, its errno.
bool WriteCompoundFile(const mapi::Message& message, FILE* file, const QString& name, QString* error, int* systemError)
{
    // The encoded name only names the output inside the library; bytes go through the FILE, which
    // the output closes on its own close.
    const QByteArray nativeName = QFile::encodeName(name);
    GsfOutput* sink = gsf_output_stdio_new_FILE(nativeName.constData(), file, TRUE);
    if (!sink) {
        *error = QStringLiteral("cannot write ") + name;
        return false;
    }
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    bool ok = root != nullptr;
    if (ok) {
        // Order: root class id, name collection, the object tree, then the name storage, and
        // closing the root writes the compound structure out to the sink.
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), kMessageClassId);
        NameMap names;
        names.Collect(message, 0);
        ok = ObjectWriter(names, error).WriteMessage(root, message, false, 0);
        if (ok) {
            GsfOutfile* nameStorage = NewStorage(root, QStringLiteral("__nameid_version1.0"));
            ok = nameStorage != nullptr;
            if (ok) {
                names.Write(nameStorage, error);
                // A failed map write shows only as a non-empty error, so the error is checked
                // along with the close.
                ok = CloseStorage(nameStorage) && error->isEmpty();
            }
        }
        ok = gsf_output_close(GSF_OUTPUT(root)) && ok;
        g_object_unref(root);
    }
    // Closed here only when closing the root did not already close it.
    if (!gsf_output_is_closed(sink))
        ok = gsf_output_close(sink) && ok;
    // The library keeps a failed write of its file as the output's error and
    // may still call the close a success: the error is what counts.
    if (const GError* failure = gsf_output_error(sink)) {
        ok = false;
        // A positive error code is taken as the errno that SystemText later turns into text.
        if (failure->code > 0)
            *systemError = failure->code;
    }
    g_object_unref(sink);
    // Data the library wrote may still sit in the FILE buffer; it must reach the file before the
    // file is named.
    if (ok && std::fflush(file) != 0) {
        ok = false;
        *systemError = errno;
    } else if (ok && std::ferror(file)) {
        // A write failed earlier and the flush had nothing left to say:
        // errno no longer tells why.
        ok = false;
        *systemError = EIO;
    }
    // A generic reason only when no writer gave one, with the system text when an errno is known.
    if (!ok && error->isEmpty()) {
        *error = QStringLiteral("cannot write ") + name;
        if (*systemError != 0)
            *error += QStringLiteral(": ") + SystemText(*systemError);
    }
    return ok;
}

}  // namespace

// Outputs are reset first, so a success leaves error empty and systemError 0.
bool WriteMsgFile(const mapi::Message& message, const QString& path, QString* written, QString* error, int* systemError)
{
    EnsureGsf();
    error->clear();
    *systemError = 0;
    // With no slash, lastIndexOf gives -1: folder is empty and fileName is the whole path.
    // "/tmp/a.msg" gives "/tmp/" and "a.msg".
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString fileName = path.mid(slash + 1);
    QString stem, extension;
    SplitFileName(fileName, &stem, &extension);

    // The new file is made in the destination folder under its private name.
    PrivateNewFile temporary;
    if (!temporary.Create(folder, fileName, systemError)) {
        *error = QStringLiteral("cannot create a file in ") + folder + QStringLiteral(": ") + SystemText(*systemError);
        return false;
    }
    // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; on failure it is
    // closed here.
    FILE* file = ::fdopen(temporary.fd, "w+b");
    if (!file) {
        *systemError = errno;
        ::close(temporary.fd);
        temporary.Discard();
        *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + SystemText(*systemError);
        return false;
    }
    bool ok = WriteCompoundFile(message, file, path, error, systemError);
    // The whole file takes the first free name of "N.msg", "N(1).msg", ...:
    // a name taken meanwhile by anyone else is passed over, never replaced.
    if (ok) {
        QString candidate;
        ok = temporary.PublishAtFreeName(folder, stem, extension, kMaxNameNumber, &candidate);
        // errno is taken at once, before any later call can change it.
        const int published = errno;
        if (ok) {
            *written = candidate;
        } else if (published == EEXIST) {
            *error = QStringLiteral("no free name for ") + path;
        } else {
            *systemError = published;
            *error =
                QStringLiteral("cannot name the file ") + candidate + QStringLiteral(": ") + SystemText(*systemError);
        }
    }
    // fclose runs on every path. A failure after naming only counts while nothing else failed, and
    // *written names the file then.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        *systemError = errno;
        *error = QStringLiteral("cannot write ") + *written + QStringLiteral(": ") + SystemText(*systemError);
        // Only while the name is still this file's: one put there since stays.
        temporary.Withdraw(*written);
    }
    // On any failure the file is discarded, so nothing is left behind.
    if (!ok)
        temporary.Discard();
    return ok;
}
