#pragma once
// The records that carry one item from the engine to the output writers and
// the interface, and the sinks through which the engine lists and previews
// items. Header-only on purpose: the writers use these types without linking
// the engine.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/kept_properties.h"
#include "engine/recurrence.h"

// ---- item kinds; the values double as the row's type image
constexpr int ITEM_KIND_MAIL = 0;
constexpr int ITEM_KIND_JOURNAL = 6;
constexpr int ITEM_KIND_TASK = 7;
constexpr int ITEM_KIND_APPOINTMENT = 8;
constexpr int ITEM_KIND_CONTACT = 9;
constexpr int ITEM_KIND_STICKY_NOTE = 10;
constexpr int ITEM_KIND_DIST_LIST = 11;

// Other row images of the item list.
constexpr int ITEM_IMAGE_UNREAD_MAIL = 0;
constexpr int ITEM_IMAGE_READ_MAIL = 1;
constexpr int ITEM_IMAGE_HIGH_IMPORTANCE = 2;
constexpr int ITEM_IMAGE_LOW_IMPORTANCE = 3;
constexpr int ITEM_IMAGE_ATTACHMENT = 5;
constexpr int ITEM_IMAGE_NONE = -1;

// Kind texts of CItemInfo. The save steps and the rewrite of non-mail documents
// compare them exactly, so "CALENDER" keeps its spelling.
inline constexpr const char* ITEM_TEXT_EMAIL = "EMAIL";
inline constexpr const char* ITEM_TEXT_JOURNAL = "JOURNAL";
inline constexpr const char* ITEM_TEXT_TASK = "TASK";
inline constexpr const char* ITEM_TEXT_CALENDER = "CALENDER";
inline constexpr const char* ITEM_TEXT_CONTACT = "CONTACT";

// A class keyword and the kind it stands for.
struct ClassWordRule {
    const char* word;
    int kind;
};

