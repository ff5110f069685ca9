/*
 * Turns the tagged "label : value" item text into the pieces and formats that a saved non-mail
 * item needs. RewriteNonMailEml runs this flow. It reformats the date lines, loads the message,
 * prefixes the subject with the kind, sets the date, and replaces the bodies with the RTF body's
 * text. It then places the item details either as the whole body or ahead of the existing notes.
 * Finally it keeps a copy under emlPath + "_" and writes the message back with CR LF line endings.
 * The line helpers count items by closing tags and find them by opening tags, so text outside the
 * tags is ignored.
 */
#include "item_text_rewrite.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>

#include "engine/item_types.h"
#include "mime_message.h"
#include "platform/filetime.h"
#include "platform/new_file.h"
#include "platform/rtf_to_text.h"

namespace {

const QString kOpenTag = QStringLiteral("<ITEM>");
const QString kCloseTag = QStringLiteral("</ITEM>");
const QString kSeparator = QStringLiteral(" : ");
// Upper bound on how much of an RTF body file is read into memory.
constexpr qint64 kMaxRtfBytes = 64 * 1024 * 1024;
// FILETIME counts 100-nanosecond ticks from 1601. Subtracting this value and dividing by 10000000
// gives Unix seconds.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

bool IsDateLabel(const QString& label)
{
    static const QStringList labels = {
        QStringLiteral("START TIME"),          QStringLiteral("END TIME"),
        QStringLiteral("START DATE"),          QStringLiteral("DUE DATE"),
        QStringLiteral("WEDDING_ANNIVERSARY"), QStringLiteral("BIRTHDAY"),
        QStringLiteral("COMPLETED DATE"),      QStringLiteral("LAST UPDATED"),
    };
    // A label in any other case, or with extra spaces, keeps its raw number.
    return labels.contains(label);  // exact and case-sensitive
}

bool LocalTimeOf(int64_t fileTime, CalendarTime* local)
{
    // Negative values are rejected before the cast to unsigned. A local year of 1900 or earlier
    // counts as no date, which also rules out the zero FILETIME.
    return fileTime >= 0 && FileTimeToLocal(uint64_t(fileTime), local) && local->year > 1900;
}

int64_t LeadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + uint64_t(text[i].unicode() - '0');
        if (value > uint64_t(INT64_MAX))
            return negative ? INT64_MIN : INT64_MAX;
    }
    return negative ? -int64_t(value) : int64_t(value);
}

QString RemoveTags(QString text)
{
    // Removes every tag, not just the first one, so text made of several item lines becomes one
    // untagged run.
    text.remove(kOpenTag);
    text.remove(kCloseTag);
    return text;
}

// Text shown literally inside HTML: markup characters escaped, line breaks kept.
QString HtmlText(const QString& text)
{
    QString html = text.toHtmlEscaped();
    // CR LF is replaced first, so one line break becomes one <br> and not two.
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    html.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

QString ItemTextAsHtml(const QString& itemText)
{
    QString html = QStringLiteral("<html><body>");
    const int lines = CountItemLines(itemText);
    for (int i = 0; i < lines; ++i)
        html += QStringLiteral("<p>") + HtmlText(GetItemLineText(itemText, i)) + QStringLiteral("</p>\r\n");
    return html + QStringLiteral("</body></html>");
}

// The details of a contact or distribution list before its notes, in each
// body the document has (a body it lacks is not made): nothing else carries
// them to a mail program.
void PutDetailsBeforeNotes(MimeMessage& message, const QString& items)
{
    // The text body gets the untagged item lines, then a blank line, then the original text.
    const QString text = message.TextBody();
    if (!EmptyIfBlank(text).isEmpty())
        message.SetTextBody(RemoveTags(items) + QStringLiteral("\r\n") + text);
    QString html = message.HtmlBody();
    if (EmptyIfBlank(html).isEmpty())
        return;
    QString paragraphs;
    const int lines = CountItemLines(items);
    for (int i = 0; i < lines; ++i)
        paragraphs += QStringLiteral("<p>") + HtmlText(GetItemLineText(items, i)) + QStringLiteral("</p>\r\n");
    // Inside the body element when there is one, so the page stays one page.
    static const QRegularExpression bodyTag(QStringLiteral("<body[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = bodyTag.match(html);
    // Without a body tag the details go at the very start of the HTML. Either way an <hr>
    // separates them from the notes.
    html.insert(match.hasMatch() ? match.capturedEnd() : 0, paragraphs + QStringLiteral("<hr>\r\n"));
    message.SetHtmlBody(html);
}

}  // namespace

int CountItemLines(const QString& text)
{
    // Counts closing tags; an opening tag that is never closed is not a line.
    return int(text.count(kCloseTag));
}

QString FirstItemLineText(const QString& text)
{
    const qsizetype end = text.indexOf(kCloseTag);
    // Only the text before the first closing tag is kept. Any opening tag in it is removed, along
    // with any text that came before that tag.
    return RemoveTags(end < 0 ? text : text.left(end));
}

QString GetItemLineText(const QString& text, int n)
{
    qsizetype pos = text.indexOf(kOpenTag);
    for (int i = 0; i < n && pos >= 0; ++i)
        pos = text.indexOf(kOpenTag, pos + 1);
    if (pos < 0 || n < 0)
        return QString();
    return FirstItemLineText(text.mid(pos));
}

void SplitItemLineText(const QString& line, QString* label, QString* value)
{
    // Only the first separator splits, so "NOTE : x : y" gives label "NOTE" and value "x : y".
    const qsizetype at = line.indexOf(kSeparator);
    if (at < 0) {
        label->clear();
        value->clear();
        return;
    }
    *label = line.left(at);
    *value = line.mid(at + kSeparator.size());
}

QString FormatFileTimeText(const QString& text)
{
    CalendarTime local;
    // LeadingInteger ignores anything after the digits, so a value followed by trailing text still
    // formats.
    if (!LocalTimeOf(LeadingInteger(text), &local))
        return QString();
    return FormatCalendarTime(local, "%a %m/%d/%Y %H:%M %p");
}

int64_t ItemDateFromFileTime(int64_t fileTime)
{
    CalendarTime local;
    if (!LocalTimeOf(fileTime, &local))
        return QDateTime::currentSecsSinceEpoch();
    // Example: 116444736010000000 gives (116444736010000000 − 116444736000000000) / 10000000 = 1
    // second after 1970.
    return (fileTime - kUnixEpochAsFileTime) / 10000000;
}

QString FormatItemDates(const QString& text)
{
    QString result;
    const int lines = CountItemLines(text);
    for (int i = 0; i < lines; ++i) {
        QString label, value;
        SplitItemLineText(GetItemLineText(text, i), &label, &value);
        if (IsDateLabel(label))
            value = FormatFileTimeText(value);
        result += kOpenTag + label + kSeparator + value + kCloseTag + QStringLiteral("\r\n");
    }
    return result;
}

QString EmptyIfBlank(const QString& text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0x0D:
        case 0x0A:
        case 0x09:
        case 0x20:
        case '.':
        case '&':
        case '#':
        case '0':
        case ';':
        case 0x01:
            continue;
        default:
            return text;
        }
    }
    return QString();
}

