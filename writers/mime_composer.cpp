#include "mime_composer.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "mime_message.h"
#include "mime_readers.h"
#include "platform/guid.h"
#include "platform/new_file.h"

namespace {

// Seconds since 1970 of a FILETIME (100 ns units since 1601).
int64_t UnixSeconds(int64_t fileTime)
{
    return fileTime / 10000000 - 11644473600LL;
}

// The item's time for the Date field in seconds since 1970, when it is one
// the MIME layer can write (years 1601 to 9999).
std::optional<int64_t> DocumentDate(const MimeComposeRequest& request)
{
    constexpr int64_t kEndOfYear9999 = 2650467743990000000LL;
    if (request.date <= 0 || request.date >= kEndOfYear9999)
        return std::nullopt;
    return UnixSeconds(request.date);
}

// A UTF-16 body is transcoded in memory; no real body comes near this.
constexpr qint64 kMaxTranscodedBodyBytes = 256 * 1024 * 1024;
// How much of an HTML body is searched for cid: references.
constexpr qint64 kMaxCidScanBytes = 16 * 1024 * 1024;

QByteArray ReadUpTo(const QString& path, qint64 limit, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly) && file.size() <= limit;
    return *ok ? file.readAll() : QByteArray();
}

QByteArray Utf16LeToUtf8(const QByteArray& bytes)
{
    const qsizetype units = bytes.size() / 2;  // an odd last byte is no character
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i) {
        text[i] = QChar(char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8)));
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text.toUtf8();
}

// One text leaf from a body file, or from its bytes when they are at hand
// (not null): UTF-16 is transcoded and labelled utf-8, anything else is taken
// as it is (streamed from the file) with the charset it was given.
MimeEntity TextLeaf(bool html, const QString& path, const QByteArray& inMemory, bool isUtf16, const QString& charset)
{
    const QString type = html ? QStringLiteral("text/html") : QStringLiteral("text/plain");
    MimeEntity leaf;
    if (isUtf16) {
        bool ok = !inMemory.isNull() && inMemory.size() <= kMaxTranscodedBodyBytes;
        const QByteArray bytes = inMemory.isNull() ? ReadUpTo(path, kMaxTranscodedBodyBytes, &ok) : inMemory;
        if (!ok)
            return MimeEntity();
        leaf = MimeEntity::BytesLeaf(type, Utf16LeToUtf8(bytes), MimeEncoding::QuotedPrintable);
        leaf.SetContentTypeParameter(QStringLiteral("charset"), QStringLiteral("utf-8"));
        return leaf;
    }
    leaf = inMemory.isNull() ? MimeEntity::FileLeaf(type, path, MimeEncoding::QuotedPrintable)
                             : MimeEntity::BytesLeaf(type, inMemory, MimeEncoding::QuotedPrintable);
    if (!leaf.IsNull() && !charset.isEmpty())
        leaf.SetContentTypeParameter(QStringLiteral("charset"), charset);
    return leaf;
}

MimeEntity BodyEntity(const MimeComposeRequest& request)
{
    MimeEntity body =
        TextLeaf(!request.plainBody, request.bodyFile, request.bodyBytes, request.bodyIsUtf16, request.charset);
    if (body.IsNull() || request.plainBody || request.alternativeTextFile.isEmpty())
        return body;
    MimeEntity text =
        TextLeaf(false, request.alternativeTextFile, QByteArray(), request.alternativeTextIsUtf16, request.charset);
    if (text.IsNull())
        return body;
    MimeEntity alternative = MimeEntity::Multipart(QStringLiteral("alternative"));
    alternative.Append(text);
    alternative.Append(body);
    return alternative;
}

// The HTML as bytes in which to look for "cid:" references; UTF-16 bodies are
// transcoded first so the ids match as ASCII.
QByteArray HtmlForCidScan(const MimeComposeRequest& request)
{
    if (request.plainBody)
        return QByteArray();
    if (!request.bodyBytes.isNull()) {
        const QByteArray head = request.bodyBytes.left(kMaxCidScanBytes);
        return request.bodyIsUtf16 ? Utf16LeToUtf8(head) : head;
    }
    QFile file(request.bodyFile);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // read(n) reserves n bytes whatever the file holds.
    const QByteArray bytes = file.read(qMin(kMaxCidScanBytes, file.size()));
    return request.bodyIsUtf16 ? Utf16LeToUtf8(bytes) : bytes;
}

struct AttachmentPlan {
    QString type, name, path, id;
    QByteArray bytes;  // the file's bytes when at hand; null: read the file
    bool embedded = false;
    bool inlinePart = false;  // referenced by the HTML body
};

