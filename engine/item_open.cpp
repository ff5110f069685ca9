// Opening an item: its MIME document with body, recipients and attachments,
// the summary CItemInfo, the preview, and the labelled text of contacts,
// tasks, appointments and journal entries.
#include <algorithm>
#include <span>

#include "format/mapi_tags.h"
#include "format/multi_value.h"
#include "message_body.h"
#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/new_file.h"
#include "platform/rtf_to_text.h"
#include "pst_engine.h"
#include "recipients.h"

namespace {
// An RTF body is read whole to turn it into HTML or text.
constexpr qint64 kMaxRtfBytes = 64 << 20;
// What a message without any body shows: seven blanks, as bytes, so the
// save steps still see it as blank.
const char kBlankBody[] = "\t\t\t\t   ";

// The item's own time for a document date: when it was sent, else
// delivered, else last changed, else made; 0 when it holds none of them.
int64_t ItemDate(const CPropList& props)
{
    for (uint16_t id : {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME, PR_CREATION_TIME}) {
        const CPropNode* node = props.Find(id);
        if (node && node->size == 8) {
            const int64_t time = props.GetInteger(id);
            if (time > 0)
                return time;
        }
    }
    return 0;
}

// "high" or "low" for an item of that importance; "" for a normal one and
// one that holds none.
QString ImportanceText(const CPropList& props)
{
    const CPropNode* node = props.Find(PR_IMPORTANCE);
    if (!node || node->type != PT_LONG)
        return QString();
    switch (props.GetDword(PR_IMPORTANCE)) {
    case IMPORTANCE_LOW:
        return QStringLiteral("low");
    case IMPORTANCE_HIGH:
        return QStringLiteral("high");
    default:
        return QString();
    }
}

// The strings of a multi-valued string property (a count, an offset for
// each, the values one after the other); none when it is of another type or
// its offsets do not fit.
QStringList MultiValuedStrings(const CPropList& props, uint16_t id)
{
    const CPropNode* node = props.Find(id);
    if (!node || (node->type != PT_MV_UNICODE && node->type != PT_MV_STRING8))
        return {};
    int length = 0;
    const QByteArray bytes = props.GetBytes(id, &length);
    std::vector<std::span<const uint8_t>> stored;
    if (!SplitOffsetValues({reinterpret_cast<const uint8_t*>(bytes.constData()),
                            static_cast<size_t>(std::clamp<qsizetype>(length, 0, bytes.size()))},
                           &stored))
        return {};
    QStringList values;
    for (const std::span<const uint8_t> value : stored) {
        QString text = node->type == PT_MV_UNICODE
                           ? QString::fromUtf16(reinterpret_cast<const char16_t*>(value.data()),
                                                static_cast<qsizetype>(value.size() / 2))
                           : DecodeCodePage(QByteArray(reinterpret_cast<const char*>(value.data()),
                                                       static_cast<qsizetype>(value.size())),
                                            AnsiCodePage());
        while (text.endsWith(QChar(0)))
            text.chop(1);
        if (!text.isEmpty())
            values << text;
    }
    return values;
}

using UnwrittenFiles = std::vector<std::pair<QString, QByteArray>>;

// Names a new GUID-named file of the folder for the bytes, which the composer
// is handed: the file is made only when it is handed on (MakeUnwrittenFile).
QString BodyBytesFile(const QString& folder, const char* extension, const QByteArray& bytes,
                      MimeComposeRequest& request, UnwrittenFiles& unwritten)
{
    QString path = folder + NewGuidText() + QLatin1String(extension);
    request.bodyBytes = bytes;
    unwritten.emplace_back(path, bytes);
    return path;
}

// Makes the file at path when it is one of those not made yet; false when it
// cannot be written (the item's watch has the error).
bool MakeUnwrittenFile(const QString& path, const UnwrittenFiles& unwritten)
{
    for (const auto& [name, bytes] : unwritten) {
        if (name == path)
            return WriteNewFile(path, bytes);
    }
    return true;
}

// The body of the document. It is never RTF source: the HTML body, else the
// HTML an RTF body carries, else the plain body, else the RTF as text (not
// when rtfShown: the preview shows the RTF body itself, and reading all of
// it as text would only hold the window). True when the body is the HTML an
// RTF body carries.
bool ChooseDocumentBody(const CMessageParts& parts, const QString& folder, MimeComposeRequest& request,
                        UnwrittenFiles& unwritten, bool rtfShown)
{
    const QString codePageCharset = CodePageCharset(parts.m_nCodePage);
    if (!parts.m_strHtmlBodyFile.isEmpty()) {
        request.bodyFile = parts.m_strHtmlBodyFile;
        request.bodyBytes = parts.m_htmlBodyBytes;
        request.plainBody = false;
        request.bodyIsUtf16 = parts.m_bHtmlIsUtf16 != 0;
        request.charset = codePageCharset;
        return false;
    }
    // The RTF body file is written from memory: its bytes are at hand.
    const QByteArray rtf = parts.m_strRtfBodyFile.isEmpty() || parts.m_rtfBodyBytes.size() > kMaxRtfBytes
                               ? QByteArray()
                               : parts.m_rtfBodyBytes;
    QString html;
    if (!rtf.isEmpty() && RtfToHtml(rtf, &html)) {
        request.bodyFile = BodyBytesFile(folder, ".html", html.toUtf8(), request, unwritten);
        if (!request.bodyFile.isEmpty()) {
            request.plainBody = false;
            request.charset = QStringLiteral("utf-8");
            return true;
        }
    }
    if (!parts.m_strPlainBodyFile.isEmpty()) {
        request.bodyFile = parts.m_strPlainBodyFile;
        request.bodyBytes = parts.m_plainBodyBytes;
        request.plainBody = true;
        request.bodyIsUtf16 = parts.m_bBodyIsUtf16 != 0;
        request.charset = codePageCharset;
        return false;
    }
    if (!rtf.isEmpty() && !rtfShown) {
        request.bodyFile = BodyBytesFile(folder, ".txt", RtfToPlainText(rtf).toUtf8(), request, unwritten);
        if (!request.bodyFile.isEmpty()) {
            request.plainBody = true;
            request.charset = QStringLiteral("utf-8");
            return false;
        }
    }
    request.bodyFile = BodyBytesFile(folder, ".txt", QByteArray(kBlankBody), request, unwritten);
    request.plainBody = false;
    return false;
}
}  // namespace

