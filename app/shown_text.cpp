#include "app/shown_text.h"

#include <QLocale>

namespace {

// The characters QTextDocument starts a new paragraph at.
bool EndsParagraph(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}

}  // namespace

qsizetype ShownPrefix(QStringView text, qsizetype count)
{
    if (count >= text.size())
        return text.size();
    if (count > 0 && text[count - 1].isHighSurrogate() && text[count].isLowSurrogate())
        --count;
    return count;
}

qsizetype ShownLineBreak(QStringView text, qsizetype room, bool breakBefore)
{
    if (room >= text.size())
        return text.size();
    for (qsizetype i = room; i > 0; --i) {
        if (text[i - 1].isSpace())
            return i;
    }
    return breakBefore ? 0 : ShownPrefix(text, room);
}

QString ShownPlainText(const QString& text)
{
    const qsizetype cap = ShownPrefix(text, kShownPlainChars);
    qsizetype line = 0;
    bool longLine = false;
    for (qsizetype i = 0; i < cap && !longLine; ++i) {
        line = EndsParagraph(text[i]) ? 0 : line + 1;
        longLine = line > kShownLineChars;
    }
    if (!longLine && cap == text.size())
        return text;

    QString shown;
    shown.reserve(cap + cap / kShownLineChars + 128);
    QStringView rest = QStringView(text).left(cap);
    while (!rest.isEmpty()) {
        qsizetype end = 0;
        while (end < rest.size() && end <= kShownLineChars && !EndsParagraph(rest[end]))
            ++end;
        if (end < rest.size() && EndsParagraph(rest[end])) {
            shown += rest.left(end + 1);
            rest = rest.mid(end + 1);
            continue;
        }
        // A line that goes on past the limit (or the text's last line).
        const qsizetype piece = ShownLineBreak(rest, kShownLineChars, false);
        shown += rest.left(piece);
        rest = rest.mid(piece);
        if (!rest.isEmpty())
            shown += QLatin1Char('\n');
    }
    if (cap < text.size())
        shown += QStringLiteral("\n\n") + ShownCutNotice(kShownPlainChars);
    return shown;
}

QString ShownCutNotice(qsizetype chars)
{
    return QStringLiteral("[The rest of this body is not shown: it is longer than %1 characters.]")
        .arg(QLocale::c().toString(chars));
}
