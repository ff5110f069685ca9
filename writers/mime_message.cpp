#include "mime_message.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArrayMatcher>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <gmime/gmime.h>

#include "platform/new_file.h"
#include "platform/scratch_block.h"

namespace {

// Walks over parsed documents stop here; the parser has its own nesting limit,
// this one guards the trees we build.
constexpr int kMaxWalkDepth = 64;

thread_local int* t_warningCounter = nullptr;

void CountWarning(gint64, GMimeParserWarning, const gchar*, gpointer)
{
    if (t_warningCounter)
        ++*t_warningCounter;
}

void EnsureInit()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// One options object for the process: parsed objects may keep a pointer to it.
GMimeParserOptions* ParserOptions()
{
    EnsureInit();
    static GMimeParserOptions* options = [] {
        GMimeParserOptions* o = g_mime_parser_options_new();
        static const char* fallback[] = {"utf-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        g_mime_parser_options_set_warning_callback(o, CountWarning, nullptr);
        return o;
    }();
    return options;
}

// The local zone, read once for each value of TZ. Qt's local-time calls
// (through tzset) and GLib's g_time_zone_new_local look at the zone file again
// for every date while TZ is unset: a handful of system calls a message, for a
// zone that does not change during a save.
class LocalZone {
public:
    // Brings the C library's zone up to date with TZ, so that localtime_r
    // converts under it, and returns GLib's zone for the same TZ (a new
    // reference, for the caller to release).
    static GTimeZone* Current()
    {
        LocalZone& zone = Instance();
        const std::lock_guard<std::mutex> lock(zone.m_mutex);
        zone.SyncLocked();
        return g_time_zone_ref(zone.m_zone);
    }
    // The same for the C library's zone alone.
    static void Sync()
    {
        LocalZone& zone = Instance();
        const std::lock_guard<std::mutex> lock(zone.m_mutex);
        zone.SyncLocked();
    }

private:
    static LocalZone& Instance()
    {
        static LocalZone zone;
        return zone;
    }
    void SyncLocked()
    {
        const char* tz = std::getenv("TZ");
        const std::optional<std::string> now = tz ? std::optional<std::string>(tz) : std::nullopt;
        if (m_zone && now == m_tz)
            return;
        ::tzset();
        if (m_zone)
            g_time_zone_unref(m_zone);
        m_zone = g_time_zone_new_local();
        m_tz = now;
    }

    std::mutex m_mutex;
    GTimeZone* m_zone = nullptr;
    std::optional<std::string> m_tz;
};

GMimeFormatOptions* FormatOptions()
{
    EnsureInit();
    static GMimeFormatOptions* options = [] {
        GMimeFormatOptions* o = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(o, GMIME_NEWLINE_FORMAT_DOS);
        return o;
    }();
    return options;
}

GMimeMessage* ParseStream(GMimeStream* stream, int* warnings)
{
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    int count = 0;
    t_warningCounter = &count;
    GMimeMessage* message = g_mime_parser_construct_message(parser, ParserOptions());
    t_warningCounter = nullptr;
    g_object_unref(parser);
    *warnings = count;
    return message;
}

// The parser checks every line that starts with "--" against every boundary
// open around it, so a document of a few hundred thousand nested multiparts
// would cost seconds on each reading; a bound on the nesting keeps that check
// short (MimeMessage::kMaxNesting).

// A piece of the document replaced before the parser reads it.
struct DocumentEdit {
    qint64 at = 0;
    qint64 removed = 0;
    QByteArray inserted;
};

bool StartsWithNoCase(const char* text, qint64 length, const char* prefix)
{
    const qint64 n = qint64(std::strlen(prefix));
    return length >= n && g_ascii_strncasecmp(text, prefix, size_t(n)) == 0;
}

// Case-insensitive occurrences of "multipart", counting stops past limit.
int CountMultipart(const char* data, qint64 size, int limit)
{
    int count = 0;
    for (qint64 i = 0; i + 9 <= size && count <= limit; ++i) {
        if ((data[i] | 0x20) == 'm' && g_ascii_strncasecmp(data + i, "multipart", 9) == 0)
            ++count;
    }
    return count;
}

// The edits that read every multipart nested deeper than the bound as a leaf:
// the word "multipart" in its Content-Type becomes "application". The walk
// follows the parser's own rules for header blocks, boundaries and embedded
// messages, and recognises a boundary line only where the parser does, so it
// never sees a part end that the parser does not; any Content-Type naming a
// multipart that it does not keep (one in a part's content, one of several in
// a block) is changed too. So the parser never opens a multipart that this
// walk did not count.
class NestingBound {
public:
    NestingBound(const char* data, qint64 size, int maxNesting) : m_data(data), m_size(size), m_maxNesting(maxNesting)
    {}

    std::vector<DocumentEdit> Edits()
    {
        qint64 pos = 0;
        while (pos < m_size) {
            const char* nl = static_cast<const char*>(std::memchr(m_data + pos, '\n', size_t(m_size - pos)));
            const qint64 next = nl ? (nl - m_data) + 1 : m_size;
            qint64 length = (nl ? (nl - m_data) : m_size) - pos;
            if (length > 0 && m_data[pos + length - 1] == '\r')
                --length;
            if (m_headers)
                HeaderLine(pos, length, next);
            else
                BodyLine(pos, length, next);
            pos = next;
        }
        if (m_headers)
            EndHeaders();
        return std::move(m_edits);
    }

private:
    struct Field {
        qint64 start = 0;
        qint64 end = 0;
        bool contentType = false;
    };
    struct Open {
        QByteArray marker;  // "--" and the boundary
        bool digest = false;
    };

    void HeaderLine(qint64 pos, qint64 length, qint64 next)
    {
        if (length == 0) {
            EndHeaders();
            return;
        }
        const char first = m_data[pos];
        if ((first == ' ' || first == '\t') && !m_fields.empty()) {
            m_fields.back().end = next;
            return;
        }
        m_fields.push_back({pos, next, IsContentTypeLine(pos, length)});
    }

    bool IsContentTypeLine(qint64 pos, qint64 length) const
    {
        if (!StartsWithNoCase(m_data + pos, length, "content-type"))
            return false;
        qint64 i = pos + 12;
        while (i < pos + length && (m_data[i] == ' ' || m_data[i] == '\t'))
            ++i;
        return i < pos + length && m_data[i] == ':';
    }

    void EndHeaders()
    {
        m_headers = false;
        const Field* contentType = nullptr;
        int contentTypes = 0;
        for (const Field& field : m_fields) {
            if (field.contentType) {
                contentType = &field;
                ++contentTypes;
            }
        }
        bool multipart = false;
        bool message = contentTypes == 0 && m_defaultMessage;
        QByteArray boundary;
        bool digest = false;
        if (contentTypes == 1 && int(m_open.size()) >= m_maxNesting) {
            // Too deep to be kept anyway; whether an embedded message
            // follows only decides where its header block is looked for.
            static const QByteArrayMatcher messageType("message/");
            const QByteArray field =
                QByteArray::fromRawData(m_data + contentType->start, qsizetype(contentType->end - contentType->start))
                    .toLower();
            message = messageType.indexIn(field) >= 0;
        } else if (contentTypes == 1) {
            QByteArray value(m_data + contentType->start, qsizetype(contentType->end - contentType->start));
            value = value.mid(value.indexOf(':') + 1).replace('\r', "").replace('\n', "");
            GMimeContentType* type = g_mime_content_type_parse(ParserOptions(), value.constData());
            if (type) {
                const char* media = g_mime_content_type_get_media_type(type);
                const char* sub = g_mime_content_type_get_media_subtype(type);
                const char* param = g_mime_content_type_get_parameter(type, "boundary");
                if (media && g_ascii_strcasecmp(media, "multipart") == 0 && param) {
                    multipart = true;
                    boundary = QByteArray("--") + param;
                    digest = sub && g_ascii_strcasecmp(sub, "digest") == 0;
                }
                message = media && g_ascii_strcasecmp(media, "message") == 0 && sub &&
                          (g_ascii_strcasecmp(sub, "rfc822") == 0 || g_ascii_strcasecmp(sub, "news") == 0 ||
                           g_ascii_strcasecmp(sub, "global") == 0);
                g_object_unref(type);
            }
        }
        const bool keep = multipart && int(m_open.size()) < m_maxNesting;
        for (const Field& field : m_fields) {
            if (field.contentType && !keep)
                Neutralise(field.start, field.end);
        }
        m_fields.clear();
        m_defaultMessage = false;
        if (keep) {
            m_open.push_back({boundary, digest});
        } else if (message) {
            m_headers = true;  // the embedded message's own header block follows
        }
    }

    void BodyLine(qint64 pos, qint64 length, qint64 next)
    {
        const char* line = m_data + pos;
        if (length >= 2 && line[0] == '-' && line[1] == '-') {
            for (size_t level = m_open.size(); level-- > 0;) {
                const QByteArray& marker = m_open[level].marker;
                if (length < marker.size() || std::memcmp(line, marker.constData(), size_t(marker.size())) != 0)
                    continue;
                qint64 rest = marker.size();
                const bool close = length >= rest + 2 && line[rest] == '-' && line[rest + 1] == '-' &&
                                   OnlyBlanks(line + rest + 2, length - rest - 2);
                if (close) {
                    m_open.resize(level);
                    return;
                }
                if (OnlyBlanks(line + rest, length - rest)) {
                    m_defaultMessage = m_open[level].digest;
                    m_open.resize(level + 1);
                    m_headers = true;
                    return;
                }
            }
        }
        // Content that reads like a Content-Type header: never one the
        // parser may take for a multipart of its own.
        if (IsContentTypeLine(pos, length) ||
            (m_contentTypeRuns && length > 0 && (line[0] == ' ' || line[0] == '\t'))) {
            m_contentTypeRuns = true;
            Neutralise(pos, next);
        } else {
            m_contentTypeRuns = false;
        }
    }

    static bool OnlyBlanks(const char* text, qint64 length)
    {
        for (qint64 i = 0; i < length; ++i) {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
                return false;
        }
        return true;
    }

    void Neutralise(qint64 start, qint64 end)
    {
        for (qint64 i = start; i + 9 <= end; ++i) {
            if (g_ascii_strncasecmp(m_data + i, "multipart", 9) == 0) {
                m_edits.push_back({i, 9, QByteArrayLiteral("application")});
                i += 8;
            }
        }
    }

    const char* m_data;
    qint64 m_size;
    int m_maxNesting;
    bool m_headers = true;
    bool m_defaultMessage = false;
    bool m_contentTypeRuns = false;
    std::vector<Field> m_fields;
    std::vector<Open> m_open;
    std::vector<DocumentEdit> m_edits;
};

// The stream the parser reads: base, which holds data, with the edits that
// bound the nesting applied. A document with few multiparts cannot nest
// deeply (the usual case, found by a count) and is read as it is; otherwise
// the stretch from the first edit to the last is copied edited, and the rest
// is read from base. Takes base's reference.
GMimeStream* BoundedStream(GMimeStream* base, const char* data, qint64 size, int maxNesting)
{
    if (CountMultipart(data, size, maxNesting) <= maxNesting)
        return base;
    const std::vector<DocumentEdit> edits = NestingBound(data, size, maxNesting).Edits();
    if (edits.empty())
        return base;
    const qint64 first = edits.front().at;
    const qint64 last = edits.back().at + edits.back().removed;
    // Built where the stream keeps it, so it is not copied again.
    GByteArray* middle = g_byte_array_sized_new(guint(last - first + qint64(edits.size()) * 2));
    qint64 at = first;
    for (const DocumentEdit& edit : edits) {
        g_byte_array_append(middle, reinterpret_cast<const guint8*>(data + at), guint(edit.at - at));
        g_byte_array_append(middle, reinterpret_cast<const guint8*>(edit.inserted.constData()),
                            guint(edit.inserted.size()));
        at = edit.at + edit.removed;
    }
    GMimeStream* cat = g_mime_stream_cat_new();
    const auto add = [cat](GMimeStream* piece) {
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat), piece);
        g_object_unref(piece);
    };
    if (first > 0)
        add(g_mime_stream_substream(base, 0, first));
    add(g_mime_stream_mem_new_with_byte_array(middle));
    if (last < size)
        add(g_mime_stream_substream(base, last, size));
    g_object_unref(base);
    return cat;
}