std::vector<AttachmentPlan> PlanAttachments(const MimeComposeRequest& request)
{
    const CAttachmentSet& set = request.attachments;
    const QByteArray html = set.Count() > 0 ? HtmlForCidScan(request).toLower() : QByteArray();
    std::vector<AttachmentPlan> plans;
    for (size_t i = 0; i < set.Count(); ++i) {
        AttachmentPlan plan;
        plan.path = set.m_filePaths[i];
        plan.bytes = set.FileBytes(i);
        plan.name = i < set.m_fileNames.size() ? set.m_fileNames[i] : QString();
        const QString type = i < set.m_contentTypes.size() ? set.m_contentTypes[i] : QString();
        const QString id = i < set.m_contentIds.size() ? set.m_contentIds[i] : QString();
        plan.id = id.trimmed().isEmpty() ? plan.name : id;
        // Only the engine's own mark of a message it rebuilt: an attachment's
        // stored data under any other type, "message/rfc822; x=1" too, is
        // attached as it is and never parsed.
        plan.embedded =
            CleanHeaderValue(type).trimmed().compare(QLatin1String("message/rfc822"), Qt::CaseInsensitive) == 0;
        plan.type = LeafContentType(type, QStringLiteral("application/octet-stream"));
        QString bareId = CleanHeaderValue(plan.id).trimmed();
        if (bareId.startsWith(QLatin1Char('<')) && bareId.endsWith(QLatin1Char('>')))
            bareId = bareId.mid(1, bareId.size() - 2);
        plan.inlinePart =
            !plan.embedded && !bareId.isEmpty() && html.contains(QByteArray("cid:") + bareId.toUtf8().toLower());
        plans.push_back(plan);
    }
    return plans;
}

MimeEntity AttachmentEntity(const AttachmentPlan& plan)
{
    MimeEntity part;
    if (plan.embedded)
        part = MimeEntity::MessageFromFile(plan.path);
    if (part.IsNull()) {
        // An embedded message that does not parse still travels, as bytes.
        const QString type = plan.embedded ? QStringLiteral("application/octet-stream") : plan.type;
        part = plan.bytes.isNull() ? MimeEntity::FileLeaf(type, plan.path, MimeEncoding::Base64)
                                   : MimeEntity::BytesLeaf(type, plan.bytes, MimeEncoding::Base64);
    }
    if (part.IsNull())
        return part;
    part.SetFileName(plan.name, plan.inlinePart);
    part.SetContentId(plan.id);
    return part;
}

// The fields a document takes from the item's own properties, in the order
// they are written after the address fields; empty values are left out.
std::vector<std::pair<const char*, QString>> ItemFields(const MimeComposeRequest& request)
{
    const std::pair<const char*, QString> fields[] = {
        {"Message-ID", request.messageId},
        {"In-Reply-To", request.inReplyTo},
        {"References", request.references},
        {"Importance", request.importance},
        {"Keywords", request.keywords.join(QStringLiteral(", "))},
    };
    std::vector<std::pair<const char*, QString>> present;
    for (const auto& [name, value] : fields) {
        if (!CleanHeaderValue(value).trimmed().isEmpty())
            present.emplace_back(name, value);
    }
    return present;
}

// The header fields that the transport headers lack. An X.500 From (with a
// '/') is replaced, any other From in the headers stays.
void CompleteHeaders(MimeMessage& message, const MimeComposeRequest& request)
{
    if (message.From().contains(QLatin1Char('/')))
        message.SetFrom(request.from);
    if (message.From().isEmpty())
        message.SetFrom(request.from);
    if (message.Subject().isEmpty())
        message.SetSubject(request.subject);
    if (message.To().isEmpty())
        message.SetTo(request.to);
    if (message.Cc().isEmpty() && !request.cc.trimmed().isEmpty())
        message.SetCc(request.cc);
    for (const auto& [name, value] : ItemFields(request)) {
        if (message.Header(QLatin1String(name)).isEmpty())
            message.SetHeader(QLatin1String(name), value);
    }
    // RFC 5322 wants a Date in every message: transport headers without one
    // (a message copied in, a report) take the item's own time too.
    const std::optional<int64_t> date = DocumentDate(request);
    if (date && message.Header(QStringLiteral("Date")).isEmpty())
        message.SetDate(*date);
}

// ---- the common shape, written straight as bytes
//
// A message without transport headers whose header texts, body and
// attachments need no quoting, encoding of words or folding comes out of the
// MIME object layer as plain text; it is written here the same way, byte for
// byte, without building the object tree. Anything else goes through the
// object layer.

// A header line longer than this may be folded.
constexpr qsizetype kMaxPlainHeaderLine = 76;