bool RewriteNonMailEml(const QString& emlPath, const QString& itemText, const QString& rtfPath, int64_t deliveryTime,
                       const QString& kindText)
{
    // Dates are formatted before the message is loaded, so every later step sees readable date
    // values.
    const QString items = FormatItemDates(itemText);
    const std::unique_ptr<MimeMessage> message = MimeMessage::LoadFromFile(emlPath);
    if (!message)
        return false;
    message->SetSubject(kindText + QLatin1Char(':') + message->Subject());
    // The delivery time dates the item. Without one the document keeps the
    // date it took from the item's own times (when it was made or changed);
    // only a document without any date gets the current time.
    CalendarTime delivered;
    // Either branch calls ItemDateFromFileTime, which falls back to the current time when the
    // delivery time is unusable. That fallback is only used when the message had no valid date of
    // its own.
    if (LocalTimeOf(deliveryTime, &delivered) || !message->Date().isValid())
        message->SetDate(ItemDateFromFileTime(deliveryTime));

    if (!rtfPath.isEmpty()) {
        // The RTF goes to the converter byte for byte: its line breaks end
        // control words, so they must not be taken out.
        QFile rtfFile(rtfPath);
        const QByteArray rtf = rtfFile.open(QIODevice::ReadOnly)
                                   ? rtfFile.read(qMin(kMaxRtfBytes, rtfFile.size()))  // read(n) reserves n bytes
                                   : QByteArray();
        const QString text = RtfToPlainText(rtf);
        // An RTF body that is blank clears the HTML body, so stale HTML from the loaded message
        // does not survive next to the new text.
        message->SetHtmlBody(EmptyIfBlank(text).isEmpty() ? QString()
                                                          : QStringLiteral("<html><body><p>") + HtmlText(text) +
                                                                QStringLiteral("</p></body></html>"));
        message->SetTextBody(text);
    }

    // Only when both bodies are blank is the item text used as the whole body; otherwise the
    // details are placed before the notes.
    if (EmptyIfBlank(message->TextBody()).isEmpty() && EmptyIfBlank(message->HtmlBody()).isEmpty()) {
        QString paragraphs = items;
        paragraphs.replace(kOpenTag, QStringLiteral("<p>"));
        paragraphs.replace(kCloseTag, QStringLiteral("</p>"));
        message->SetHtmlBody(ItemTextAsHtml(items));
        message->SetTextBody(paragraphs);
    } else {
        // An item with notes of its own keeps its details too, ahead of the
        // notes, so the saved message holds everything the item held.
        PutDetailsBeforeNotes(*message, items);
    }

    const QString keptCopy = emlPath + QLatin1Char('_');
    // Any earlier copy is removed first, because QFile::copy will not overwrite an existing file.
    QFile::remove(keptCopy);
    // errno is cleared so that the value reported after a failed copy comes from the copy itself.
    errno = 0;
    if (!QFile::copy(emlPath, keptCopy)) {
        NoteNewFileWriteError(errno);
        return false;
    }
    if (!message->WriteToFile(emlPath, QByteArrayLiteral("\r\n"))) {
        // When the write fails, the copy is deleted so that no kept copy is left beside the
        // message.
        QFile::remove(keptCopy);
        return false;
    }
    return true;
}