// A file stream that reads 64 KB at a time and serves the writer's and the
// parser's 4 KB requests from that: the plain file stream costs a seek and a
// read for each, hundreds for one attachment. Everything else (seeking,
// bounds, substreams, closing) is the file stream's own; the bytes held are
// those at buffered..buffered+held of the file, which nothing writes to while
// it is read.
struct BlockSource {
    GMimeStreamFs parent;
    char* buffer;
    gint64 buffered;
    size_t held;
};
struct BlockSourceClass {
    GMimeStreamFsClass parent_class;
};

constexpr size_t kBlockSourceBytes = ScratchBlock::kBytes;

G_DEFINE_TYPE(BlockSource, block_source, GMIME_TYPE_STREAM_FS)

ssize_t BlockSourceRead(GMimeStream* stream, char* bytes, size_t count)
{
    BlockSource* source = reinterpret_cast<BlockSource*>(stream);
    GMimeStreamFs* fs = &source->parent;
    if (fs->fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (stream->bound_end != -1) {
        if (stream->position >= stream->bound_end) {
            errno = EINVAL;
            return -1;
        }
        count = size_t(std::min<gint64>(stream->bound_end - stream->position, gint64(count)));
    }
    if (count == 0)
        return 0;
    if (stream->position < source->buffered || stream->position >= source->buffered + gint64(source->held)) {
        ssize_t n;
        do
            n = ::pread(fs->fd, source->buffer, kBlockSourceBytes, off_t(stream->position));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return -1;
        source->buffered = stream->position;
        source->held = size_t(n);
        if (n == 0) {
            fs->eos = TRUE;
            return 0;
        }
    }
    const size_t at = size_t(stream->position - source->buffered);
    const size_t n = std::min(count, source->held - at);
    std::memcpy(bytes, source->buffer + at, n);
    stream->position += gint64(n);
    return ssize_t(n);
}

void BlockSourceFinalize(GObject* object)
{
    ScratchBlock::Give(reinterpret_cast<BlockSource*>(object)->buffer);
    G_OBJECT_CLASS(block_source_parent_class)->finalize(object);
}

void block_source_class_init(BlockSourceClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = BlockSourceFinalize;
    klass->parent_class.parent_class.read = BlockSourceRead;
}

void block_source_init(BlockSource* source)
{
    source->buffer = ScratchBlock::Take();
    source->buffered = 0;
    source->held = 0;
}

GMimeStream* OpenReadStream(const QString& path)
{
    EnsureInit();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    BlockSource* source = static_cast<BlockSource*>(g_object_new(block_source_get_type(), nullptr));
    g_mime_stream_construct(GMIME_STREAM(source), 0, -1);
    source->parent.fd = fd;
    source->parent.owner = TRUE;
    source->parent.eos = FALSE;
    return GMIME_STREAM(source);
}

// The file as the parser reads it, its nesting bounded.
GMimeStream* OpenParseStream(const QString& path, int maxNesting)
{
    GMimeStream* stream = OpenReadStream(path);
    if (!stream)
        return nullptr;
    // The walk reads the file mapped, so no copy of it is held.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return stream;
    const qint64 size = file.size();
    const uchar* mapped = file.map(0, size);
    if (!mapped)
        return stream;
    stream = BoundedStream(stream, reinterpret_cast<const char*>(mapped), size, maxNesting);
    file.unmap(const_cast<uchar*>(mapped));
    return stream;
}

QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

bool IsAttachment(GMimeObject* object)
{
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    if (disposition && g_mime_content_disposition_is_attachment(disposition))
        return true;
    if (GMIME_IS_PART(object)) {
        const char* name = g_mime_part_get_filename(GMIME_PART(object));
        return name && *name;
    }
    return false;
}

QString AttachmentName(GMimeObject* object)
{
    const char* name = nullptr;
    if (GMIME_IS_PART(object)) {
        name = g_mime_part_get_filename(GMIME_PART(object));
    } else {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name)
            name = g_mime_object_get_content_type_parameter(object, "name");
    }
    return name ? QString::fromUtf8(name) : QString();
}

