#include "item_builder.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include "engine/kept_properties.h"
#include "item_labels.h"
#include "platform/rtf_to_text.h"
#include "rtf_compress.h"
#include "writers/mime_message.h"

namespace {

// Embedded messages are built this deep and no deeper; deeper ones stay
// attached as message files.
constexpr int kMaxEmbeddedDepth = 8;
constexpr int32_t kUtf8CodePage = 65001;

using namespace tags;

QString Named(const MimeMailbox& mailbox)
{
    return mailbox.name.isEmpty() ? mailbox.address : mailbox.name;
}

void SetSender(mapi::PropertyBag& props, const MimeMailbox& from)
{
    const QString name = Named(from);
    props.SetText(PR_SENDER_NAME, name);
    props.SetText(PR_SENT_REPRESENTING_NAME, name);
    if (from.address.isEmpty())
        return;
    const QString smtp = QStringLiteral("SMTP");
    const QByteArray entryId = mapi::OneOffEntryId(name, smtp, from.address);
    const QByteArray searchKey = mapi::SearchKey(smtp, from.address);
    props.SetText(PR_SENDER_ADDRTYPE, smtp);
    props.SetText(PR_SENDER_EMAIL, from.address);
    props.SetText(PR_SENDER_SMTP_ADDRESS, from.address);
    props.SetBytes(PR_SENDER_ENTRYID, entryId);
    props.SetBytes(PR_SENDER_SEARCH_KEY, searchKey);
    props.SetText(PR_SENT_REPRESENTING_ADDRTYPE, smtp);
    props.SetText(PR_SENT_REPRESENTING_EMAIL_ADDRESS, from.address);
    props.SetText(PR_SENT_REPRESENTING_SMTP_ADDRESS, from.address);
    props.SetBytes(PR_SENT_REPRESENTING_ENTRYID, entryId);
    props.SetBytes(PR_SENT_REPRESENTING_SEARCH_KEY, searchKey);
}

void AddRecipients(mapi::Message& message, const std::vector<MimeMailbox>& mailboxes, int32_t type, uint16_t displayTag)
{
    QStringList names;
    for (const MimeMailbox& mailbox : mailboxes) {
        const QString name = Named(mailbox);
        if (name.isEmpty())
            continue;
        names << name;
        mapi::Recipient recipient;
        mapi::PropertyBag& props = recipient.props;
        props.SetLong(PR_ROWID, int32_t(message.recipients.size()));
        props.SetLong(PR_RECIPIENT_TYPE, type);
        props.SetLong(PR_OBJECT_TYPE, MAPI_MAILUSER);
        props.SetLong(PR_DISPLAY_TYPE, DT_MAILUSER);
        props.SetText(PR_DISPLAY_NAME, name);
        props.SetText(PR_TRANSMITABLE_DISPLAY_NAME, name);
        if (!mailbox.address.isEmpty()) {
            const QString smtp = QStringLiteral("SMTP");
            props.SetText(PR_ADDRTYPE, smtp);
            props.SetText(PR_EMAIL_ADDRESS, mailbox.address);
            props.SetText(PR_SMTP_ADDRESS, mailbox.address);
            props.SetBytes(PR_ENTRYID, mapi::OneOffEntryId(name, smtp, mailbox.address));
            props.SetBytes(PR_SEARCH_KEY, mapi::SearchKey(smtp, mailbox.address));
        }
        message.recipients.push_back(std::move(recipient));
    }
    if (!names.isEmpty())
        message.props.SetText(displayTag, names.join(QStringLiteral("; ")));
}

// The document's header block is the source's own transport headers when it
// holds a field that the document composer never writes itself: the composer
// makes From, To, Cc, Subject, the Date it takes from the item's own times and
// the MIME fields only. A "Received:" line is
// no test of its own: a report made by the recipient's server, or a message
// sent from the mailbox, carries transport headers without one.
bool HoldsTransportHeaders(const QString& headers)
{
    static const QStringList kComposerFields = {
        QStringLiteral("from"),         QStringLiteral("to"),
        QStringLiteral("cc"),           QStringLiteral("subject"),
        QStringLiteral("date"),         QStringLiteral("mime-version"),
        QStringLiteral("content-type"), QStringLiteral("content-transfer-encoding")};
    for (const QStringView line : QStringView(headers).split(u'\n')) {
        if (line.isEmpty() || line.front() == u' ' || line.front() == u'\t')
            continue;  // a folded line goes on the field before it
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0)
            continue;
        const QString name = line.left(colon).trimmed().toString().toLower();
        if (!name.isEmpty() && !kComposerFields.contains(name))
            return true;
    }
    return false;
}

