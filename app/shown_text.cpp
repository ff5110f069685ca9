/*
 * Prepares text for the plain preview box so that its layout stays fast. ShownPlainText first
 * scans the text up to the character cap and returns it unchanged when no paragraph, line count or
 * cap needs cutting. Otherwise it rebuilds the text paragraph by paragraph: long ones are broken
 * with ShownLineBreak, output stops at the line bound, and the notice of the bound that cut it is
 * appended. ShownPrefix keeps surrogate pairs whole at each cut.
 */
#include "app/shown_text.h"

#include <QLocale>

bool EndsShownParagraph(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
           c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

qsizetype ShownParagraphEnd(QStringView text, qsizetype at)
{
    // A lone CR at the end of the text counts as 1, so callers skip both CR and LF and count them
    // as one line end.
    return text[at] == QLatin1Char('\r') && at + 1 < text.size() && text[at + 1] == QLatin1Char('\n') ? 2 : 1;
}

qsizetype ShownPrefix(QStringView text, qsizetype count)
{
    if (count >= text.size())
        return text.size();
    // For example, count 5 with a surrogate pair at [4] and [5] gives 4, so the pair is not split.
    if (count > 0 && text[count - 1].isHighSurrogate() && text[count].isLowSurrogate())
        --count;
    return count;
}

qsizetype ShownLineBreak(QStringView text, qsizetype room, bool breakBefore)
{
    if (room >= text.size())
        return text.size();
    // A blank at i-1 gives i, so the blank stays on this line and the result is never 0 here.
    for (qsizetype i = room; i > 0; --i) {
        if (text[i - 1].isSpace())
            return i;
    }
    return breakBefore ? 0 : ShownPrefix(text, room);
}

QString ShownPlainText(const QString& text, QStringView what)
{
    const qsizetype cap = ShownPrefix(text, kShownPlainChars);
    qsizetype line = 0;
    qsizetype lines = 1;
    bool longLine = false;
    // Stops at the first overlong line or at the line bound, since either already forces the
    // rebuild.
    for (qsizetype i = 0; i < cap && !longLine && lines <= kShownPlainLines; ++i) {
        if (EndsShownParagraph(text[i])) {
            line = 0;
            i += ShownParagraphEnd(text, i) - 1;
            ++lines;
        } else {
            longLine = ++line > kShownLineChars;
        }
    }
    if (!longLine && lines <= kShownPlainLines && cap == text.size())
        return text;

    QString shown;
    shown.reserve(cap + cap / kShownLineChars + 128);
    QStringView rest = QStringView(text).left(cap);
    lines = 0;
    while (!rest.isEmpty() && lines < kShownPlainLines) {
        ++lines;
        qsizetype end = 0;
        while (end < rest.size() && end <= kShownLineChars && !EndsShownParagraph(rest[end]))
            ++end;
        if (end < rest.size() && EndsShownParagraph(rest[end])) {
            const qsizetype next = end + ShownParagraphEnd(rest, end);
            // The last line shown ends where the notice begins.
            shown += rest.left(lines < kShownPlainLines || next == rest.size() ? next : end);
            rest = rest.mid(next);
            continue;
        }
        // A line that goes on past the limit (or the text's last line).
        const qsizetype piece = ShownLineBreak(rest, kShownLineChars, false);
        shown += rest.left(piece);
        rest = rest.mid(piece);
        // The newline goes only between the broken pieces, never before the notice or at the end
        // of the text.
        if (!rest.isEmpty() && lines < kShownPlainLines)
            shown += QLatin1Char('\n');
    }
    if (!rest.isEmpty())
        shown += QStringLiteral("\n\n") + ShownLinesCutNotice(kShownPlainLines, what);
    else if (cap < text.size())
        shown += QStringLiteral("\n\n") + ShownCutNotice(kShownPlainChars, what);
    return shown;
}

QString ShownCutNotice(qsizetype chars, QStringView what)
{
    return QStringLiteral("[The rest of this %1 is not shown: it is longer than %2 characters.]")
        .arg(what, QLocale::c().toString(chars));
}

QString ShownLinesCutNotice(qsizetype lines, QStringView what)
{
    return QStringLiteral("[The rest of this %1 is not shown: it has more than %2 lines.]")
        .arg(what, QLocale::c().toString(lines));
}