bool IsTextBody(GMimeObject* object, bool html)
{
    if (!GMIME_IS_PART(object) || IsAttachment(object))
        return false;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return type && g_mime_content_type_is_type(type, "text", html ? "html" : "plain");
}

// The body part of that kind, depth first, and the multipart holding it (null
// when the part is the message's root).
GMimeObject* FindBody(GMimeObject* object, bool html, GMimeMultipart** parent, int depth)
{
    if (!object || depth > kMaxWalkDepth)
        return nullptr;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            if (IsTextBody(child, html)) {
                *parent = multipart;
                return child;
            }
            if (GMimeObject* found = FindBody(child, html, parent, depth + 1))
                return found;
        }
        return nullptr;
    }
    if (depth == 0 && IsTextBody(object, html)) {
        *parent = nullptr;
        return object;
    }
    return nullptr;
}

void CollectAttachmentNames(GMimeObject* object, std::vector<QString>& names, int depth)
{
    if (!object || depth > kMaxWalkDepth)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            CollectAttachmentNames(g_mime_multipart_get_part(multipart, i), names, depth + 1);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object) || IsAttachment(object)) {
        const QString name = AttachmentName(object);
        if (!name.isEmpty())
            names.push_back(name);
    }
}

QByteArray DecodedContent(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return QByteArray();
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    QByteArray result(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(out);
    return result;
}

// Decodes the transfer encoding while reading, so no more than cap bytes are
// ever held.
QByteArray DecodedContentUpTo(GMimePart* part, qint64 cap, bool* truncated)
{
    *truncated = false;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!raw)
        return QByteArray();
    g_mime_stream_reset(raw);
    GMimeStream* filtered = g_mime_stream_filter_new(raw);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
        GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
        g_object_unref(decoder);
    }
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = g_mime_stream_read(filtered, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (out.size() + n > cap) {
            out.append(buffer, qsizetype(cap - out.size()));
            *truncated = true;
            break;
        }
        out.append(buffer, qsizetype(n));
    }
    g_object_unref(filtered);
    return out;
}

// "type/subtype" of a part, lower case; "" when it has no content type.
QString MediaType(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return QString();
    char* mime = g_mime_content_type_get_mime_type(type);
    QString text = QString::fromUtf8(mime).toLower();
    g_free(mime);
    return text;
}

void CollectLeaves(GMimeObject* object, int depth, int maxDepth, std::vector<GMimeObject*>& leaves)
{
    if (!object)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        if (depth >= maxDepth)
            return;
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            CollectLeaves(g_mime_multipart_get_part(multipart, i), depth + 1, maxDepth, leaves);
        return;
    }
    leaves.push_back(object);
}

QString DecodeCharset(const QByteArray& bytes, const char* charset)
{
    if (bytes.isEmpty())
        return QString();
    if (charset && *charset) {
        iconv_t cd = g_mime_iconv_open("UTF-8", g_mime_charset_iconv_name(charset));
        if (cd != reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr): iconv's failure value
            char* converted = g_mime_iconv_strndup(cd, bytes.constData(), size_t(bytes.size()));
            g_mime_iconv_close(cd);
            if (converted) {
                QString text = QString::fromUtf8(converted);
                g_free(converted);
                return text;
            }
        }
    }
    // No usable charset: the parser's fallbacks (UTF-8, then Windows-1252).
    char* decoded = g_mime_utils_decode_8bit(ParserOptions(), bytes.constData(), size_t(bytes.size()));
    QString text = QString::fromUtf8(decoded);
    g_free(decoded);
    return text;
}

QString PartText(GMimeObject* object)
{
    if (!object)
        return QString();
    const QByteArray bytes = DecodedContent(GMIME_PART(object));
    QString text = DecodeCharset(bytes, g_mime_object_get_content_type_parameter(object, "charset"));
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

void SetPartContent(GMimePart* part, const QByteArray& content, GMimeContentEncoding encoding)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(content.constData(), size_t(content.size()));
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, wrapper);
    g_mime_part_set_content_encoding(part, encoding);
    g_object_unref(wrapper);
    g_object_unref(stream);
}