QString Extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot) : QString();
}

// One kept property as the item model holds it; false for a type the model
// has no form for, or a value that is not one of its type.
bool ModelValue(const KeptProperty& kept, mapi::Property* value)
{
    if (!kept::KeptType(kept.type))
        return false;
    const QByteArray& v = kept.value;
    auto le = [&v](int size) {
        uint64_t n = 0;
        for (int i = 0; i < size && i < v.size(); ++i)
            n |= uint64_t(uint8_t(v[i])) << (8 * i);
        return n;
    };
    value->type = kept.type;
    switch (kept.type) {
    case PT_SHORT:
        value->integer = int16_t(le(2));
        return true;
    case PT_LONG:
        value->integer = int32_t(le(4));
        return true;
    case PT_BOOLEAN:
        value->integer = le(1) != 0 ? 1 : 0;
        return true;
    case PT_SYSTIME:
    case PT_LONGLONG:
        value->integer = int64_t(le(8));
        return true;
    case PT_UNICODE:
        value->text = QString::fromUtf16(reinterpret_cast<const char16_t*>(v.constData()), v.size() / 2);
        return true;
    case PT_STRING8:
    case PT_BINARY:
    case PT_CLSID:
        value->bytes = v;
        return true;
    case PT_MV_BINARY:
        return mapi::SplitMultiValue(kept.type, v, &value->values);
    default: {
        // The source's bytes go on as they are: a multi-valued one only in a
        // layout its readers can split, whichever store it is written to.
        std::vector<QByteArray> values;
        if (!mapi::StoredForm(kept.type) || ((kept.type & MV_FLAG) && !mapi::SplitMultiValue(kept.type, v, &values)))
            return false;
        value->bytes = v;
        return true;
    }
    }
}

mapi::PropertyName NameOf(const KeptProperty& p)
{
    if (p.kind == KeptProperty::Kind::Stringed)
        return mapi::PropertyName{p.set, 0, p.name, true};
    return mapi::PropertyName{p.set, p.lid, QString(), false};
}

// The source's own values replace what the document gave.
void ApplyKept(const std::vector<KeptProperty>& kept, mapi::PropertyBag& props)
{
    for (const KeptProperty& p : kept) {
        mapi::Property value;
        if (!ModelValue(p, &value))
            continue;
        if (p.Named()) {
            props.SetNamed(NameOf(p), std::move(value));
        } else {
            value.id = p.id;
            props.Set(std::move(value));
        }
    }
}

// The text of a kept string property; "" when there is none.
QString KeptString(const std::vector<KeptProperty>& kept, uint16_t id)
{
    for (const KeptProperty& p : kept)
        if (!p.Named() && p.id == id && p.type == PT_UNICODE)
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(p.value.constData()), p.value.size() / 2);
    return QString();
}

// An address or a name as a group of the model holds it; "" when none.
QString Text(const mapi::PropertyBag& props, uint16_t id)
{
    const mapi::Property* p = props.Find(id);
    return p && p->type == PT_UNICODE ? p->text : QString();
}

// Whether the mail address the document gave is the one the source means:
// the source names that SMTP address itself, or has no address of its own
// and is named by the address or by the document's name for it. Then what
// the document made of the address (its type, an entry id, a search key)
// goes with the source's own values; an Exchange address, or another one,
// keeps the source's values alone.
bool SameMailAddress(const std::vector<KeptProperty>& kept, uint16_t addressType, uint16_t address, uint16_t name,
                     const QString& documentAddress, const QString& documentName)
{
    const QString type = KeptString(kept, addressType);
    const QString own = KeptString(kept, address);
    if ((!type.isEmpty() && type.compare(QLatin1String("SMTP"), Qt::CaseInsensitive) != 0) ||
        !documentAddress.contains(u'@'))
        return false;
    if (!own.isEmpty())
        return own.compare(documentAddress, Qt::CaseInsensitive) == 0;
    const QString ownName = KeptString(kept, name);
    return !ownName.isEmpty() &&
           (ownName.compare(documentAddress, Qt::CaseInsensitive) == 0 || ownName == documentName);
}