bool AllIn(const QString& text, bool (*allowed)(char16_t))
{
    for (QChar c : text) {
        if (!allowed(c.unicode()))
            return false;
    }
    return !text.isEmpty();
}

bool IsAlnum(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsNameChar(char16_t c)
{
    return IsAlnum(c) || c == ' ' || c == '_' || c == '-';
}
bool IsLocalPartChar(char16_t c)
{
    return IsAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
}
bool IsDomainChar(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool IsTokenChar(char16_t c)
{
    return IsAlnum(c) || c == '.' || c == '_' || c == '-';
}
bool IsIdChar(char16_t c)
{
    return IsTokenChar(c) || c == '@';
}
bool IsTypeChar(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
}
bool IsPrintable(char16_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// Words of printable ASCII with single blanks between them.
bool IsPlainText(const QString& text)
{
    return AllIn(text, IsPrintable) && !text.startsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1Char(' ')) &&
           !text.contains(QLatin1String("  ")) && !text.contains(QLatin1String("=?"));
}

// Where the object layer folds an address line: a name or a bare address
// that would pass this length goes to the next line, and so does the address
// after a name when it would reach it. Longer names and addresses than the
// bound below are left to the object layer, which folds inside them.
constexpr qsizetype kAddressFoldLength = 78;
constexpr qsizetype kMaxFoldedAddressPart = 70;

// Message ids as the object layer writes them unchanged: "<...>" of printable
// characters without blanks.
bool IsPlainMessageId(QStringView id)
{
    if (id.size() < 3 || !id.startsWith(QLatin1Char('<')) || !id.endsWith(QLatin1Char('>')))
        return false;
    for (QChar c : id.mid(1, id.size() - 2)) {
        if (!IsPrintable(c.unicode()) || c == QLatin1Char(' ') || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

// Whether the value of one of the item's own fields goes out as it stands:
// ids of the plain form (references one blank apart), other texts plain
// words.
bool IsPlainFieldValue(const char* name, const QString& value)
{
    if (std::strcmp(name, "References") == 0) {
        const QStringList ids = value.split(QLatin1Char(' '));
        return std::all_of(ids.begin(), ids.end(), [](const QString& id) { return IsPlainMessageId(id); });
    }
    if (std::strcmp(name, "Message-ID") == 0 || std::strcmp(name, "In-Reply-To") == 0)
        return IsPlainMessageId(value);
    return IsPlainText(value);
}

// Adds "field: list" and its CR LF to the header block, folded as the object
// layer folds it, when every entry is a bare address or "name<address>" with
// a name of letters, digits and single blanks; false when the list is not of
// that form.
bool AppendAddressHeader(QByteArray& block, const char* field, const QString& text)
{
    QByteArray line(field);
    line.append(": ");
    qsizetype lineLength = line.size();
    // A fold takes the place of the blank before it.
    const auto wrap = [&] {
        if (line.endsWith(' '))
            line.chop(1);
        line.append("\r\n\t");
        lineLength = 1;
    };
    bool first = true;
    for (const QString& raw : text.split(QLatin1Char(';'))) {
        const QString entry = raw.trimmed();
        QString name, address = entry;
        const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
        if (open >= 0 && entry.endsWith(QLatin1Char('>'))) {
            address = entry.mid(open + 1, entry.size() - open - 2);
            name = entry.left(open).trimmed();
        }
        const qsizetype at = address.indexOf(QLatin1Char('@'));
        if (at <= 0 || !AllIn(address.left(at), IsLocalPartChar) || !AllIn(address.mid(at + 1), IsDomainChar))
            return false;
        if (!name.isEmpty() && (!AllIn(name, IsNameChar) || name.contains(QLatin1String("  "))))
            return false;
        if (name.size() > kMaxFoldedAddressPart || address.size() > kMaxFoldedAddressPart)
            return false;
        if (!first) {
            line.append(", ");
            lineLength += 2;
        }
        first = false;
        if (!name.isEmpty()) {
            if (lineLength + name.size() > kAddressFoldLength && lineLength > 1)
                wrap();
            line.append(name.toLatin1());
            lineLength += name.size();
            if (lineLength + address.size() + 3 >= kAddressFoldLength) {
                wrap();
            } else {
                line.append(' ');
                ++lineLength;
            }
            line.append('<').append(address.toLatin1()).append('>');
            lineLength += address.size() + 2;
        } else {
            if (lineLength + address.size() > kAddressFoldLength && lineLength > 1)
                wrap();
            line.append(address.toLatin1());
            lineLength += address.size();
        }
    }
    if (first)
        return false;
    block.append(line).append("\r\n");
    return true;
}

// Adds "name: value" and its CR LF to the header block; false when the line
// would be long enough to be folded.
bool AppendHeader(QByteArray& block, const char* name, const QByteArray& value)
{
    const qsizetype nameSize = qsizetype(std::strlen(name));
    if (nameSize + 2 + value.size() > kMaxPlainHeaderLine)
        return false;
    block.append(name, nameSize).append(": ", 2).append(value).append("\r\n", 2);
    return true;
}

// Appends the text with every LF that does not end a CR LF made CR LF, as the
// document writer writes its line ends; a CR that the document already ends
// with counts for an LF first in the text. The room is taken once.
void AppendWithCrLf(QByteArray& document, const QByteArray& text)
{
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    qsizetype lineEnds = 0;
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))); ++at)
        ++lineEnds;
    const qsizetype start = document.size();
    char previous = start > 0 ? document.at(start - 1) : 0;
    document.resize(start + text.size() + lineEnds);
    char* out = document.data() + start;
    for (const char* at = begin; at < end;) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* const stop = lf ? lf : end;
        std::memcpy(out, at, size_t(stop - at));
        out += stop - at;
        if (stop > at)
            previous = stop[-1];
        if (!lf)
            break;
        if (previous != '\r')
            *out++ = '\r';
        *out++ = '\n';
        previous = '\n';
        at = lf + 1;
    }
    document.truncate(out - document.constData());
}