GMimePart* NewUtf8TextPart(bool html, const QString& text)
{
    GMimePart* part = g_mime_part_new_with_type("text", html ? "html" : "plain");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
    SetPartContent(part, Utf8(text), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return part;
}

int IndexOfChild(GMimeMultipart* multipart, GMimeObject* child)
{
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
        if (g_mime_multipart_get_part(multipart, i) == child)
            return i;
    }
    return -1;
}

GMimeContentEncoding ToGMime(MimeEncoding encoding)
{
    return encoding == MimeEncoding::Base64 ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
}

GMimePart* NewLeaf(const QString& contentType)
{
    EnsureInit();
    const QByteArray type = Utf8(LeafContentType(contentType, QStringLiteral("application/octet-stream")));
    GMimeContentType* parsed = g_mime_content_type_parse(ParserOptions(), type.constData());
    GMimePart* part = g_mime_part_new();
    g_mime_object_set_content_type(GMIME_OBJECT(part), parsed);
    g_object_unref(parsed);
    return part;
}

bool IsToken(const QString& text)
{
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    return token.match(text).hasMatch();
}

}  // namespace

// ---------------------------------------------------------------- helpers

QString CleanHeaderValue(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inBreak = false;
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            inBreak = true;
            continue;
        }
        if (c.unicode() == 0)
            continue;
        if (inBreak) {
            // A folded line already starts with a blank; a bare break gets one.
            if (!out.isEmpty() && !out.back().isSpace() && !c.isSpace())
                out.append(QLatin1Char(' '));
            inBreak = false;
        }
        out.append(c);
    }
    return out;
}

QString LeafContentType(const QString& text, const QString& fallback)
{
    QString clean = CleanHeaderValue(text).trimmed();
    const qsizetype semicolon = clean.indexOf(QLatin1Char(';'));
    const QString mediaType = (semicolon < 0 ? clean : clean.left(semicolon)).trimmed();
    const qsizetype slash = mediaType.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return fallback;
    const QString type = mediaType.left(slash).trimmed();
    const QString subtype = mediaType.mid(slash + 1).trimmed();
    if (!IsToken(type) || !IsToken(subtype))
        return fallback;
    if (type.compare(QLatin1String("multipart"), Qt::CaseInsensitive) == 0 ||
        type.compare(QLatin1String("message"), Qt::CaseInsensitive) == 0)
        return fallback;
    // Parameters are kept only when they parse; a broken one would make the
    // whole header unreadable to some readers.
    if (semicolon >= 0) {
        EnsureInit();
        int warnings = 0;
        t_warningCounter = &warnings;
        GMimeContentType* parsed = g_mime_content_type_parse(ParserOptions(), Utf8(clean).constData());
        t_warningCounter = nullptr;
        const bool same =
            parsed &&
            QString::fromUtf8(g_mime_content_type_get_media_type(parsed)).compare(type, Qt::CaseInsensitive) == 0;
        if (parsed)
            g_object_unref(parsed);
        if (!same || warnings > 0)
            return type + QLatin1Char('/') + subtype;
    }
    return clean;
}

namespace {
// One whole content through the encoder the document writer's filter uses.
QByteArray Encode(const QByteArray& content, GMimeContentEncoding encoding)
{
    EnsureInit();
    GMimeEncoding state;
    g_mime_encoding_init_encode(&state, encoding);
    QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(content.size()))), Qt::Uninitialized);
    const size_t n = g_mime_encoding_flush(&state, content.constData(), size_t(content.size()), out.data());
    out.truncate(qsizetype(n));
    return out;
}
}  // namespace

QByteArray EncodeQuotedPrintable(const QByteArray& content)
{
    return Encode(content, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
}

QByteArray EncodeBase64(const QByteArray& content)
{
    return Encode(content, GMIME_CONTENT_ENCODING_BASE64);
}

QByteArray NewBoundary()
{
    // Seeded once from the system; boundaries need to be unpredictable
    // enough never to meet the content, not secret.
    static thread_local QRandomGenerator generator = QRandomGenerator::securelySeeded();
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Six random bits a character: two 64-bit draws give the 20 characters.
    QByteArray boundary(22, Qt::Uninitialized);
    char* out = boundary.data();
    out[0] = '=';
    out[1] = '-';
    quint64 bits = 0;
    for (int i = 0; i < 20; ++i, bits >>= 6) {
        if (i % 10 == 0)
            bits = generator.generate64();
        out[2 + i] = alphabet[bits & 63];
    }
    return boundary;
}

// ---------------------------------------------------------------- MimeEntity

MimeEntity::~MimeEntity()
{
    if (m_object)
        g_object_unref(m_object);
}

MimeEntity::MimeEntity(const MimeEntity& other) : m_object(other.m_object)
{
    if (m_object)
        g_object_ref(m_object);
}

MimeEntity& MimeEntity::operator=(const MimeEntity& other)
{
    if (this != &other) {
        if (other.m_object)
            g_object_ref(other.m_object);
        if (m_object)
            g_object_unref(m_object);
        m_object = other.m_object;
    }
    return *this;
}

MimeEntity MimeEntity::Multipart(const QString& subtype)
{
    EnsureInit();
    // The boundary is set now, in the form the writer would make up at write
    // time, without it reading the system's random source for each one:
    // g_mime_multipart_new_with_subtype would make up one first (opening the
    // random device) only to have it replaced.
    auto* multipart = static_cast<GMimeMultipart*>(g_object_new(GMIME_TYPE_MULTIPART, nullptr));
    GMimeContentType* type = g_mime_content_type_new("multipart", Utf8(subtype).constData());
    g_mime_object_set_content_type(GMIME_OBJECT(multipart), type);
    g_object_unref(type);
    g_mime_multipart_set_boundary(multipart, NewBoundary().constData());
    return MimeEntity(multipart);
}

MimeEntity MimeEntity::FileLeaf(const QString& contentType, const QString& path, MimeEncoding encoding)
{
    GMimeStream* stream = OpenReadStream(path);
    if (!stream)
        return MimeEntity();
    GMimePart* part = NewLeaf(contentType);
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, wrapper);
    g_mime_part_set_content_encoding(part, ToGMime(encoding));
    g_object_unref(wrapper);
    g_object_unref(stream);
    return MimeEntity(part);
}

MimeEntity MimeEntity::BytesLeaf(const QString& contentType, const QByteArray& content, MimeEncoding encoding)
{
    GMimePart* part = NewLeaf(contentType);
    SetPartContent(part, content, ToGMime(encoding));
    return MimeEntity(part);
}

