/*
 * Reads the description file laid out in the header. The bytes are decoded as UTF-16LE and the
 * trailing id line is cut off first. The five fixed lines are then taken in order by TakeLine, an
 * optional kept line follows, and whatever remains goes to ParseItemLines. Each fixed line is
 * consumed whether or not it parses, so a short file leaves the later fields at their defaults.
 */
#include "item_description.h"

#include "engine/item_types.h"
#include "writers/store_writer_records.h"

namespace {

QString DecodeUtf16Le(const QByteArray& bytes)
{
    // An odd trailing byte is dropped: 5 bytes give 2 units.
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        text[i] = QChar(char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8)));
    // The mark is removed so that the kind line compares without it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// The line starting at pos, without its line end; pos moves past the line end.
QString TakeLine(const QString& text, qsizetype* pos)
{
    if (*pos >= text.size())
        return QString();
    // A last line without LF runs to the end, and pos becomes text.size(), so every later call
    // returns an empty string.
    const qsizetype end = text.indexOf(u'\n', *pos);
    QString line = text.mid(*pos, end < 0 ? -1 : end - *pos);
    *pos = end < 0 ? text.size() : end + 1;
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

}  // namespace

std::vector<std::pair<QString, QString>> ParseItemLines(const QString& text)
{
    static const QString kOpen = QStringLiteral("<ITEM>");
    static const QString kClose = QStringLiteral("</ITEM>");
    static const QString kSeparator = QStringLiteral(" : ");
    std::vector<std::pair<QString, QString>> items;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(kOpen, pos);
        if (open < 0)
            break;
        const qsizetype start = open + kOpen.size();
        const qsizetype close = text.indexOf(kClose, start);
        if (close < 0)
            break;
        const QString content = text.mid(start, close - start);
        // pos moves past the close before the split, so a skipped block never stalls the loop.
        pos = close + kClose.size();
        const qsizetype separator = content.indexOf(kSeparator);
        // Zero as well as -1 skips the block, so an empty label is dropped; "<ITEM>Name : A :
        // B</ITEM>" gives ("Name", "A : B").
        if (separator <= 0)
            continue;
        items.emplace_back(content.left(separator), content.mid(separator + kSeparator.size()));
    }
    return items;
}

ItemDescription ParseItemDescription(const QByteArray& bytes)
{
    QString text = DecodeUtf16Le(bytes);
    ItemDescription description;
    // The id line closes the file; it is cut off before the item text is read.
    const QString close = QLatin1String(kDescriptionIdClose) + QLatin1String("\r\n");
    if (text.endsWith(close)) {
        const qsizetype open = text.lastIndexOf(QLatin1String(kDescriptionIdOpen));
        if (open >= 0) {
            // sizeof counts the tag's terminating NUL, hence the minus one.
            const qsizetype start = open + qsizetype(sizeof kDescriptionIdOpen) - 1;
            description.itemId = text.mid(start, text.size() - close.size() - start);
            text.truncate(open);
        }
    }
    qsizetype pos = 0;
    const QString kind = TakeLine(text, &pos).trimmed();
    if (!kind.isEmpty())
        description.kind = kind;
    const QString rtf = TakeLine(text, &pos);
    description.rtfPath = rtf == QLatin1String("NO") ? QString() : rtf;
    description.deliveryTime = TakeLine(text, &pos).trimmed().toLongLong();
    const QString messageClass = TakeLine(text, &pos).trimmed();
    if (!messageClass.isEmpty())
        description.messageClass = messageClass;
    description.flags = TakeLine(text, &pos).trimmed().toInt();
    static const QString kKept = QLatin1String(CItemInfo::kKeptPropertiesLine);
    if (QStringView(text).mid(pos).startsWith(kKept)) {
        const QString line = TakeLine(text, &pos);
        description.hasKept = true;
        description.kept = QByteArray::fromHex(line.mid(kKept.size()).trimmed().toLatin1());
    }
    description.items = ParseItemLines(text.mid(pos));
    return description;
}