CPstEngine::MessageDocument CPstEngine::ComposeMessage(CPropList& props, const CSubnodeList& subnodes, bool topLevel,
                                                       ComposeChain& chain)
{
    // Every file of the document goes to the working folder, never elsewhere.
    MessageDocument result;
    const QString folder = m_tempFolder.GetPath();
    if (folder.isEmpty())
        return result;
    CMessageParts parts;
    ReadMessageParts(props, parts);
    MimeComposeRequest request;
    ExtractAttachments(subnodes, request.attachments, chain);
    if (KeepsSource()) {
        result.kept.props = kept::ObjectProperties(props, m_keptNames, kept::Object::Message);
        result.kept.attachments = request.attachments.m_kept;
    }

    // Recipients with addresses replace the stored display lists when they
    // say more. Blind copies stay out of To.
    const std::vector<CRecipient> recipients =
        ReadRecipientTable(subnodes, KeepsSource() ? &result.kept.recipients : nullptr);
    const QString to = recipients.empty() ? ReadRecipients(subnodes) : RecipientText(recipients, RECIPIENT_TO);
    if (to.size() > parts.m_strTo.size())
        parts.m_strTo = to;
    const QString cc = RecipientText(recipients, RECIPIENT_CC);
    if (cc.size() > parts.m_strCc.size())
        parts.m_strCc = cc;
    // The document names the best address each recipient holds (the same
    // text where the stored addresses are SMTP ones).
    QString documentTo = parts.m_strTo, documentCc = parts.m_strCc;
    if (!recipients.empty()) {
        const QString mailTo = RecipientMailText(recipients, RECIPIENT_TO);
        if (mailTo.size() > documentTo.size())
            documentTo = mailTo;
        const QString mailCc = RecipientMailText(recipients, RECIPIENT_CC);
        if (mailCc.size() > documentCc.size())
            documentCc = mailCc;
    }

    result.cc = parts.m_strCc;
    result.attachments = request.attachments;
    // The preview shows the HTML body, else the RTF file, else the plain text.
    if (!parts.m_strHtmlBodyFile.isEmpty())
        result.bodyKind = QStringLiteral("html");
    else if (!parts.m_strRtfBodyFile.isEmpty())
        result.bodyKind = QStringLiteral("rtf");
    else if (!parts.m_strPlainBodyFile.isEmpty())
        result.bodyKind = QStringLiteral("plain");
    else
        result.bodyKind = QStringLiteral("none");
    if (topLevel) {
        m_strTo = parts.m_strTo;
        m_strRtfBodyPath.clear();
        m_itemInfo.m_nDeliveryTime = parts.m_info.m_nDeliveryTime;
        m_itemInfo.m_strMessageClass = parts.m_info.m_strMessageClass;
        m_itemInfo.m_nMessageFlags = parts.m_info.m_nMessageFlags;
        m_itemInfo.m_strSubject = parts.m_info.m_strSubject;
        m_itemInfo.m_strSender = parts.m_strSender;
        if (!result.kept.Empty()) {
            kept::FitRecord(&result.kept, folder);
            m_itemInfo.m_keptProperties = kept::Encode(result.kept);
        }
        if (result.bodyKind == QLatin1String("rtf")) {
            m_strRtfBodyPath = parts.m_strRtfBodyFile;
            m_itemInfo.m_strRtfBodyFile = parts.m_strRtfBodyFile;
        }
    }

    request.folder = folder;
    // HTML that an RTF body carries is previewed from the document, where
    // its cid: pictures are parts, not through the RTF viewer.
    UnwrittenFiles unwritten = std::move(parts.m_unwrittenFiles);
    if (ChooseDocumentBody(parts, folder, request, unwritten, topLevel && !IsSaveMode()) && topLevel)
        m_strRtfBodyPath.clear();
    if (request.bodyFile.isEmpty())
        return result;
    request.to = documentTo;
    request.cc = documentCc;
    request.from = SenderMailbox(props, parts.m_strSender);
    request.subject = parts.m_strSubject;
    request.rawHeaders = parts.m_strHeaders;
    request.date = ItemDate(props);
    request.messageId = props.GetString(PR_INTERNET_MESSAGE_ID, false);
    request.inReplyTo = props.GetString(PR_IN_REPLY_TO_ID, false);
    request.references = props.GetString(PR_INTERNET_REFERENCES, false);
    request.importance = ImportanceText(props);
    if (m_nKeywordsId != 0)
        request.keywords = MultiValuedStrings(props, m_nKeywordsId);
    if (!m_hooks.mime)
        result.document = MimeComposeResult{request.bodyFile, false, static_cast<int>(request.attachments.Count())};
    else
        result.document = m_hooks.mime->BuildMimeMessage(request);
    // Without a document the body file stands in for it, so it is made now.
    if (!result.document.ok && !MakeUnwrittenFile(result.document.path, unwritten))
        result.document.path.clear();
    return result;
}

