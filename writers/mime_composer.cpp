#include "mime_composer.h"

#include <QFile>

#include "mime_message.h"
#include "mime_readers.h"
#include "platform/guid.h"

namespace {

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
        plan.embedded = CleanHeaderValue(type).trimmed().startsWith(QLatin1String("message/rfc822"), Qt::CaseInsensitive);
        plan.type = LeafContentType(type, QStringLiteral("application/octet-stream"));
        QString bareId = CleanHeaderValue(plan.id).trimmed();
        if (bareId.startsWith(QLatin1Char('<')) && bareId.endsWith(QLatin1Char('>')))
            bareId = bareId.mid(1, bareId.size() - 2);
        plan.inlinePart = !plan.embedded && !bareId.isEmpty() &&
                          html.contains(QByteArray("cid:") + bareId.toUtf8().toLower());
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
}

MimeComposeResult Compose(const MimeComposeRequest& request, bool appendMode)
{
    MimeComposeResult failed{request.bodyFile, false, int(request.attachments.Count())};
    QString folder = request.folder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString documentPath = folder + NewGuidString() + QStringLiteral(".mht");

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
    const std::vector<AttachmentPlan> plans = PlanAttachments(request);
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