// The groups of properties that only make sense together: where the source
// holds any of a group's marks, what the document gave for the group goes
// whole, so that a sender's address the document made up ("Unknown") or a
// body the document derived never stands beside the source's own. A sender
// whose mail address the document gave (SameMailAddress) keeps what the
// document made of it beside the source's values.
void DropRebuiltGroups(const std::vector<KeptProperty>& kept, mapi::PropertyBag& props)
{
    struct Group {
        std::vector<uint16_t> marks, members;
        uint16_t addressType = 0, address = 0, name = 0;  // of a sender
    };
    static const std::vector<Group> kGroups = {
        // The source's HTML bytes are in the code page it names, or in none;
        // a plain body made from the RTF stays beside the source's RTF and
        // HTML where the source has none of its own.
        {{PR_HTML}, {PR_HTML, PR_INTERNET_CPID}},
        {{PR_RTF_COMPRESSED}, {PR_RTF_COMPRESSED}},
        // The RTF and a plain body made from it are in sync; the source's own
        // plain body says nothing of the kind.
        {{PR_BODY}, {PR_RTF_IN_SYNC}},
        {{PR_SENDER_NAME, PR_SENDER_ADDRTYPE, PR_SENDER_EMAIL, PR_SENDER_SMTP_ADDRESS, PR_SENDER_ENTRYID},
         {PR_SENDER_NAME, PR_SENDER_ADDRTYPE, PR_SENDER_EMAIL, PR_SENDER_SMTP_ADDRESS, PR_SENDER_ENTRYID,
          PR_SENDER_SEARCH_KEY},
         PR_SENDER_ADDRTYPE,
         PR_SENDER_EMAIL,
         PR_SENDER_NAME},
        {{PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_ADDRTYPE, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
          PR_SENT_REPRESENTING_SMTP_ADDRESS, PR_SENT_REPRESENTING_ENTRYID},
         {PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_ADDRTYPE, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
          PR_SENT_REPRESENTING_SMTP_ADDRESS, PR_SENT_REPRESENTING_ENTRYID, PR_SENT_REPRESENTING_SEARCH_KEY},
         PR_SENT_REPRESENTING_ADDRTYPE,
         PR_SENT_REPRESENTING_EMAIL_ADDRESS,
         PR_SENT_REPRESENTING_NAME},
    };
    for (const Group& group : kGroups) {
        const bool held = std::any_of(kept.begin(), kept.end(), [&group](const KeptProperty& p) {
            return !p.Named() && std::find(group.marks.begin(), group.marks.end(), p.id) != group.marks.end();
        });
        if (!held || (group.address && SameMailAddress(kept, group.addressType, group.address, group.name,
                                                       Text(props, group.address), Text(props, group.name))))
            continue;
        for (uint16_t id : group.members)
            props.Remove(id);
    }
}

// The source's recipient rows in place of the document's. A row that means
// the mail address of one the document gave (SameMailAddress) starts from
// that one, so that what the document made of the address (its type, an
// entry id, a search key) stays beside the source's values; any other row is
// the source's alone.
void ReplaceRecipients(const std::vector<std::vector<KeptProperty>>& rows, mapi::Message& message)
{
    std::vector<mapi::Recipient> rebuilt = std::move(message.recipients);
    std::vector<bool> taken(rebuilt.size());
    message.recipients.clear();
    for (const std::vector<KeptProperty>& row : rows) {
        mapi::Recipient recipient;
        for (size_t i = 0; i < rebuilt.size(); ++i) {
            if (!taken[i] &&
                SameMailAddress(row, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_DISPLAY_NAME,
                                Text(rebuilt[i].props, PR_EMAIL_ADDRESS), Text(rebuilt[i].props, PR_DISPLAY_NAME))) {
                taken[i] = true;
                recipient = rebuilt[i];
                break;
            }
        }
        ApplyKept(row, recipient.props);
        // What every recipient object has, where the source's row does not say.
        if (!recipient.props.Find(PR_ROWID))
            recipient.props.SetLong(PR_ROWID, int32_t(message.recipients.size()));
        if (!recipient.props.Find(PR_OBJECT_TYPE))
            recipient.props.SetLong(PR_OBJECT_TYPE, MAPI_MAILUSER);
        if (!recipient.props.Find(PR_DISPLAY_TYPE))
            recipient.props.SetLong(PR_DISPLAY_TYPE, DT_MAILUSER);
        message.recipients.push_back(std::move(recipient));
    }
}