const char* const CPstEngine::kSourceChangedText =
    "The source file changed while it was being read (its size or change time is no longer what it was when it "
    "was opened): nothing read from it since can be trusted";

const char* const CPstEngine::kNoWorkFolderText =
    "The item cannot be opened: the working folder is missing or not safe to use.";

QString CPstEngine::OpenItem(int /*kindIgnored*/, const ITEM_LOCATOR* locator)
{
    return OpenLocated(locator).document.path;
}

CPstEngine::MessageDocument CPstEngine::OpenItem(const ITEM_LOCATOR& locator)
{
    MessageDocument result = OpenLocated(&locator);
    result.info = m_itemInfo;
    result.to = m_strTo;
    result.rtfBodyPath = m_strRtfBodyPath;
    return result;
}

CPstEngine::MessageDocument CPstEngine::OpenLocated(const ITEM_LOCATOR* locator)
{
    // Every opening starts in an empty working folder.
    const QString folder = m_tempFolder.Clear();
    m_itemInfo.Clear();
    m_strTo.clear();
    m_strRtfBodyPath.clear();
    if (!locator)
        return MessageDocument();
    if (folder.isEmpty()) {
        SetLastErrorText(QLatin1String(kNoWorkFolderText));
        return MessageDocument();
    }

    m_itemWriteBudget = NodeWriteBudget();
    m_firstReadFault.reset();
    CSubnodeList subnodes;
    // Every file the item's parts go to is watched: one that could not be
    // written whole (a full disk) leaves the item without that part.
    NewFileWriteWatch writes;
    ReadSubnodes(locator->subnodeBid & ~uint64_t{1}, &subnodes);
    CPropList props;
    CBlockSpans spans;
    LoadPropertyContext(locator->dataBid, &props, &subnodes, &spans);
    ComposeChain chain;
    chain.nodes.emplace_back(locator->dataBid & ~uint64_t{1}, locator->subnodeBid & ~uint64_t{1});
    MessageDocument result = ComposeMessage(props, subnodes, true, chain);
    m_itemWriteBudget = UINT64_MAX;
    result.writeError = writes.Error();
    // Checked once the item is read: a change before or while it was read
    // shows here, so what was read from a changed file is never taken.
    result.sourceChanged = SourceChanged();
    result.readFault = m_firstReadFault;

    const bool listing = !IsSaveMode();
    if (listing && m_hooks.preview) {
        if (m_strRtfBodyPath.isEmpty())
            m_hooks.preview->ShowPage(result.document.path);
        else
            m_hooks.preview->ShowRtfBody(m_strRtfBodyPath);
        m_hooks.preview->ShowAttachments(result.attachments.m_fileNames);
        m_hooks.preview->SetTo(m_strTo);
    }

    const ItemTextMode mode = m_nItemMode;
    QString text;
    const char* kindText = nullptr;
    const int kind = ItemKindFromClass(props.GetString(PR_MESSAGE_CLASS, false));
    switch (kind) {
    case ITEM_KIND_JOURNAL:
        text = BuildJournalText(props, mode);
        kindText = ITEM_TEXT_JOURNAL;
        break;
    case ITEM_KIND_TASK:
        text = BuildTaskText(props, mode);
        kindText = ITEM_TEXT_TASK;
        break;
    case ITEM_KIND_APPOINTMENT:
        text = BuildAppointmentText(props, mode);
        kindText = ITEM_TEXT_CALENDER;
        break;
    case ITEM_KIND_CONTACT:
    case ITEM_KIND_DIST_LIST:
        text = BuildContactText(props, mode);
        kindText = ITEM_TEXT_CONTACT;
        break;
    default:
        break;
    }
    if (kindText) {
        m_itemInfo.m_strKindText = QLatin1String(kindText);
        m_itemInfo.m_strExtraInfo = text;
        if (listing && m_hooks.preview)
            m_hooks.preview->SetItemDetails(text);
        // The calendar moves only to a start that is a usable date.
        const auto startId = static_cast<uint16_t>(m_mapAppointment.MapLid(LID_APPOINTMENT_START));
        if (listing && m_hooks.planner && kind == ITEM_KIND_APPOINTMENT && !props.GetTimeText(startId, true).isEmpty())
            m_hooks.planner->SetDate(static_cast<uint64_t>(m_nAppointmentStart));
    }
    props.Free();
    return result;
}
