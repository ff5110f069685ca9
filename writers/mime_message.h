#pragma once
// The program's own small MIME object layer. Everything that composes, parses
// or rewrites a MIME document goes through these two classes; the MIME library
// behind them is seen nowhere else.
//
// Every header value set here has CR, LF and NUL removed first, so text from a
// source file can never start a header of its own. Documents are written with
// CR LF line ends.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

enum class MimeEncoding { QuotedPrintable, Base64 };

class MimeMessage;

// One address of an address header: a name and an address, or a display name
// alone (a name without an SMTP address, written with an address that stands
// in for none and read back without it; or an empty group).
struct MimeMailbox {
    QString name;
    QString address;
};

// A part of a parsed document that is not one of its two bodies: a leaf with
// its decoded content, or an embedded message.
struct MimeAttachment {
    QString fileName;
    QString contentType;                         // "type/subtype", lower case
    QString contentId;                           // without angle brackets
    bool inlinePart = false;                     // disposition "inline"
    QByteArray data;                             // leaves only
    std::shared_ptr<const MimeMessage> message;  // message/rfc822 parts only
};

// One leaf of a parsed document as a viewer sees it.
struct MimeLeafInfo {
    QString mediaType;        // "text/html", lower case
    QString charset;          // the Content-Type charset parameter; "" when none
    QString contentId;        // without angle brackets
    QString contentLocation;  // the Content-Location header as written
    QString fileName;         // Content-Disposition filename or Content-Type name
    bool attachment = false;  // disposition attachment, or a part with a file name
    bool message = false;     // an embedded message (message/rfc822), not entered
};

// One part of a document: a leaf with content, a multipart, or an embedded
// message. A handle: copies refer to the same part, so a part stays reachable
// after it was appended to its parent.
class MimeEntity {
public:
    MimeEntity() = default;
    ~MimeEntity();
    MimeEntity(const MimeEntity& other);
    MimeEntity& operator=(const MimeEntity& other);

    static MimeEntity Multipart(const QString& subtype);
    // A leaf whose content is read from the file while the document is written,
    // so large attachments never sit in memory. Null when the file cannot be
    // opened.
    static MimeEntity FileLeaf(const QString& contentType, const QString& path, MimeEncoding encoding);
    static MimeEntity BytesLeaf(const QString& contentType, const QByteArray& content, MimeEncoding encoding);
    // message/rfc822 holding the document in the file, read as LoadFromFile
    // reads it; null when it does not parse.
    static MimeEntity MessageFromFile(const QString& path);

    bool IsNull() const { return m_object == nullptr; }
    void SetContentTypeParameter(const QString& name, const QString& value);
    // Disposition "attachment" or "inline" with the file name, quoted or
    // RFC 2231-encoded as the name needs.
    void SetFileName(const QString& name, bool inlinePart);
    // Angle brackets are added; brackets already around the id are not doubled.
    void SetContentId(const QString& id);
    bool Append(const MimeEntity& child);
    bool Remove(const MimeEntity& child);

private:
    friend class MimeMessage;
    explicit MimeEntity(void* object) : m_object(object) {}
    void* m_object = nullptr;  // a referenced GMimeObject
};

class MimeMessage {
public:
    MimeMessage();  // an empty message
    ~MimeMessage();
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    // Transport headers as a mail store keeps them: lines before the first
    // header line (such as "Microsoft Mail Internet Headers Version 2.0") are
    // dropped and a missing blank line is supplied. Null when nothing parses.
    static std::unique_ptr<MimeMessage> FromHeaderText(const QString& headers);
    // Multiparts nested more than maxNesting deep (embedded messages
    // included) are read as leaves of type "application/<subtype>", so that
    // no document takes long to parse. The default keeps every document the
    // composer writes whole.
    static constexpr int kMaxNesting = 32;
    static std::unique_ptr<MimeMessage> LoadFromFile(const QString& path, int maxNesting = kMaxNesting);
    static std::unique_ptr<MimeMessage> LoadFromBytes(const QByteArray& bytes, int maxNesting = kMaxNesting);
    // Problems the parser reported while loading this message.
    int ParseWarnings() const { return m_warnings; }

    // Decoded, unfolded header texts; "" when absent.
    QString Header(const QString& name) const;
    QString From() const { return Header(QStringLiteral("From")); }
    QString To() const { return Header(QStringLiteral("To")); }
    QString Cc() const { return Header(QStringLiteral("Cc")); }
    QString Subject() const;

