#include "app/preview_document.h"

#include "app/shown_text.h"
#include "platform/codepage.h"
#include "writers/mime_message.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

// Headers are looked for in this much of the file, and an HTML <meta> charset
// in this much of the body.
constexpr qsizetype kHeadBytes = 64 * 1024;
constexpr qsizetype kMetaScanBytes = 4096;

// The text of valid UTF-8 bytes, decoded once; a null string for anything
// else. Stateless: a sequence cut off at the end is an error too.
QString StrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

// Zero bytes at most odd offsets and few at even ones: UTF-16LE text of a
// Latin script, as the composer's mislabelled plain bodies hold it.
bool LooksLikeUtf16Le(const QByteArray& bytes)
{
    const qsizetype pairs = std::min<qsizetype>(bytes.size(), kMetaScanBytes) / 2;
    if (pairs == 0)
        return false;
    qsizetype oddZeros = 0;
    qsizetype evenZeros = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenZeros += bytes[2 * i] == 0;
        oddZeros += bytes[2 * i + 1] == 0;
    }
    return oddZeros * 2 > pairs && evenZeros * 4 < oddZeros;
}

QString Utf16Le(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    return decoder.decode(bytes);
}

// The text in the named charset; a null string when Qt knows no such charset.
QString DecodeNamed(const QByteArray& bytes, const QString& name)
{
    QStringDecoder decoder(name.toLatin1().constData());
    if (!decoder.isValid())
        return QString();
    QString text = decoder.decode(bytes);
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

QString CleanLabel(const QString& label)
{
    QString l = label.trimmed().toLower();
    if (l.size() >= 2 && (l.front() == QLatin1Char('"') || l.front() == QLatin1Char('\'')))
        l = l.mid(1, l.size() - 2).trimmed();
    return l;
}

QString MetaCharset(const QByteArray& bytes)
{
    static const QRegularExpression meta(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:\\-]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = meta.match(QString::fromLatin1(bytes.left(kMetaScanBytes)));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

QString DecodeLabelled(const QByteArray& bytes, const QString& label)
{
    if (label.isEmpty())
        return QString();
    const bool utf8OrAscii = label == QLatin1String("utf-8") || label == QLatin1String("utf8") ||
                             label == QLatin1String("us-ascii") || label == QLatin1String("ascii");
    if (utf8OrAscii)
        return StrictUtf8(bytes);
    return DecodeNamed(bytes, label);
}

QString CutAtNul(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

bool StartsWith(const QByteArray& bytes, const char* prefix, qsizetype length)
{
    return bytes.size() >= length && memcmp(bytes.constData(), prefix, size_t(length)) == 0;
}

QString MediaTypeOnly(const QString& type)
{
    const qsizetype semicolon = type.indexOf(QLatin1Char(';'));
    return (semicolon < 0 ? type : type.left(semicolon)).trimmed().toLower();
}

QString TypeByExtension(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("css"))
        return QStringLiteral("text/css");
    if (suffix == QLatin1String("svg"))
        return QStringLiteral("image/svg+xml");
    if (suffix == QLatin1String("png") || suffix == QLatin1String("gif") || suffix == QLatin1String("jpg") ||
        suffix == QLatin1String("jpeg") || suffix == QLatin1String("bmp") || suffix == QLatin1String("webp"))
        return QStringLiteral("image/") + (suffix == QLatin1String("jpg") ? QStringLiteral("jpeg") : suffix);
    return QString();
}

quint32 Le16(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8;
}

quint32 Be16(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) << 8 | quint32(quint8(b[at + 1]));
}

quint32 Le24(const QByteArray& b, qsizetype at)
{
    return Le16(b, at) | quint32(quint8(b[at + 2])) << 16;
}

quint32 Le32(const QByteArray& b, qsizetype at)
{
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

quint32 Be32(const QByteArray& b, qsizetype at)
{
    return Be16(b, at) << 16 | Be16(b, at + 2);
}

qint64 PngPixels(const QByteArray& b)
{
    if (b.size() < 24 || b.mid(12, 4) != "IHDR")
        return -1;
    return qint64(Be32(b, 16)) * Be32(b, 20);
}

// The first frame header (SOFn) gives the size; markers before it are skipped
// by their lengths.
qint64 JpegPixels(const QByteArray& b)
{
    qsizetype at = 2;
    while (at + 4 <= b.size()) {
        if (quint8(b[at]) != 0xFF)
            return -1;
        const quint8 marker = quint8(b[at + 1]);
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;  // no length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return -1;  // the scan, or the end, before any frame header
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return at + 9 <= b.size() ? qint64(Be16(b, at + 5)) * Be16(b, at + 7) : -1;
        at += 2 + Be16(b, at + 2);
    }
    return -1;
}

// The logical screen, grown to every image the file places on it (the
// engine draws each frame on a canvas that holds them all).
qint64 GifPixels(const QByteArray& b)
{
    if (b.size() < 13)
        return -1;
    quint32 width = Le16(b, 6);
    quint32 height = Le16(b, 8);
    qsizetype at = 13;
    if (quint8(b[10]) & 0x80)
        at += 3 * (qsizetype(2) << (quint8(b[10]) & 7));
    const auto skipSubBlocks = [&b](qsizetype from) {
        while (from < b.size() && b[from] != 0)
            from += 1 + quint8(b[from]);
        return from + 1;
    };
    while (at < b.size()) {
        const quint8 kind = quint8(b[at]);
        if (kind == 0x2C) {
            if (at + 10 > b.size())
                break;
            width = std::max(width, Le16(b, at + 1) + Le16(b, at + 5));
            height = std::max(height, Le16(b, at + 3) + Le16(b, at + 7));
            const quint8 flags = quint8(b[at + 9]);
            at += 10;
            if (flags & 0x80)
                at += 3 * (qsizetype(2) << (flags & 7));
            at = skipSubBlocks(at + 1);  // after the LZW code size
        } else if (kind == 0x21) {
            at = skipSubBlocks(at + 2);
        } else {
            break;  // the trailer, or bytes that are no block
        }
    }
    return qint64(width) * height;
}

qint64 BmpPixels(const QByteArray& b, qsizetype at = 0)
{
    if (at + 26 > b.size())
        return -1;
    const quint32 header = Le32(b, at + 14);
    if (header == 12)
        return qint64(Le16(b, at + 18)) * Le16(b, at + 20);
    const qint64 width = qint32(Le32(b, at + 18));
    const qint64 height = qint32(Le32(b, at + 22));
    return std::abs(width) * std::abs(height);
}

qint64 WebpPixels(const QByteArray& b)
{
    if (b.size() < 30)
        return -1;
    const QByteArray chunk = b.mid(12, 4);
    if (chunk == "VP8X")
        return (qint64(Le24(b, 24)) + 1) * (qint64(Le24(b, 27)) + 1);
    if (chunk == "VP8L") {
        const quint32 bits = Le32(b, 21);
        return (qint64(bits & 0x3FFF) + 1) * (qint64((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8 ")
        return qint64(Le16(b, 26) & 0x3FFF) * (Le16(b, 28) & 0x3FFF);
    return -1;
}

// Every image of the icon counts at the largest of its entry's size and its
// own header's (a PNG's, or a bitmap's without its file header, twice as
// high for its mask).
qint64 IcoPixels(const QByteArray& b)
{
    const qsizetype count = b.size() >= 6 ? Le16(b, 4) : 0;
    if (count == 0 || 6 + 16 * count > b.size())
        return -1;
    qint64 largest = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * i;
        qint64 pixels =
            qint64(quint8(b[entry]) ? quint8(b[entry]) : 256) * (quint8(b[entry + 1]) ? quint8(b[entry + 1]) : 256);
        const qsizetype data = Le32(b, entry + 12);
        if (data < 0 || data + 24 > b.size())
            return -1;
        const qint64 own =
            StartsWith(b.mid(data, 8), "\x89PNG\r\n\x1A\n", 8)
                ? PngPixels(b.mid(data, 24))
                : std::abs(qint64(qint32(Le32(b, data + 4)))) * std::abs(qint64(qint32(Le32(b, data + 8))));
        if (own < 0)
            return -1;
        pixels = std::max(pixels, own);
        largest = std::max(largest, pixels);
    }
    return largest;
}

// An SVG picture that names anything: another element (<use>, a pattern or
// gradient by href), a file, or an entity, any of which can multiply what it
// draws.
bool SvgNamesAnything(const QByteArray& content)
{
    // A drawing in a wide encoding (UTF-16, UTF-32), which the engine reads
    // too, has zero bytes between the letters of its names, where the search
    // below cannot see them: it is taken to name something.
    if (content.contains('\0'))
        return true;
    const QByteArray lower = content.toLower();
    for (const char* name : {"<use", "href", "<!entity"}) {
        if (lower.contains(name))
            return true;
    }
    return false;
}

}  // namespace

qint64 PicturePixels(const QByteArray& content)
{
    if (StartsWith(content, "\x89PNG\r\n\x1A\n", 8))
        return PngPixels(content);
    if (StartsWith(content, "\xFF\xD8\xFF", 3))
        return JpegPixels(content);
    if (StartsWith(content, "GIF87a", 6) || StartsWith(content, "GIF89a", 6))
        return GifPixels(content);
    if (StartsWith(content, "BM", 2))
        return BmpPixels(content);
    if (StartsWith(content, "RIFF", 4) && content.mid(8, 4) == "WEBP")
        return WebpPixels(content);
    if (StartsWith(content, "\0\0\1\0", 4))
        return IcoPixels(content);
    return -1;
}

QString DecodeBodyText(const QByteArray& bytes, const QString& charsetLabel, bool html)
{
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3))
        return CutAtNul(QString::fromUtf8(bytes.mid(3)));
    if (StartsWith(bytes, "\xFF\xFE", 2))
        return CutAtNul(Utf16Le(bytes.mid(2)));
    if (StartsWith(bytes, "\xFE\xFF", 2)) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return CutAtNul(decoder.decode(bytes.mid(2)));
    }
    if (LooksLikeUtf16Le(bytes))
        return CutAtNul(Utf16Le(bytes));
    QString text = DecodeLabelled(bytes, CleanLabel(charsetLabel));
    if (text.isNull() && html)
        text = DecodeLabelled(bytes, MetaCharset(bytes));
    if (text.isNull())
        text = StrictUtf8(bytes);
    if (text.isNull())
        text = DecodeCodePage(bytes, 1252);
    return CutAtNul(text);
}

bool LooksLikeMimeHeaders(const QByteArray& head, bool more)
{
    static const QRegularExpression headerLine(QStringLiteral("^[!-9;-~]+:"));
    static const QRegularExpression mimeField(QStringLiteral("^(mime-version|content-type)\\s*:"),
                                              QRegularExpression::CaseInsensitiveOption);
    QList<QByteArray> lines = head.split('\n');
    if (more && lines.size() > 1)
        lines.removeLast();  // cut off by the end of the window
    bool first = true;
    bool mime = false;
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.endsWith('\r') ? raw.left(raw.size() - 1) : raw;
        if (line.isEmpty())
            return mime;
        const QString text = QString::fromLatin1(line);
        if (text.front().isSpace() && !first)
            continue;  // a folded continuation line
        if (!headerLine.match(text).hasMatch())
            return false;
        mime = mime || mimeField.match(text).hasMatch();
        first = false;
    }
    // Header lines that go on beyond the window: a long block of transport
    // headers, whose MIME fields come later.
    return mime || (more && !first);
}

