/*
 * Test helpers for writer output: file read and write shortcuts, and a GMime-based view of a
 * composed message. ParsedDocument reads a file once, parses it into a GMimeMessage and keeps the
 * raw bytes for line-ending checks. It also counts every parser warning, so a test can require a
 * message that parses cleanly. The free functions take the GMime objects that root() and Child()
 * return and give back media types, parameters, file names and decoded content as Qt types.
 */
#pragma once
// Files and an independent look at composed documents: the tests parse with
// GMime directly, not through the layer under test.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include <gmime/gmime.h>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A file that cannot be opened is skipped silently; the test then fails later when it reads the
// file back.
inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Returns an empty array when the file cannot be opened, so a missing file looks the same as an
// empty one.
inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray Utf16Le(const QString& text)
{
    // Copies the string's UTF-16 code units exactly as they lie in memory, two bytes per unit,
    // with no byte-order mark.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A document parsed by GMime with every parser warning counted.
class ParsedDocument {
public:
    explicit ParsedDocument(const QString& path)
    {
        // The static local runs g_mime_init only once per process, however many documents are
        // parsed.
        static const bool initialised = [] {
            g_mime_init();
            return true;
        }();
        (void)initialised;
        // The raw bytes are kept so that crlfOnly() and bytes() can look at exactly what was
        // written.
        m_bytes = ReadBytes(path);
        GMimeParserOptions* options = g_mime_parser_options_new();
        // The callback gets &m_warnings as its user data and increments it. The object must
        // therefore stay where it is, which is why copying is deleted.
        g_mime_parser_options_set_warning_callback(
            options, [](gint64, GMimeParserWarning, const gchar*, gpointer count) { ++*static_cast<int*>(count); },
            &m_warnings);
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(m_bytes.constData(), size_t(m_bytes.size()));
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        m_message = g_mime_parser_construct_message(parser, options);
        g_object_unref(parser);
        g_object_unref(stream);
        // The options are freed only in the destructor, together with the message.
        m_options = options;
    }
    ~ParsedDocument()
    {
        if (m_message)
            g_object_unref(m_message);
        g_mime_parser_options_free(m_options);
    }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;

    bool ok() const { return m_message != nullptr; }
    int warnings() const { return m_warnings; }
    const QByteArray& bytes() const { return m_bytes; }
    GMimeMessage* message() const { return m_message; }
    // The message's top-level MIME part, which is the starting point for Child() and ChildCount().
    GMimeObject* root() const { return g_mime_message_get_mime_part(m_message); }

    QString header(const char* name) const
    {
        const char* v = g_mime_object_get_header(GMIME_OBJECT(m_message), name);
        return v ? QString::fromUtf8(v) : QString();
    }
    int headerCount(const char* name) const
    {
        GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(m_message));
        int count = 0;
        for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
            if (g_ascii_strcasecmp(g_mime_header_get_name(g_mime_header_list_get_header_at(list, i)), name) == 0)
                ++count;
        }
        return count;
    }
    // Every line ends with CR LF.
    bool crlfOnly() const
    {
        // A line feed at the start of the file, or one without a carriage return in front of it,
        // fails the check.
        for (qsizetype i = 0; i < m_bytes.size(); ++i) {
            if (m_bytes[i] == '\n' && (i == 0 || m_bytes[i - 1] != '\r'))
                return false;
        }
        return true;
    }

private:
    QByteArray m_bytes;
    int m_warnings = 0;
    // Freed in the destructor.
    GMimeParserOptions* m_options = nullptr;
    GMimeMessage* m_message = nullptr;
};

inline QString MediaType(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // GMime hands back a newly allocated string, which is freed after it has been copied.
    char* text = g_mime_content_type_get_mime_type(type);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

inline GMimeObject* Child(GMimeObject* multipart, int index)
{
    // Returns null when the object is missing, is not a multipart, or the index is past the last
    // part.
    if (!multipart || !GMIME_IS_MULTIPART(multipart) || index >= g_mime_multipart_get_count(GMIME_MULTIPART(multipart)))
        return nullptr;
    return g_mime_multipart_get_part(GMIME_MULTIPART(multipart), index);
}

inline int ChildCount(GMimeObject* multipart)
{
    // Returns -1 when the object is not a multipart, so a test can tell that case apart from an
    // empty multipart.
    return multipart && GMIME_IS_MULTIPART(multipart) ? g_mime_multipart_get_count(GMIME_MULTIPART(multipart)) : -1;
}

inline QByteArray DecodedContent(GMimeObject* part)
{
    // The data wrapper decodes the transfer encoding as it writes, so the result is the content
    // bytes and not the base64 or quoted-printable text.
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    QByteArray result(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(out);
    return result;
}

inline QString Param(GMimeObject* object, const char* name)
{
    // Returns an empty string when the content type has no such parameter.
    const char* v = g_mime_object_get_content_type_parameter(object, name);
    return v ? QString::fromUtf8(v) : QString();
}

inline QString FileName(GMimeObject* object)
{
    // The file name comes from Content-Disposition only; a name parameter on Content-Type is not
    // read.
    const char* v = g_mime_object_get_content_disposition_parameter(object, "filename");
    return v ? QString::fromUtf8(v) : QString();
}