    // Address texts are split on ';' only, never parsed as RFC 5322 lists
    // (which would merge "Doe, John" into two entries or drop some). Each
    // entry "name<addr>" (or a bare address) becomes a mailbox; one without
    // an SMTP address a mailbox of its name and a stand-in address in the
    // reserved domain "invalid": its X.500 address encapsulated as Exchange
    // does it ("IMCEAEX-_O=ORG_CN=DOE@invalid"), else "unknown@invalid".
    // Addresses() reads a stand-in back as no address.
    void SetFrom(const QString& text) { SetAddressHeader(0, text); }
    void SetTo(const QString& text) { SetAddressHeader(1, text); }
    void SetCc(const QString& text) { SetAddressHeader(2, text); }
    void SetSubject(const QString& text);
    void SetDate(int64_t unixSeconds);  // written with the local offset
    // Sets a header of the message (replacing one of that name), encoded as
    // its kind of field needs; an empty value removes it.
    void SetHeader(const QString& name, const QString& value);

    // Replaces the whole body tree, with the old parts' Content-* headers.
    void SetRoot(const MimeEntity& root);

    // The first text/plain or text/html part that is not an attachment, depth
    // first, decoded; the text ends at its first NUL.
    QString TextBody() const;
    QString HtmlBody() const;
    // Replaces that body's content (UTF-8, quoted-printable). When only the
    // other kind exists the two become a multipart/alternative; "" removes the
    // body of that kind.
    void SetTextBody(const QString& text);
    void SetHtmlBody(const QString& html);

    // File names of the attachments in document order; an embedded message is
    // one attachment, not searched inside.
    std::vector<QString> AttachmentNames() const;

    // The parsed addresses of one header; groups with members give their
    // members. A stand-in address (see SetFrom) gives the name alone, or the
    // X.500 address it holds when there is no name.
    enum class AddressHeader { From, Sender, ReplyTo, To, Cc, Bcc };
    std::vector<MimeMailbox> Addresses(AddressHeader header) const;
    // The Date header; invalid when there is none or it does not parse.
    QDateTime Date() const;
    // The message's own header lines as the document holds them (CR LF).
    QString HeaderBlock() const;
    // Every part other than the two bodies (TextBody, HtmlBody), depth first,
    // in document order; an embedded message is one attachment whose own
    // parts stay inside it.
    std::vector<MimeAttachment> Attachments() const;

    // The leaves of the document, depth first in document order; multiparts
    // nested deeper than maxDepth are not entered.
    std::vector<MimeLeafInfo> Leaves(int maxDepth) const;
    // The decoded content of leaf index of the last Leaves() call, at most cap
    // bytes; truncated tells whether there was more. Empty for an embedded
    // message or an index out of range.
    QByteArray LeafContent(size_t index, qint64 cap, bool* truncated) const;

    // Writes path + ".tmp" and renames it over path, so path holds either the
    // old file or the whole new document. trailer is written after the message.
    // Nothing is synced unless syncAtClose asks for one fsync before the file
    // is closed (for a final output; never for scratch files).
    bool WriteToFile(const QString& path, const QByteArray& trailer = QByteArray(), bool syncAtClose = false) const;
    // Writes the document once into a file that must not exist yet (no
    // temporary, no rename); a write that fails removes what it left.
    // syncAtClose as above.
    bool WriteNewFile(const QString& path, bool syncAtClose = false) const;
    QByteArray ToBytes() const;

private:
    static std::unique_ptr<MimeMessage> Parse(void* stream);        // takes the GMimeStream's reference
    static std::shared_ptr<const MimeMessage> Wrap(void* message);  // adds a GMimeMessage reference
    void SetAddressHeader(int kind, const QString& text);
    void SetBody(bool html, const QString& text);
    void* m_message = nullptr;  // GMimeMessage
    int m_warnings = 0;
    mutable std::vector<void*> m_leaves;  // GMimeObjects of the last Leaves() call, owned by the message
};

// A content type that a leaf part can carry, with its parameters; fallback when
// the text is empty, unparsable or names a multipart or message type.
QString LeafContentType(const QString& text, const QString& fallback);

// Header text with CR, LF and NUL taken out: a run of line breaks becomes one
// blank, so folded text keeps its word gaps.
QString CleanHeaderValue(const QString& text);

// Content encodings exactly as the document writer applies them, with LF line
// ends (the writer turns every LF into CR LF afterwards).
QByteArray EncodeQuotedPrintable(const QByteArray& content);
QByteArray EncodeBase64(const QByteArray& content);
// The Date field's value of a moment in the local zone, as the document
// writer writes it: "Tue, 30 Jul 2019 07:51:02 +0200" (English names, the
// zone's offset at that moment, seconds of an old local mean time dropped).
// The zone is read once for each value of TZ, not again for every date.
QByteArray LocalDateFieldValue(int64_t unixSeconds);

// A fresh multipart boundary in the writer's own form ("=-" and 20 random
// base64 characters); no encoded content line can hold it.
QByteArray NewBoundary();