MimeEntity MimeEntity::MessageFromFile(const QString& path)
{
    GMimeStream* stream = OpenParseStream(path, MimeMessage::kMaxNesting);
    if (!stream)
        return MimeEntity();
    int warnings = 0;
    GMimeMessage* message = ParseStream(stream, &warnings);
    g_object_unref(stream);
    if (!message)
        return MimeEntity();
    GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", message);
    g_object_unref(message);
    return MimeEntity(part);
}

void MimeEntity::SetContentTypeParameter(const QString& name, const QString& value)
{
    if (m_object)
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(m_object), Utf8(name).constData(),
                                                 Utf8(CleanHeaderValue(value)).constData());
}

void MimeEntity::SetFileName(const QString& name, bool inlinePart)
{
    if (!m_object)
        return;
    GMimeObject* object = GMIME_OBJECT(m_object);
    const QByteArray clean = Utf8(CleanHeaderValue(name));
    g_mime_object_set_disposition(object, inlinePart ? GMIME_DISPOSITION_INLINE : GMIME_DISPOSITION_ATTACHMENT);
    if (clean.isEmpty())
        return;
    if (GMIME_IS_PART(object)) {
        g_mime_part_set_filename(GMIME_PART(object), clean.constData());
    } else {
        g_mime_object_set_content_disposition_parameter(object, "filename", clean.constData());
    }
}

void MimeEntity::SetContentId(const QString& id)
{
    if (!m_object)
        return;
    QString clean = CleanHeaderValue(id).trimmed();
    if (clean.startsWith(QLatin1Char('<')) && clean.endsWith(QLatin1Char('>')))
        clean = clean.mid(1, clean.size() - 2).trimmed();
    // Brackets inside would end the id early; they never belong to one.
    clean.remove(QLatin1Char('<'));
    clean.remove(QLatin1Char('>'));
    if (!clean.isEmpty())
        g_mime_object_set_content_id(GMIME_OBJECT(m_object), Utf8(clean).constData());
}

bool MimeEntity::Append(const MimeEntity& child)
{
    if (!m_object || !child.m_object || !GMIME_IS_MULTIPART(m_object))
        return false;
    g_mime_multipart_add(GMIME_MULTIPART(m_object), GMIME_OBJECT(child.m_object));
    return true;
}

bool MimeEntity::Remove(const MimeEntity& child)
{
    if (!m_object || !child.m_object || !GMIME_IS_MULTIPART(m_object))
        return false;
    return g_mime_multipart_remove(GMIME_MULTIPART(m_object), GMIME_OBJECT(child.m_object));
}

// ---------------------------------------------------------------- MimeMessage

MimeMessage::MimeMessage()
{
    EnsureInit();
    m_message = g_mime_message_new(TRUE);
}

MimeMessage::~MimeMessage()
{
    if (m_message)
        g_object_unref(m_message);
}

std::unique_ptr<MimeMessage> MimeMessage::Parse(void* stream)
{
    int warnings = 0;
    GMimeMessage* message = ParseStream(GMIME_STREAM(stream), &warnings);
    g_object_unref(stream);
    if (!message)
        return nullptr;
    std::unique_ptr<MimeMessage> result(new MimeMessage());
    g_object_unref(result->m_message);
    result->m_message = message;
    result->m_warnings = warnings;
    return result;
}

std::unique_ptr<MimeMessage> MimeMessage::LoadFromFile(const QString& path, int maxNesting)
{
    GMimeStream* stream = OpenParseStream(path, maxNesting);
    return stream ? Parse(stream) : nullptr;
}

std::unique_ptr<MimeMessage> MimeMessage::LoadFromBytes(const QByteArray& bytes, int maxNesting)
{
    EnsureInit();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    return Parse(BoundedStream(stream, bytes.constData(), bytes.size(), maxNesting));
}

std::unique_ptr<MimeMessage> MimeMessage::FromHeaderText(const QString& headers)
{
    // A header line is a name of printable characters other than ':' followed
    // by ':'; leading lines that are not (Exchange writes a version line
    // first) make the parser give up on the whole text.
    static const QRegularExpression headerLine(QStringLiteral("^[!-9;-~]+:"));
    QString cleaned = headers;
    cleaned.remove(QChar(0));
    QStringList lines = cleaned.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && !headerLine.match(lines.front()).hasMatch())
        lines.removeFirst();
    if (lines.isEmpty())
        return nullptr;
    QString text = lines.join(QLatin1Char('\n'));
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    text += QStringLiteral("\r\n\r\n");
    return LoadFromBytes(text.toUtf8());
}