// The kept record of a part of the document: the first not yet taken whose
// name is the part's and that is an attached message exactly when the part is
// one. Attachments keep their order in the document, though pictures the body
// shows move ahead of the others, so equal names are taken in turn.
const KeptAttachment* TakeKept(const KeptObject* kept, const MimeAttachment& part, std::vector<bool>& taken)
{
    if (!kept)
        return nullptr;
    for (size_t i = 0; i < kept->attachments.size(); ++i) {
        const KeptAttachment& candidate = kept->attachments[i];
        if (!taken[i] && candidate.name == part.fileName && bool(candidate.message) == bool(part.message)) {
            taken[i] = true;
            return &candidate;
        }
    }
    return nullptr;
}

void BuildMessage(const MimeMessage& eml, const ItemFiles* files, const KeptObject* kept, int depth,
                  mapi::Message& message);

void AddAttachments(const MimeMessage& eml, const KeptObject* kept, int depth, mapi::Message& message)
{
    std::vector<bool> taken(kept ? kept->attachments.size() : 0);
    for (MimeAttachment& part : eml.Attachments()) {
        const KeptAttachment* source = TakeKept(kept, part, taken);
        mapi::Attachment attachment;
        mapi::PropertyBag& props = attachment.props;
        const auto number = int32_t(message.attachments.size());
        props.SetLong(PR_ATTACH_NUM, number);
        props.SetLong(PR_OBJECT_TYPE, MAPI_ATTACH);
        props.SetLong(PR_RENDERING_POSITION, -1);
        if (!part.contentType.isEmpty())
            props.SetText(PR_ATTACH_MIME_TAG, part.contentType);
        // A picture the HTML body shows is hidden from the attachment list
        // and marked as rendered in the body. The document gives every other
        // attachment its file name as content id; that one is no id of the
        // item's and is not kept.
        if (!part.contentId.isEmpty() && (part.inlinePart || part.contentId != part.fileName))
            props.SetText(PR_ATTACH_CONTENT_ID, part.contentId);
        props.SetLong(PR_ATTACH_FLAGS, part.inlinePart ? ATT_MHTML_REF : 0);
        props.SetBool(PR_ATTACHMENT_HIDDEN, part.inlinePart);
        if (part.message && depth < kMaxEmbeddedDepth) {
            attachment.embedded = std::make_shared<mapi::Message>();
            BuildMessage(*part.message, nullptr, source ? source->message.get() : nullptr, depth + 1,
                         *attachment.embedded);
            const mapi::Property* subject = attachment.embedded->props.Find(PR_SUBJECT);
            QString name = part.fileName;
            if (name.isEmpty() && subject)
                name = subject->text;
            props.SetLong(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
            props.SetText(PR_DISPLAY_NAME, name);
        } else {
            QByteArray data = part.data;
            if (part.message)
                data = part.message->ToBytes();
            QString name = part.fileName;
            if (name.isEmpty())
                name = part.message ? QStringLiteral("message.eml") : QStringLiteral("attachment");
            props.SetLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
            props.SetText(PR_DISPLAY_NAME, name);
            props.SetText(PR_ATTACH_LONG_FILENAME, name);
            props.SetText(PR_ATTACH_FILENAME, ShortFileName(name));
            const QString extension = Extension(name);
            if (!extension.isEmpty())
                props.SetText(PR_ATTACH_EXTENSION, extension);
            props.SetLong(PR_ATTACH_SIZE, int32_t(qMin<qsizetype>(data.size(), 0x7FFFFFFF)));
            props.SetBytes(PR_ATTACH_DATA, data);
        }
        // Hidden as in the source (an exception of a series, a contact's
        // picture); a picture the body shows stays hidden whatever the
        // source said.
        if (source)
            ApplyKept(source->props, props);
        if (part.inlinePart)
            props.SetBool(PR_ATTACHMENT_HIDDEN, true);
        message.attachments.push_back(std::move(attachment));
    }
}

// The HTML with each META that names a charset naming UTF-8, the encoding
// the body is stored in: a META naming the charset the document had would
// have readers decode the UTF-8 bytes as that one.
QString WithUtf8Meta(const QString& html)
{
    static const QRegularExpression kMetaCharset(
        QStringLiteral("(<meta\\b[^>]*?\\bcharset\\s*=\\s*[\"']?)([^\"'\\s;/>]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    return out.replace(kMetaCharset, QStringLiteral("\\1utf-8"));
}

void SetBodies(const MimeMessage& eml, const QByteArray* rtf, mapi::PropertyBag& props)
{
    if (rtf && !rtf->isEmpty()) {
        props.SetBytes(PR_RTF_COMPRESSED, CompressRtf(*rtf));
        props.SetBool(PR_RTF_IN_SYNC, true);
        props.SetText(PR_BODY, RtfToPlainText(*rtf));
        return;
    }
    const QString text = eml.TextBody();
    if (!text.isEmpty())
        props.SetText(PR_BODY, text);
    const QString html = eml.HtmlBody();
    if (!html.isEmpty()) {
        props.SetBytes(PR_HTML, WithUtf8Meta(html).toUtf8());
        props.SetLong(PR_INTERNET_CPID, kUtf8CodePage);
    }
}

void BuildMessage(const MimeMessage& eml, const ItemFiles* files, const KeptObject* kept, int depth,
                  mapi::Message& message)
{
    const ItemDescription description = files ? files->description : ItemDescription();
    mapi::PropertyBag& props = message.props;
    props.SetText(PR_MESSAGE_CLASS, description.messageClass);
    // A new message gets a search key of its own.
    props.SetBytes(PR_SEARCH_KEY, QUuid::createUuid().toRfc4122());

    const QString subject = eml.Subject();
    QString prefix, normalized;
    SplitSubject(subject, &prefix, &normalized);
    props.SetText(PR_SUBJECT, subject);
    props.SetText(PR_SUBJECT_PREFIX, prefix);
    props.SetText(PR_NORMALIZED_SUBJECT, normalized);
    props.SetText(PR_CONVERSATION_TOPIC, normalized);

    const std::vector<MimeMailbox> from = eml.Addresses(MimeMessage::AddressHeader::From);
    if (!from.empty())
        SetSender(props, from.front());

    // With the source's own times at hand (the kept record), the item has
    // exactly those: the document's Date may have been made from them, and a
    // draft has no submit time. Without them the Date stands for both.
    const QDateTime date = eml.Date();
    int64_t submitted = 0;
    if (date.isValid() && !kept) {
        submitted = mapi::FileTimeFromUnix(date.toSecsSinceEpoch());
        props.SetTime(PR_CLIENT_SUBMIT_TIME, submitted);
    }
    const int64_t delivered = description.deliveryTime != 0 ? description.deliveryTime : submitted;
    if (delivered > 0)
        props.SetTime(PR_MESSAGE_DELIVERY_TIME, delivered);

    // The source's own transport headers come with the kept record; without
    // one the document's header block stands for them when it holds any.
    const QString headers = eml.HeaderBlock();
    if (!kept && HoldsTransportHeaders(headers))
        props.SetText(PR_TRANSPORT_HEADERS, headers);
    const QString messageId = eml.Header(QStringLiteral("Message-ID")).trimmed();
    if (!messageId.isEmpty())
        props.SetText(PR_INTERNET_MESSAGE_ID, messageId);
    const QString inReplyTo = eml.Header(QStringLiteral("In-Reply-To")).trimmed();
    if (!inReplyTo.isEmpty())
        props.SetText(PR_IN_REPLY_TO_ID, inReplyTo);
    const QString references = eml.Header(QStringLiteral("References")).trimmed();
    if (!references.isEmpty())
        props.SetText(PR_INTERNET_REFERENCES, references);

    SetBodies(eml, files ? &files->rtf : nullptr, props);

    AddRecipients(message, eml.Addresses(MimeMessage::AddressHeader::To), MAPI_TO, PR_DISPLAY_TO);
    AddRecipients(message, eml.Addresses(MimeMessage::AddressHeader::Cc), MAPI_CC, PR_DISPLAY_CC);
    AddRecipients(message, eml.Addresses(MimeMessage::AddressHeader::Bcc), MAPI_BCC, PR_DISPLAY_BCC);
    AddAttachments(eml, kept, depth, message);

    // The source's read and unsent state is kept; "has attachments" follows
    // what was really attached.
    int32_t flags = description.flags & (MSGFLAG_READ | MSGFLAG_UNSENT);
    if (!message.attachments.empty())
        flags |= MSGFLAG_HASATTACH;
    props.SetLong(PR_MESSAGE_FLAGS, flags);

    ApplyItemLines(description.kind, description.items, props);
    if (!kept)
        return;
    // The source's own properties over what the document and the item lines
    // gave, and its own recipient rows in place of the document's.
    DropRebuiltGroups(kept->props, props);
    ApplyKept(kept->props, props);
    if (!kept->recipients.empty())
        ReplaceRecipients(kept->recipients, message);
    // "Has attachments" still follows what was really attached.
    if (const mapi::Property* keptFlags = props.Find(PR_MESSAGE_FLAGS); keptFlags && keptFlags->type == PT_LONG) {
        const auto all = int32_t(keptFlags->integer);
        props.SetLong(PR_MESSAGE_FLAGS,
                      message.attachments.empty() ? all & ~MSGFLAG_HASATTACH : all | MSGFLAG_HASATTACH);
    }
}

// Reads the values the record keeps in files of the item's folder; a value
// whose file cannot be read whole is left out.
void ReadKeptFiles(KeptObject& object, const QString& folder)
{
    auto read = [&folder](std::vector<KeptProperty>& props) {
        for (KeptProperty& p : props) {
            if (p.file.isEmpty())
                continue;
            if (folder.isEmpty() || !ReadWhole(folder + p.file, kept::kMaxFileBytes, &p.value) ||
                (kept::FixedSize(p.type) != 0 && p.value.size() != kept::FixedSize(p.type)))
                p.type = 0;
            p.file.clear();
        }
        std::erase_if(props, [](const KeptProperty& p) { return p.type == 0; });
    };
    read(object.props);
    for (std::vector<KeptProperty>& row : object.recipients)
        read(row);
    for (KeptAttachment& a : object.attachments) {
        read(a.props);
        if (a.message)
            ReadKeptFiles(*a.message, folder);
    }
}

}  // namespace

bool ReadWhole(const QString& path, qint64 cap, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One size, checked once: a file that grows while it is read is cut at it.
    const qint64 size = file.size();
    if (size > cap)
        return false;
    *bytes = file.read(size);
    return bytes->size() == size;
}

void SplitSubject(const QString& subject, QString* prefix, QString* normalized)
{
    const qsizetype colon = subject.indexOf(u':');
    bool isPrefix = colon >= 1 && colon <= 3 && colon + 1 < subject.size() && subject[colon + 1] == u' ';
    for (qsizetype i = 0; isPrefix && i < colon; ++i)
        isPrefix = subject[i].isLetter();
    *prefix = isPrefix ? subject.left(colon + 2) : QString();
    *normalized = isPrefix ? subject.mid(colon + 2) : subject;
}

QString ShortFileName(const QString& longName)
{
    QString stem = longName, extension;
    const qsizetype dot = longName.lastIndexOf(u'.');
    if (dot > 0) {
        stem = longName.left(dot);
        extension = longName.mid(dot + 1);
    }
    const auto clean = [](const QString& text) {
        QString out;
        for (QChar c : text)
            if (c.unicode() > 0x20 && c.unicode() < 0x7F && !QStringLiteral(".\"*+,/:;<=>?[\\]|").contains(c))
                out.append(c.toUpper());
        return out;
    };
    stem = clean(stem);
    extension = clean(extension).left(3);
    if (stem.isEmpty())
        stem = QStringLiteral("ATTACH");
    if (stem.size() > 8)
        stem = stem.left(6) + QStringLiteral("~1");
    return extension.isEmpty() ? stem : stem + u'.' + extension;
}

bool BuildItemMessage(const ItemFiles& files, mapi::Message* message, QString* error)
{
    const std::unique_ptr<MimeMessage> eml = MimeMessage::LoadFromBytes(files.eml);
    if (!eml) {
        *error = QStringLiteral("the item's document does not parse");
        return false;
    }
    *message = mapi::Message();
    // A record that does not decode (none, or cut) keeps nothing: the item is
    // built as one without a record, its document's Date and header block
    // standing for its times and transport headers.
    KeptObject record;
    const bool haveKept = files.description.hasKept && kept::Decode(files.description.kept, &record);
    if (haveKept)
        ReadKeptFiles(record, files.folder);
    BuildMessage(*eml, &files, haveKept ? &record : nullptr, 0, *message);
    return true;
}