namespace {

QByteArray SignedMediaType(const QByteArray& content, const QString& labelledType)
{
    if (StartsWith(content, "\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (StartsWith(content, "\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (StartsWith(content, "GIF87a", 6) || StartsWith(content, "GIF89a", 6))
        return "image/gif";
    if (StartsWith(content, "BM", 2) && content.size() > 10 && content.mid(6, 4) == QByteArray(4, '\0'))
        return "image/bmp";  // with its reserved header fields, which are zero
    if (StartsWith(content, "RIFF", 4) && content.mid(8, 4) == "WEBP")
        return "image/webp";
    if (StartsWith(content, "\0\0\1\0", 4))
        return "image/x-icon";
    const QString type = MediaTypeOnly(labelledType);
    if (type.startsWith(QLatin1String("image/")) || type == QLatin1String("text/css"))
        return type.toLatin1();
    return QByteArray();
}

}  // namespace

QByteArray ServedMediaType(const QByteArray& content, const QString& labelledType)
{
    QByteArray type = SignedMediaType(content, labelledType);
    if (type == "image/svg+xml")
        return SvgNamesAnything(content) ? QByteArray() : type;
    if (type.startsWith("image/")) {
        const qint64 pixels = PicturePixels(content);
        if (pixels < 0 || pixels > kPreviewPicturePixels)
            return QByteArray();
    }
    return type;
}

// ------------------------------------------------------------ PreviewDocument

PreviewDocument::PreviewDocument() = default;
PreviewDocument::~PreviewDocument() = default;

std::shared_ptr<PreviewDocument> PreviewDocument::FromHtml(const QString& html)
{
    std::shared_ptr<PreviewDocument> doc(new PreviewDocument());
    doc->SetHtml(html);
    return doc;
}

void PreviewDocument::SetHtml(QString html)
{
    m_kind = Kind::Html;
    if (html.size() > kPreviewHtmlChars) {
        // Before the last tag that starts within the bound, so that no tag is
        // shown cut in half; at the bound when there is none near it, with
        // no character cut in half either.
        const qsizetype tag = html.lastIndexOf(QLatin1Char('<'), kPreviewHtmlChars);
        html.truncate(tag > kPreviewHtmlChars - 65536 ? tag : ShownPrefix(html, kPreviewHtmlChars));
        html.squeeze();
        m_truncated = true;
    }
    m_text = std::move(html);
}

std::shared_ptr<PreviewDocument> PreviewDocument::Open(const QString& path, bool folderFiles)
{
    std::shared_ptr<PreviewDocument> doc(new PreviewDocument());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return doc;
    if (folderFiles) {
        const QString folder = QFileInfo(path).canonicalPath();
        if (!folder.isEmpty())
            doc->m_folder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    }
    const QByteArray head = file.read(kHeadBytes);
    if (LooksLikeMimeHeaders(head, !file.atEnd())) {
        file.close();
        doc->m_message = MimeMessage::LoadFromFile(path, kPreviewMimeDepth);
        if (!doc->m_message)
            return doc;
        doc->m_leaves = doc->m_message->Leaves(kPreviewMimeDepth);
        // The first HTML leaf, depth first, else the first plain-text leaf.
        for (const char* wanted : {"text/html", "text/plain"}) {
            for (size_t i = 0; i < doc->m_leaves.size(); ++i) {
                const MimeLeafInfo& leaf = doc->m_leaves[i];
                if (leaf.attachment || leaf.message || leaf.mediaType != QLatin1String(wanted))
                    continue;
                const bool html = leaf.mediaType == QLatin1String("text/html");
                const QByteArray bytes = doc->m_message->LeafContent(i, kPreviewPartCap, &doc->m_truncated);
                if (html) {
                    doc->SetHtml(DecodeBodyText(bytes, leaf.charset, true));
                } else {
                    doc->m_text = DecodeBodyText(bytes, leaf.charset, false);
                    doc->m_kind = Kind::PlainText;
                }
                return doc;
            }
        }
        return doc;
    }
    QByteArray bytes = head;
    bytes += file.read(kPreviewPartCap - bytes.size());
    doc->m_truncated = !file.atEnd();
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool html = suffix == QLatin1String("html") || suffix == QLatin1String("htm");
    if (html) {
        doc->SetHtml(DecodeBodyText(bytes, QString(), true));
    } else {
        doc->m_text = DecodeBodyText(bytes, QString(), false);
        doc->m_kind = Kind::PlainText;
    }
    return doc;
}

bool PreviewDocument::FindPart(const QString& reference, bool cid, QByteArray* content, QByteArray* mediaType) const
{
    return FindPart(reference, cid, kPreviewPartCap, content, mediaType);
}

bool PreviewDocument::FindPart(const QString& reference, bool cid, qint64 budget, QByteArray* content,
                               QByteArray* mediaType) const
{
    if (budget <= 0)
        return false;
    QString ref = reference.trimmed();
    if (cid && ref.startsWith(QLatin1Char('<')) && ref.endsWith(QLatin1Char('>')))
        ref = ref.mid(1, ref.size() - 2).trimmed();
    if (ref.isEmpty())
        return false;
    using Match = bool (*)(const MimeLeafInfo&, const QString&);
    static const Match idExact = [](const MimeLeafInfo& l, const QString& r) { return l.contentId == r; };
    static const Match idNoCase = [](const MimeLeafInfo& l, const QString& r) {
        return l.contentId.compare(r, Qt::CaseInsensitive) == 0;
    };
    static const Match location = [](const MimeLeafInfo& l, const QString& r) {
        return !l.contentLocation.isEmpty() && l.contentLocation.compare(r, Qt::CaseInsensitive) == 0;
    };
    static const Match fileName = [](const MimeLeafInfo& l, const QString& r) {
        return !l.fileName.isEmpty() && l.fileName.compare(r, Qt::CaseInsensitive) == 0;
    };
    const std::vector<Match> order =
        cid ? std::vector<Match>{idExact, idNoCase, location, fileName} : std::vector<Match>{location, fileName};
    for (const Match& match : order) {
        for (size_t i = 0; i < m_leaves.size(); ++i) {
            if (!m_leaves[i].message && match(m_leaves[i], ref))
                return PartBytes(i, budget, content, mediaType);
        }
    }
    return !cid && FolderFile(ref, budget, content, mediaType);
}

bool PreviewDocument::PartBytes(size_t index, qint64 budget, QByteArray* content, QByteArray* mediaType) const
{
    auto found = m_decoded.find(index);
    if (found == m_decoded.end() || !found->second.kept) {
        // A part decoded before is known by its size: one the caller cannot
        // take costs nothing however often the page names it.
        if (found != m_decoded.end() && (found->second.mediaType.isEmpty() || found->second.size > budget))
            return false;
        DecodedPart part;
        bool truncated = false;
        QByteArray bytes = m_message->LeafContent(index, kPreviewPartCap, &truncated);
        ++m_decodes;
        // A cut image or style sheet is no use; the cap keeps memory bounded.
        if (!truncated) {
            part.mediaType = ServedMediaType(bytes, m_leaves[index].mediaType);
            if (!part.mediaType.isEmpty())
                part.content = std::move(bytes);
        }
        part.size = part.content.size();
        // A page may name ever more parts; past what the viewer hands out
        // for one document, only a part's size is kept, and the part is
        // decoded again only to be served.
        part.kept = m_decodedBytes + part.size <= kPreviewServedCap;
        if (!part.kept) {
            const bool served = !part.mediaType.isEmpty() && part.size <= budget;
            if (served) {
                *content = std::move(part.content);
                *mediaType = part.mediaType;
            }
            part.content.clear();
            m_decoded[index] = std::move(part);
            return served;
        }
        m_decodedBytes += part.size;
        found = m_decoded.insert_or_assign(index, std::move(part)).first;
    }
    if (found->second.mediaType.isEmpty() || found->second.size > budget)
        return false;
    *content = found->second.content;  // shared, not copied
    *mediaType = found->second.mediaType;
    return true;
}

bool PreviewDocument::FolderFile(const QString& relative, qint64 budget, QByteArray* content,
                                 QByteArray* mediaType) const
{
    if (m_folder.isEmpty() || relative.contains(QChar(0)))
        return false;
    // Only files inside the folder itself, after links and ".." are resolved.
    const QFileInfo info(m_folder + relative);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(m_folder) || !info.isFile())
        return false;
    QFile file(canonical);
    // A file larger than the caller takes is refused by its size, unread.
    if (!file.open(QIODevice::ReadOnly) || file.size() > std::min(budget, kPreviewPartCap))
        return false;
    QByteArray bytes = file.read(file.size());
    const QByteArray type = ServedMediaType(bytes, TypeByExtension(canonical));
    if (type.isEmpty())
        return false;
    *content = std::move(bytes);
    *mediaType = type;
    return true;
}