QString MimeMessage::Header(const QString& name) const
{
    const char* value = g_mime_object_get_header(GMIME_OBJECT(m_message), Utf8(name).constData());
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

// The subject header's value as it stands in the message.
static GMimeHeader* SubjectHeader(GMimeObject* message)
{
    GMimeHeaderList* headers = g_mime_object_get_header_list(message);
    return headers ? g_mime_header_list_get_header(headers, "Subject") : nullptr;
}

QString MimeMessage::Subject() const
{
    // GMime's decoded subject loses the blanks that end it, which belong to
    // the subject. Decoded here from the raw value instead: the line breaks
    // of folding go (the blank after each stays), and so do the blanks
    // before the text, as every reader does.
    GMimeHeader* header = SubjectHeader(GMIME_OBJECT(m_message));
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (!raw)
        return QString();
    QByteArray unfolded(raw);
    unfolded.replace('\r', QByteArray()).replace('\n', QByteArray());
    qsizetype start = 0;
    while (start < unfolded.size() && (unfolded[start] == ' ' || unfolded[start] == '\t'))
        ++start;
    char* decoded = g_mime_utils_header_decode_text(ParserOptions(), unfolded.constData() + start);
    QString subject = QString::fromUtf8(decoded);
    g_free(decoded);
    return subject;
}

void MimeMessage::SetSubject(const QString& text)
{
    const QString clean = CleanHeaderValue(text);
    g_mime_message_set_subject(GMIME_MESSAGE(m_message), Utf8(clean).constData(), "utf-8");
    // GMime drops the blanks that end the subject; they go back at the end of
    // the header's value, where an unstructured value may carry them.
    qsizetype end = clean.size();
    while (end > 0 && (clean[end - 1] == QLatin1Char(' ') || clean[end - 1] == QLatin1Char('\t')))
        --end;
    GMimeHeader* header = SubjectHeader(GMIME_OBJECT(m_message));
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (end == 0 || end == clean.size() || !raw)
        return;
    QByteArray value(raw);
    while (value.endsWith('\n') || value.endsWith('\r'))
        value.chop(1);
    value += clean.mid(end).toLatin1() + '\n';
    g_mime_header_set_raw_value(header, value.constData());
}

namespace {
// The domain of the addresses that stand in where an entry has no SMTP
// address: reserved (RFC 2606), so that no reader takes one for a real
// address, and read back by this layer as no address.
const QString kStandInDomain = QStringLiteral("invalid");
const QString kExchangePrefix = QStringLiteral("IMCEAEX-");
const QString kNoAddress = QStringLiteral("unknown");

// An X.500 (Exchange) address encapsulated as Exchange does it for SMTP
// ([MS-OXCMAIL] IMCEA): letters, digits, '-' and '=' stay, '/' becomes '_',
// every other byte '+' and its two hex digits.
QString EncapsulatedAddress(const QString& x500)
{
    QString local = kExchangePrefix;
    for (const char byte : x500.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if (g_ascii_isalnum(c) || c == '-' || c == '=')
            local += QLatin1Char(char(c));
        else if (c == '/')
            local += QLatin1Char('_');
        else
            local += QStringLiteral("+%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return local + QLatin1Char('@') + kStandInDomain;
}

// The X.500 address an encapsulated one holds; "" for any other address.
QString DecapsulatedAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (!address.startsWith(kExchangePrefix, Qt::CaseInsensitive) || at < 0)
        return QString();
    QByteArray x500;
    for (qsizetype i = kExchangePrefix.size(); i < at; ++i) {
        const QChar c = address[i];
        bool ok = false;
        const int byte = c == QLatin1Char('+') && i + 2 < at ? address.mid(i + 1, 2).toInt(&ok, 16) : -1;
        if (ok) {
            x500 += char(byte);
            i += 2;
        } else {
            x500 += c == QLatin1Char('_') ? '/' : char(c.unicode() & 0x7F);
        }
    }
    return QString::fromUtf8(x500);
}

bool IsStandInAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || address.mid(at + 1).compare(kStandInDomain, Qt::CaseInsensitive) != 0)
        return false;
    const QString local = address.left(at);
    return local.compare(kNoAddress, Qt::CaseInsensitive) == 0 ||
           local.startsWith(kExchangePrefix, Qt::CaseInsensitive);
}

// A mailbox as read from a document: an address that stood in for none is
// none (the name alone stays, or the X.500 address when there is no name).
MimeMailbox ReadMailbox(const QString& name, const QString& address)
{
    if (!IsStandInAddress(address))
        return {name, address};
    return {name.isEmpty() ? DecapsulatedAddress(address) : name, QString()};
}
}  // namespace

void MimeMessage::SetAddressHeader(int kind, const QString& text)
{
    static const GMimeAddressType types[] = {GMIME_ADDRESS_TYPE_FROM, GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC};
    static const char* const names[] = {"From", "To", "Cc"};
    GMimeMessage* message = GMIME_MESSAGE(m_message);
    const QString clean = CleanHeaderValue(text).trimmed();
    if (clean.isEmpty()) {
        g_mime_object_remove_header(GMIME_OBJECT(m_message), names[kind]);
        return;
    }
    // Each entry on its own: "name<addr>" or a bare address becomes a
    // mailbox. An entry without an SMTP address is a mailbox too (RFC 5322
    // wants one in From, and readers in To), of its name and an address that
    // stands in: its X.500 address encapsulated, or none at all.
    InternetAddressList* list = g_mime_message_get_addresses(message, types[kind]);
    internet_address_list_clear(list);
    const auto validAddress = [](const QString& a) {
        return !a.isEmpty() && a.contains(QLatin1Char('@')) && !a.contains(QLatin1Char(' ')) &&
               !a.contains(QLatin1Char('<')) && !a.contains(QLatin1Char('>'));
    };
    for (const QString& rawEntry : clean.split(QLatin1Char(';'))) {
        const QString entry = rawEntry.trimmed();
        if (entry.isEmpty())
            continue;
        QString name = entry;
        QString address;
        const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
        if (open >= 0 && entry.endsWith(QLatin1Char('>'))) {
            address = entry.mid(open + 1, entry.size() - open - 2).trimmed();
            name = entry.left(open).trimmed();
        } else if (validAddress(entry)) {
            address = entry;
            name.clear();
        }
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        if (!validAddress(address)) {
            if (name.isEmpty() && !address.startsWith(QLatin1Char('/')))
                name = address;
            address = address.startsWith(QLatin1Char('/')) ? EncapsulatedAddress(address)
                                                           : kNoAddress + QLatin1Char('@') + kStandInDomain;
        }
        InternetAddress* item = internet_address_mailbox_new(Utf8(name).constData(), Utf8(address).constData());
        internet_address_list_add(list, item);
        g_object_unref(item);
    }
}

void MimeMessage::SetDate(int64_t unixSeconds)
{
    // What g_date_time_new_from_unix_local gives, with the zone read once.
    GDateTime* utc = g_date_time_new_from_unix_utc(unixSeconds);
    if (!utc)
        return;
    GTimeZone* zone = LocalZone::Current();
    GDateTime* date = g_date_time_to_timezone(utc, zone);
    g_time_zone_unref(zone);
    g_date_time_unref(utc);
    if (!date)
        return;
    g_mime_message_set_date(GMIME_MESSAGE(m_message), date);
    g_date_time_unref(date);
}

void MimeMessage::SetHeader(const QString& name, const QString& value)
{
    const QByteArray field = Utf8(name);
    const QString clean = CleanHeaderValue(value).trimmed();
    if (clean.isEmpty()) {
        g_mime_object_remove_header(GMIME_OBJECT(m_message), field.constData());
        return;
    }
    g_mime_object_set_header(GMIME_OBJECT(m_message), field.constData(), Utf8(clean).constData(), "utf-8");
}

QByteArray LocalDateFieldValue(int64_t unixSeconds)
{
    LocalZone::Sync();
    static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (::localtime_r(&t, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 ||
        local.tm_mon > 11)
        return QByteArray();
    const long minutes = local.tm_gmtoff / 60;
    const long away = minutes < 0 ? -minutes : minutes;
    char text[80];
    const int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                                local.tm_sec, minutes < 0 ? '-' : '+', away / 60, away % 60);
    return n > 0 && size_t(n) < sizeof text ? QByteArray(text, n) : QByteArray();
}

void MimeMessage::SetRoot(const MimeEntity& root)
{
    if (root.m_object)
        g_mime_message_set_mime_part(GMIME_MESSAGE(m_message), GMIME_OBJECT(root.m_object));
}

QString MimeMessage::TextBody() const
{
    GMimeMultipart* parent = nullptr;
    return PartText(FindBody(g_mime_message_get_mime_part(GMIME_MESSAGE(m_message)), false, &parent, 0));
}

QString MimeMessage::HtmlBody() const
{
    GMimeMultipart* parent = nullptr;
    return PartText(FindBody(g_mime_message_get_mime_part(GMIME_MESSAGE(m_message)), true, &parent, 0));
}