// The kind of the first rule whose word the class holds, compared in ASCII
// upper case (the class is an ASCII keyword and the locale must not change the
// answer); fallback when no rule matches.
template <size_t N>
int KindFromClassWords(const QString& cls, const ClassWordRule (&rules)[N], int fallback)
{
    QString upper = cls;
    for (QChar& c : upper) {
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    for (const ClassWordRule& rule : rules) {
        if (upper.contains(QLatin1String(rule.word)))
            return rule.kind;
    }
    return fallback;
}

// The kind of an item by its message class. The tests run in this order and
// the first hit decides, so a class holding both "IPM.NOTE" and "MEETING" is
// mail.
inline int ItemKindFromClass(const QString& messageClass)
{
    static constexpr ClassWordRule rules[] = {
        {"IPM.CONTACT", ITEM_KIND_CONTACT},   {"IPM.TASK", ITEM_KIND_TASK},
        {"IPM.NOTE", ITEM_KIND_MAIL},         {"IPM.POST", ITEM_KIND_MAIL},
        {"IPM.APPO", ITEM_KIND_APPOINTMENT},  {"IPM.SCHEDULE", ITEM_KIND_APPOINTMENT},
        {"MEETING", ITEM_KIND_APPOINTMENT},   {"IPM.ACTIVITY", ITEM_KIND_JOURNAL},
        {"IPM.STICK", ITEM_KIND_STICKY_NOTE}, {"IPM.DIST", ITEM_KIND_DIST_LIST},
    };
    return KindFromClassWords(messageClass, rules, ITEM_KIND_MAIL);
}

// Names one message of the source file: its node and the two blocks of that
// node. Opening uses only the blocks.
struct ITEM_LOCATOR {
    uint64_t nid = 0;
    uint64_t dataBid = 0;
    uint64_t subnodeBid = 0;  // 0 when the node has none
};
static_assert(sizeof(ITEM_LOCATOR) == 24);

// Summary of the item opened last; read by the save steps.
class CItemInfo {
public:
    QString m_strKindText = QLatin1String(ITEM_TEXT_EMAIL);
    QString m_strRtfBodyFile;     // the ".Rtf" body when that body was chosen, else empty
    int64_t m_nDeliveryTime = 0;  // raw FILETIME of 0x0E06, 0 when missing
    QString m_strMessageClass;
    uint32_t m_nMessageFlags = 0;
    QString m_strSubject;
    QString m_strExtraInfo;  // labelled item text of contacts, tasks, appointments, journal entries
    QString m_strSender;
    // Save mode: what the item keeps of its source beyond its document
    // (engine/kept_properties.h), encoded; empty when nothing.
    QByteArray m_keptProperties;

    void Clear() { *this = CItemInfo(); }

    // The text of the item description file that the store writer reads
    // beside each item: kind, RTF body file or "NO", delivery time, class
    // ("IPM.Note" when empty), flags (signed), the kept source properties
    // (kKeptPropertiesLine and their bytes as hex digits), one per line
    // ending CR LF, then the item text unchanged. The first six lines are one
    // line each: a CR or LF inside them (a class from a damaged file) becomes
    // a blank, so the lines after it keep their places.
    QString FormatInfoText() const
    {
        auto line = [](QString text) {
            text.replace(QLatin1Char('\r'), QLatin1Char(' '));
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            return text + QLatin1String("\r\n");
        };
        return line(m_strKindText) + line(m_strRtfBodyFile.isEmpty() ? QStringLiteral("NO") : m_strRtfBodyFile) +
               line(QString::number(static_cast<qlonglong>(m_nDeliveryTime))) +
               line(m_strMessageClass.isEmpty() ? QStringLiteral("IPM.Note") : m_strMessageClass) +
               line(QString::number(static_cast<int32_t>(m_nMessageFlags))) +
               line(QLatin1String(kKeptPropertiesLine) + QString::fromLatin1(m_keptProperties.toHex())) +
               m_strExtraInfo;
    }
    // The start of the description's sixth line. An item text starts with
    // "<ITEM>", so a reader tells this line from the item text by it.
    static constexpr char kKeptPropertiesLine[] = "KEPT PROPERTIES ";
};

// One message's header fields and body files as the engine reads them.
class CMessageParts {
public:
    QString m_strSender;
    QString m_strTo;
    QString m_strCc;
    QString m_strBcc;
    QString m_strPlainBodyFile;
    QString m_strHtmlBodyFile;
    QString m_strRtfBodyFile;
    QString m_strHeaders;  // raw transport headers
    QString m_strSubject;
    QString m_strDeliveryTimeText;
    // The bytes of the plain, HTML and RTF body files when they were written
    // from memory (or a small spill file was read), so the composer takes
    // them from here instead of reading the files back; null when the file
    // is a large spill file.
    QByteArray m_plainBodyBytes;
    QByteArray m_htmlBodyBytes;
    QByteArray m_rtfBodyBytes;
    // Body files named above that are not made yet, with their bytes: the
    // composer takes the bytes, and a file is made only when one is handed
    // on as a file.
    std::vector<std::pair<QString, QByteArray>> m_unwrittenFiles;
    uint8_t m_bBodyIsUtf16 = 0;  // the plain body file holds UTF-16LE units
    uint8_t m_bHtmlIsUtf16 = 0;  // the HTML body file holds UTF-16LE units (a PT_UNICODE 0x1013)
    // Windows code page of 8-bit and HTML bodies (0x3FDE, else 0x3FFD); 0 when
    // the message names none.
    uint32_t m_nCodePage = 0;
    CItemInfo m_info;  // delivery time, class, flags and subject
};

// The attachments of one message, four parallel lists: entry i of each
// describes attachment i. The paths name files in the working folder by
// GUIDs; the names are only display and MIME file names. Beside them, the
// bytes of each file when they were at hand (null otherwise), which the
// composer takes instead of reading the file: a file whose bytes are kept
// here may not be made at all. Bytes are kept only up to kMaxKeptBytes for the
// whole message: larger attachments are streamed from their files, so a
// message with many big attachments is never held whole.
class CAttachmentSet {
public:
    static constexpr qsizetype kMaxKeptBytes = qsizetype(16) << 20;

    std::vector<QString> m_contentTypes;
    std::vector<QString> m_fileNames;
    std::vector<QString> m_filePaths;
    std::vector<QString> m_contentIds;
    std::vector<QByteArray> m_fileBytes;
    // Save mode: what each attachment keeps of its source, in the order of
    // the lists (may be shorter than they are).
    std::vector<KeptAttachment> m_kept;

    size_t Count() const { return m_filePaths.size(); }
    void Append(const QString& type, const QString& name, const QString& path, const QString& id,
                const QByteArray& bytes = QByteArray())
    {
        m_contentTypes.push_back(type);
        m_fileNames.push_back(name);
        m_filePaths.push_back(path);
        m_contentIds.push_back(id);
        const bool keep = WouldKeep(bytes);
        m_fileBytes.push_back(keep ? bytes : QByteArray());
        m_keptBytes += keep ? bytes.size() : 0;
    }
    // Whether Append would keep these bytes.
    bool WouldKeep(const QByteArray& bytes) const
    {
        return !bytes.isNull() && bytes.size() <= kMaxKeptBytes - m_keptBytes;
    }
    // The bytes of file i when they are at hand; null: read the file.
    QByteArray FileBytes(size_t i) const { return i < m_fileBytes.size() ? m_fileBytes[i] : QByteArray(); }

private:
    qsizetype m_keptBytes = 0;
};

// ---- the item list: rows and contact cards

// One row as the engine sees it: what to show, not how. The interface maps it
// to its columns and keeps the locator out of sight.
struct ItemRow {
    ITEM_LOCATOR locator;
    int kindImage = ITEM_KIND_MAIL;         // ITEM_KIND_* or ITEM_IMAGE_READ_MAIL
    int importanceImage = ITEM_IMAGE_NONE;  // ITEM_IMAGE_HIGH_/LOW_IMPORTANCE or none
    bool hasAttachment = false;
    QString from;
    QString subject;      // prefix and subject
    QString dateText;     // display form, empty when the item has no usable date
    bool lost = false;    // shown red, with "Lost/Deleted"
    bool unread = false;  // shown on a grey background
};

class IItemListSink {
public:
    virtual ~IItemListSink() = default;
    virtual void ClearRows() = 0;
    // Rows come in batches between two pump calls, so the view lays out once
    // per batch rather than once per row.
    virtual void AddRows(const std::vector<ItemRow>& rows) = 0;
    void AddRow(const ItemRow& row) { AddRows(std::vector<ItemRow>{row}); }
    virtual void ResetCards() = 0;
    virtual void AddCard(const QString& text) = 0;  // listing form of the contact text
};

// The calendar of the item list. Instants are UTC FILETIMEs; the view converts
// them to local time. colorRef is 0x00BBGGRR.
class ICalendarSink {
public:
    virtual ~ICalendarSink() = default;
    virtual void AddAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef) = 0;
    // A recurring series, with the start and end of its first occurrence. A
    // calendar that cannot draw series shows that occurrence only.
    virtual void AddRecurringAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description,
                                         uint32_t colorRef, const AppointmentRecurrence& recurrence)
    {
        (void)recurrence;
        AddAppointment(startUtc, endUtc, description, colorRef);
    }
    virtual void SetDate(uint64_t utc) = 0;
};