// The whole document of the common shape; empty when the message is not of it.
// Everything is checked and encoded first, then the document is put together
// in one buffer of the size it needs.
QByteArray PlainDocument(const MimeComposeRequest& request, const std::vector<AttachmentPlan>& plans)
{
    if (!request.rawHeaders.trimmed().isEmpty() || request.bodyBytes.isNull() ||
        request.bodyBytes.size() > kMaxTranscodedBodyBytes)
        return QByteArray();
    QByteArray head;
    // The MIME layer writes a Date first.
    const std::optional<int64_t> date = DocumentDate(request);
    if (date) {
        const QByteArray value = LocalDateFieldValue(*date);
        if (value.isEmpty() || !AppendHeader(head, "Date", value))
            return QByteArray();
    }
    if (!AppendAddressHeader(head, "From", request.from) || !IsPlainText(request.subject) ||
        !AppendHeader(head, "Subject", request.subject.toLatin1()) || !AppendAddressHeader(head, "To", request.to))
        return QByteArray();
    if (!request.cc.trimmed().isEmpty() && !AppendAddressHeader(head, "Cc", request.cc))
        return QByteArray();
    for (const auto& [name, value] : ItemFields(request)) {
        if (!IsPlainFieldValue(name, value) || !AppendHeader(head, name, value.toLatin1()))
            return QByteArray();
    }
    const QString charset = request.bodyIsUtf16 ? QStringLiteral("utf-8") : request.charset;
    if (!charset.isEmpty() && !AllIn(charset, IsTokenChar))
        return QByteArray();

    // Each attachment's header lines, before anything is encoded.
    std::vector<QByteArray> partHeads;
    partHeads.reserve(plans.size());
    for (const AttachmentPlan& plan : plans) {
        if (plan.embedded || plan.inlinePart || plan.bytes.isNull() || !AllIn(plan.name, IsTokenChar) ||
            !AllIn(plan.id, IsIdChar))
            return QByteArray();
        const qsizetype slash = plan.type.indexOf(QLatin1Char('/'));
        if (slash <= 0 || !AllIn(plan.type.left(slash), IsTypeChar) || !AllIn(plan.type.mid(slash + 1), IsTypeChar))
            return QByteArray();
        const QByteArray name = plan.name.toLatin1();
        QByteArray partHead;
        if (!AppendHeader(partHead, "Content-Type", plan.type.toLatin1() + "; name=" + name) ||
            !AppendHeader(partHead, "Content-Transfer-Encoding", "base64") ||
            !AppendHeader(partHead, "Content-Disposition", "attachment; filename=" + name) ||
            !AppendHeader(partHead, "Content-Id", '<' + plan.id.toLatin1() + '>'))
            return QByteArray();
        partHeads.push_back(partHead);
    }
    const QByteArray body =
        EncodeQuotedPrintable(request.bodyIsUtf16 ? Utf16LeToUtf8(request.bodyBytes) : request.bodyBytes);
    // The object layer ends every part with the line end before the next
    // boundary, whether or not the encoded body ends its last line (the
    // encoder leaves no CR at the end): the same bytes follow either way.
    if (body.isEmpty())
        return QByteArray();
    std::vector<QByteArray> encoded;
    encoded.reserve(plans.size());
    for (const AttachmentPlan& plan : plans)
        encoded.push_back(EncodeBase64(plan.bytes));

    const QByteArray boundary = NewBoundary();
    const QByteArray contentType = request.plainBody ? "text/plain" : "text/html";
    const QByteArray charsetText = charset.toLatin1();
    // Every encoded line gains a CR; the room taken allows one per 16 bytes
    // (the encoders write lines of up to 76).
    qsizetype size = head.size() + 160 + 3 * boundary.size() + contentType.size() + charsetText.size() + body.size() +
                     body.size() / 16;
    for (size_t i = 0; i < plans.size(); ++i)
        size += partHeads[i].size() + boundary.size() + 8 + encoded[i].size() + encoded[i].size() / 16;
    QByteArray document;
    document.reserve(size);
    document.append(head);
    document.append("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"")
        .append(boundary)
        .append("\"\r\n\r\n--")
        .append(boundary)
        .append("\r\nContent-Type: ")
        .append(contentType);
    if (!charsetText.isEmpty())
        document.append("; charset=").append(charsetText);
    document.append("\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
    AppendWithCrLf(document, body);
    document.append("\r\n");
    for (size_t i = 0; i < plans.size(); ++i) {
        document.append("--").append(boundary).append("\r\n").append(partHeads[i]).append("\r\n");
        AppendWithCrLf(document, encoded[i]);
        document.append("\r\n");
    }
    document.append("--").append(boundary).append("--\r\n");
    return document;
}

MimeComposeResult Compose(const MimeComposeRequest& request, bool appendMode)
{
    MimeComposeResult failed{request.bodyFile, false, int(request.attachments.Count())};
    QString folder = request.folder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString documentPath = folder + NewGuidString() + QStringLiteral(".mht");
    const std::vector<AttachmentPlan> plans = PlanAttachments(request);
    if (!appendMode) {
        const QByteArray plain = PlainDocument(request, plans);
        if (!plain.isEmpty() && WriteNewFile(documentPath, plain))
            return {documentPath, true, 0};
    }

    // Header text with no header in it (damaged in the file) is dropped
    // rather than costing the item its document.
    std::unique_ptr<MimeMessage> message;
    if (!request.rawHeaders.trimmed().isEmpty())
        message = MimeMessage::FromHeaderText(request.rawHeaders);
    if (!message)
        message = std::make_unique<MimeMessage>();
    CompleteHeaders(*message, request);

    const MimeEntity body = BodyEntity(request);
    if (body.IsNull())
        return failed;
    MimeEntity root = MimeEntity::Multipart(QStringLiteral("mixed"));
    MimeEntity related;
    for (const AttachmentPlan& plan : plans) {
        if (plan.inlinePart) {
            related = MimeEntity::Multipart(QStringLiteral("related"));
            related.SetContentTypeParameter(QStringLiteral("type"), QStringLiteral("text/html"));
            break;
        }
    }
    if (related.IsNull()) {
        root.Append(body);
    } else {
        related.Append(body);
        root.Append(related);
    }
    message->SetRoot(root);

    int leftOut = 0;
    if (!appendMode) {
        for (const AttachmentPlan& plan : plans) {
            const MimeEntity part = AttachmentEntity(plan);
            if (part.IsNull()) {
                ++leftOut;
                continue;
            }
            (plan.inlinePart ? related : root).Append(part);
        }
        if (message->WriteNewFile(documentPath))
            return {documentPath, true, leftOut};
        return Compose(request, true);
    }

    // Append mode: a write after each attachment, each replacing the last, so
    // the file always holds one whole document with as many attachments as
    // could be written.
    if (!message->WriteToFile(documentPath))
        return failed;
    for (size_t i = 0; i < plans.size(); ++i) {
        const MimeEntity part = AttachmentEntity(plans[i]);
        if (part.IsNull()) {
            ++leftOut;
            continue;
        }
        MimeEntity& parent = plans[i].inlinePart ? related : root;
        parent.Append(part);
        if (!message->WriteToFile(documentPath)) {
            parent.Remove(part);
            leftOut += int(plans.size() - i);
            break;
        }
    }
    return {documentPath, true, leftOut};
}

}  // namespace

QString NewGuidString()
{
    return NewGuidText();
}

MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request)
{
    return Compose(request, false);
}

MimeComposeResult CMimeServices::BuildMimeMessage(const MimeComposeRequest& request)
{
    return ::BuildMimeMessage(request);
}

QString CMimeServices::SenderFromHeaders(const QString& headers)
{
    return GetSenderFromHeaders(headers);
}