void MimeMessage::SetTextBody(const QString& text)
{
    SetBody(false, text);
}
void MimeMessage::SetHtmlBody(const QString& html)
{
    SetBody(true, html);
}

void MimeMessage::SetBody(bool html, const QString& text)
{
    GMimeMessage* message = GMIME_MESSAGE(m_message);
    GMimeObject* root = g_mime_message_get_mime_part(message);
    GMimeMultipart* parent = nullptr;
    GMimeObject* existing = FindBody(root, html, &parent, 0);
    if (existing) {
        if (text.isEmpty() && parent) {
            g_mime_multipart_remove(parent, existing);
            return;
        }
        g_mime_object_set_content_type_parameter(existing, "charset", "utf-8");
        SetPartContent(GMIME_PART(existing), Utf8(text), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
        return;
    }
    if (text.isEmpty())
        return;
    GMimePart* part = NewUtf8TextPart(html, text);
    GMimeMultipart* otherParent = nullptr;
    GMimeObject* other = FindBody(root, !html, &otherParent, 0);
    if (other) {
        // The two kinds of one body are alternatives, plain text first.
        GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
        g_object_ref(other);
        if (otherParent) {
            const int index = IndexOfChild(otherParent, other);
            GMimeObject* replaced = g_mime_multipart_replace(otherParent, index, GMIME_OBJECT(alternative));
            if (replaced)
                g_object_unref(replaced);
        } else {
            g_mime_message_set_mime_part(message, GMIME_OBJECT(alternative));
        }
        g_mime_multipart_add(alternative, html ? other : GMIME_OBJECT(part));
        g_mime_multipart_add(alternative, html ? GMIME_OBJECT(part) : other);
        g_object_unref(other);
        g_object_unref(alternative);
    } else if (root && GMIME_IS_MULTIPART(root)) {
        g_mime_multipart_insert(GMIME_MULTIPART(root), 0, GMIME_OBJECT(part));
    } else if (root) {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_object_ref(root);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_mime_multipart_add(mixed, root);
        g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
        g_object_unref(root);
        g_object_unref(mixed);
    } else {
        g_mime_message_set_mime_part(message, GMIME_OBJECT(part));
    }
    g_object_unref(part);
}

std::vector<QString> MimeMessage::AttachmentNames() const
{
    std::vector<QString> names;
    CollectAttachmentNames(g_mime_message_get_mime_part(GMIME_MESSAGE(m_message)), names, 0);
    return names;
}

std::vector<MimeLeafInfo> MimeMessage::Leaves(int maxDepth) const
{
    std::vector<GMimeObject*> objects;
    CollectLeaves(g_mime_message_get_mime_part(GMIME_MESSAGE(m_message)), 0, std::min(maxDepth, kMaxWalkDepth),
                  objects);
    m_leaves.assign(objects.begin(), objects.end());
    std::vector<MimeLeafInfo> leaves;
    leaves.reserve(objects.size());
    for (GMimeObject* object : objects) {
        MimeLeafInfo info;
        info.mediaType = MediaType(object);
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        info.charset = charset ? QString::fromUtf8(charset).trimmed() : QString();
        const char* id = g_mime_object_get_content_id(object);
        info.contentId = id ? QString::fromUtf8(id) : QString();
        const char* location = g_mime_object_get_header(object, "Content-Location");
        info.contentLocation = location ? QString::fromUtf8(location).trimmed() : QString();
        info.fileName = AttachmentName(object);
        info.message = GMIME_IS_MESSAGE_PART(object);
        info.attachment = IsAttachment(object);
        leaves.push_back(std::move(info));
    }
    return leaves;
}

QByteArray MimeMessage::LeafContent(size_t index, qint64 cap, bool* truncated) const
{
    bool more = false;
    QByteArray content;
    if (index < m_leaves.size() && GMIME_IS_PART(m_leaves[index]))
        content = DecodedContentUpTo(GMIME_PART(m_leaves[index]), std::max<qint64>(cap, 0), &more);
    if (truncated)
        *truncated = more;
    return content;
}

namespace {

// A write-only stream over a descriptor, which it owns, that gathers what it
// is handed into 64 KB before each write: the writer hands over a few bytes
// at a time, and a document of many MB would otherwise cost a system call per
// few KB. Its flush never syncs: documents in the working folder are scratch.
// The first failure sticks, with the system's reason for it.
struct BlockSink {
    GMimeStream parent;
    int fd;
    int error;
    size_t held;
    char* buffer;
};
struct BlockSinkClass {
    GMimeStreamClass parent_class;
};

constexpr size_t kBlockSinkBytes = ScratchBlock::kBytes;

G_DEFINE_TYPE(BlockSink, block_sink, GMIME_TYPE_STREAM)

bool BlockSinkWriteOut(BlockSink* sink, const char* bytes, size_t count)
{
    while (count > 0 && sink->error == 0) {
        const ssize_t written = ::write(sink->fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes no byte would be tried forever: the disk is full.
            sink->error = written < 0 ? errno : ENOSPC;
            break;
        }
        bytes += written;
        count -= size_t(written);
    }
    if (sink->error != 0)
        errno = sink->error;
    return sink->error == 0;
}

int BlockSinkFlush(GMimeStream* stream)
{
    BlockSink* sink = reinterpret_cast<BlockSink*>(stream);
    const size_t held = sink->held;
    sink->held = 0;
    return BlockSinkWriteOut(sink, sink->buffer, held) ? 0 : -1;
}

ssize_t BlockSinkWrite(GMimeStream* stream, const char* bytes, size_t count)
{
    BlockSink* sink = reinterpret_cast<BlockSink*>(stream);
    if (sink->fd < 0 || sink->error != 0) {
        errno = sink->error != 0 ? sink->error : EBADF;
        return -1;
    }
    if (count > kBlockSinkBytes - sink->held) {
        if (BlockSinkFlush(stream) != 0)
            return -1;
        // What does not fit an empty buffer goes out as it is.
        if (count >= kBlockSinkBytes) {
            if (!BlockSinkWriteOut(sink, bytes, count))
                return -1;
            stream->position += gint64(count);
            return ssize_t(count);
        }
    }
    std::memcpy(sink->buffer + sink->held, bytes, count);
    sink->held += count;
    stream->position += gint64(count);
    return ssize_t(count);
}

int BlockSinkClose(GMimeStream* stream)
{
    BlockSink* sink = reinterpret_cast<BlockSink*>(stream);
    if (sink->fd < 0)
        return 0;
    bool ok = sink->error == 0 && BlockSinkFlush(stream) == 0;
    if (::close(sink->fd) != 0 && ok) {
        sink->error = errno;
        ok = false;
    }
    sink->fd = -1;
    if (!ok)
        errno = sink->error;
    return ok ? 0 : -1;
}

void BlockSinkFinalize(GObject* object)
{
    BlockSink* sink = reinterpret_cast<BlockSink*>(object);
    if (sink->fd >= 0)
        ::close(sink->fd);
    ScratchBlock::Give(sink->buffer);
    G_OBJECT_CLASS(block_sink_parent_class)->finalize(object);
}

void block_sink_class_init(BlockSinkClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = BlockSinkFinalize;
    klass->parent_class.write = BlockSinkWrite;
    klass->parent_class.flush = BlockSinkFlush;
    klass->parent_class.close = BlockSinkClose;
}

void block_sink_init(BlockSink* sink)
{
    sink->fd = -1;
    sink->error = 0;
    sink->held = 0;
    sink->buffer = ScratchBlock::Take();
}

BlockSink* NewBlockSink(int fd)
{
    BlockSink* sink = static_cast<BlockSink*>(g_object_new(block_sink_get_type(), nullptr));
    g_mime_stream_construct(GMIME_STREAM(sink), 0, -1);
    sink->fd = fd;
    return sink;
}

// Writes the document and the trailer to fd, which it closes. A final output
// asks for syncAtClose, one fsync before its descriptor is closed.
bool WriteMessageToFd(GMimeObject* message, GMimeFormatOptions* options, int fd, const QByteArray& trailer,
                      bool syncAtClose)
{
    BlockSink* sink = NewBlockSink(fd);
    GMimeStream* stream = GMIME_STREAM(sink);
    // The system's reason for the first step that failed (a full disk) is
    // noted for the item being written.
    int error = 0;
    const auto step = [&error, sink](bool done) {
        if (!done && error == 0)
            error = sink->error != 0 ? sink->error : errno != 0 ? errno : EIO;
        return done;
    };
    errno = 0;
    bool ok = step(g_mime_object_write_to_stream(message, options, stream) >= 0);
    if (ok && !trailer.isEmpty())
        ok = step(g_mime_stream_write(stream, trailer.constData(), size_t(trailer.size())) == trailer.size());
    if (ok)
        ok = step(g_mime_stream_flush(stream) == 0);
    if (ok && syncAtClose)
        ok = step(::fsync(fd) == 0);
    if (!step(g_mime_stream_close(stream) == 0))
        ok = false;
    g_object_unref(sink);
    if (!ok)
        NoteNewFileWriteError(error);
    return ok;
}

}  // namespace

bool MimeMessage::WriteToFile(const QString& path, const QByteArray& trailer, bool syncAtClose) const
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        NoteNewFileWriteError(errno);
        return false;
    }
    bool ok = WriteMessageToFd(GMIME_OBJECT(m_message), FormatOptions(), fd, trailer, syncAtClose);
    if (ok) {
        ok = std::rename(temporary.constData(), target.constData()) == 0;
        if (!ok)
            NoteNewFileWriteError(errno);
    }
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