// The preview of the item opened last.
class IPreviewSink {
public:
    virtual ~IPreviewSink() = default;
    virtual void ShowPage(const QString& documentPath) = 0;
    virtual void ShowRtfBody(const QString& rtfPath) = 0;
    virtual void ShowAttachments(const std::vector<QString>& names) = 0;
    virtual void SetTo(const QString& text) = 0;
    virtual void SetItemDetails(const QString& text) = 0;
};

// ---- the MIME services the engine calls (implemented in writers/)

// What one composition is given. Named fields instead of positional lists, so
// attachment ids and paths cannot change places on the way.
struct MimeComposeRequest {
    QString folder;    // working folder, ending with '/'
    QString bodyFile;  // HTML or plain body
    // The body file's bytes when the engine has them in memory; null: the
    // composer reads bodyFile.
    QByteArray bodyBytes;
    bool plainBody = false;
    // The body file holds UTF-16LE units; it is transcoded and labelled utf-8.
    bool bodyIsUtf16 = false;
    // MIME charset of an 8-bit or HTML body ("windows-1252" ...); empty: none.
    QString charset;
    // With an HTML body: the plain text of the same message, composed as its
    // multipart/alternative partner (same encoding rules as the body file).
    QString alternativeTextFile;
    bool alternativeTextIsUtf16 = false;
    // Content types that are empty or unusable go out as
    // application/octet-stream; "message/rfc822" marks an embedded message
    // whose file is a composed document.
    CAttachmentSet attachments;
    QString to;
    QString cc;  // set only when the raw headers carry no Cc
    QString from;
    QString subject;
    QString rawHeaders;
    // The item's own time (FILETIME) for the Date field of a document whose
    // raw headers hold none; 0: no Date field.
    int64_t date = 0;
    // Fields from the item's own properties, each written only where the raw
    // headers lack it; empty: none. importance is "high" or "low" (a normal
    // one is not written, as mail programs do).
    QString messageId, inReplyTo, references;
    QString importance;
    QStringList keywords;
};

// A document path, and whether it is a composed document. On failure the path
// is the body file, which the preview may still show but nothing may save as
// a message.
struct MimeComposeResult {
    QString path;
    bool ok = false;
    // Attachments missing from the document: files that could not be read, or
    // that stopped the write.
    int attachmentsLeftOut = 0;
};

class IMimeServices {
public:
    virtual ~IMimeServices() = default;
    virtual MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request) = 0;
    // The From of raw transport headers as a reader shows it; "" when none.
    virtual QString SenderFromHeaders(const QString& headers) = 0;
};