bool MimeMessage::WriteNewFile(const QString& path, bool syncAtClose) const
{
    const int fd = OpenNewFile(path);
    if (fd < 0)
        return false;
    const bool ok = WriteMessageToFd(GMIME_OBJECT(m_message), FormatOptions(), fd, QByteArray(), syncAtClose);
    if (!ok)
        RemoveNewFile(path);
    return ok;
}

QByteArray MimeMessage::ToBytes() const
{
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(m_message), FormatOptions(), stream);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    QByteArray result(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(stream);
    return result;
}

std::shared_ptr<const MimeMessage> MimeMessage::Wrap(void* message)
{
    std::shared_ptr<MimeMessage> result(new MimeMessage());
    g_object_unref(result->m_message);
    g_object_ref(message);
    result->m_message = message;
    return result;
}

std::vector<MimeMailbox> MimeMessage::Addresses(AddressHeader header) const
{
    GMimeMessage* message = GMIME_MESSAGE(m_message);
    InternetAddressList* list = nullptr;
    switch (header) {
    case AddressHeader::From:
        list = g_mime_message_get_from(message);
        break;
    case AddressHeader::Sender:
        list = g_mime_message_get_sender(message);
        break;
    case AddressHeader::ReplyTo:
        list = g_mime_message_get_reply_to(message);
        break;
    case AddressHeader::To:
        list = g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO);
        break;
    case AddressHeader::Cc:
        list = g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_CC);
        break;
    case AddressHeader::Bcc:
        list = g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_BCC);
        break;
    }
    std::vector<MimeMailbox> result;
    const auto collect = [&result](InternetAddressList* addresses, auto& self, int depth) -> void {
        if (!addresses || depth > 2)
            return;
        const int count = internet_address_list_length(addresses);
        for (int i = 0; i < count; ++i) {
            InternetAddress* address = internet_address_list_get_address(addresses, i);
            const char* name = internet_address_get_name(address);
            if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
                const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
                result.push_back(ReadMailbox(QString::fromUtf8(name), QString::fromUtf8(addr)));
                continue;
            }
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
            if (!members || internet_address_list_length(members) == 0) {
                if (name && *name)
                    result.push_back({QString::fromUtf8(name), QString()});
            } else {
                self(members, self, depth + 1);
            }
        }
    };
    collect(list, collect, 0);
    return result;
}

QDateTime MimeMessage::Date() const
{
    GDateTime* date = g_mime_message_get_date(GMIME_MESSAGE(m_message));
    if (!date)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
}

QString MimeMessage::HeaderBlock() const
{
    char* text = g_mime_object_get_headers(GMIME_OBJECT(m_message), FormatOptions());
    QString headers = QString::fromUtf8(text);
    g_free(text);
    return headers;
}

std::vector<MimeAttachment> MimeMessage::Attachments() const
{
    GMimeObject* root = g_mime_message_get_mime_part(GMIME_MESSAGE(m_message));
    GMimeMultipart* parent = nullptr;
    GMimeObject* text = FindBody(root, false, &parent, 0);
    GMimeObject* html = FindBody(root, true, &parent, 0);
    std::vector<GMimeObject*> leaves;
    CollectLeaves(root, 0, kMaxWalkDepth, leaves);
    std::vector<MimeAttachment> attachments;
    for (GMimeObject* object : leaves) {
        if (object == text || object == html)
            continue;
        MimeAttachment attachment;
        attachment.fileName = AttachmentName(object);
        attachment.contentType = MediaType(object);
        attachment.contentId = QString::fromUtf8(g_mime_object_get_content_id(object));
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
        attachment.inlinePart = disposition && !g_mime_content_disposition_is_attachment(disposition);
        if (GMIME_IS_MESSAGE_PART(object)) {
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
                attachment.message = Wrap(inner);
        } else if (GMIME_IS_PART(object)) {
            attachment.data = DecodedContent(GMIME_PART(object));
        }
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}
