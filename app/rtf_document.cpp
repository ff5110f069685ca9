/*
 * Builds a QTextDocument from RTF: ReadRtf drives TextDocumentSink, which turns each run,
 * paragraph end and line break into insertions at a cursor on the document's end. The sink counts
 * characters against kShownRichChars and insertions against kShownRichPieces. Once either bound is
 * passed it reports itself full, ignores everything after and remembers which bound cut it.
 * FillRtfDocument returns that bound, and RtfShownCutNotice turns it into the line shown under the
 * body. Long paragraphs are split into blocks of at most kShownLineChars, and at its end a
 * paragraph's alignment is set on all of those blocks.
 */
#include "app/rtf_document.h"

#include "app/shown_text.h"
#include "platform/rtf_reader.h"

#include <QColor>
#include <QLocale>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

class TextDocumentSink : public IRtfSink {
public:
    explicit TextDocumentSink(QTextDocument* document) : m_cursor(document) {}

    bool WantsFormat() const override { return true; }
    bool Full() const override { return m_cut != RtfShownCut::None; }

    void Text(QStringView text, const RtfCharFormat& f) override
    {
        if (Full())
            return;
        QTextCharFormat format;
        format.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(f.italic);
        format.setFontUnderline(f.underline);
        format.setFontStrikeOut(f.strike);
        // Sizes come in half points, so 24 gives 12 pt; zero or less keeps the default size.
        if (f.halfPoints > 0)
            format.setFontPointSize(f.halfPoints / 2.0);
        // Below zero means no colour was given; any other value is read as a QRgb.
        if (f.color >= 0)
            format.setForeground(QColor(QRgb(f.color)));
        if (f.background >= 0)
            format.setBackground(QColor(QRgb(f.background)));
        if (!f.fontName.isEmpty())
            format.setFontFamilies({f.fontName});
        QString shown = text.toString();
        // NUL characters are dropped before anything is counted or inserted.
        shown.remove(QChar(0));
        QStringView rest(shown);
        while (!rest.isEmpty() && !Full()) {
            // Characters that end a paragraph make one as they are inserted,
            // and count as one.
            qsizetype end = 0;
            while (end < rest.size() && !EndsShownParagraph(rest[end]))
                ++end;
            InsertLine(rest.left(end), format);
            if (end == rest.size() || !Take(1))
                break;
            // The ending at end may be longer than one character. It is inserted whole and costs
            // one insertion, but all its characters count toward kShownRichChars.
            const qsizetype next = end + ShownParagraphEnd(rest, end);
            m_cursor.insertText(rest.mid(end, next - end).toString(), format);
            m_chars += next - end;
            m_lineChars = 0;
            // The next paragraph starts after this ending, and Paragraph aligns from here.
            m_paragraphStart = m_cursor.position();
            rest = rest.mid(next);
        }
    }

    void Paragraph(const RtfParagraphFormat& p) override
    {
        if (!Take(1))
            return;
        // A paragraph broken into lines has its format on each of them.
        QTextCursor paragraph = m_cursor;
        // Selects from the paragraph's first block to the cursor, so that setBlockFormat reaches
        // every block BreakLine made.
        paragraph.setPosition(m_paragraphStart, QTextCursor::KeepAnchor);
        // Starts from the current block's format, so only the alignment changes.
        QTextBlockFormat block = m_cursor.blockFormat();
        switch (p.alignment) {
        case RtfAlignment::Left:
            block.setAlignment(Qt::AlignLeft);
            break;
        case RtfAlignment::Center:
            block.setAlignment(Qt::AlignHCenter);
            break;
        case RtfAlignment::Right:
            block.setAlignment(Qt::AlignRight);
            break;
        case RtfAlignment::Justify:
            block.setAlignment(Qt::AlignJustify);
            break;
        }
        paragraph.setBlockFormat(block);
        // The next paragraph starts with a default block, so this alignment does not carry over to
        // it.
        m_cursor.insertBlock(QTextBlockFormat());
        m_paragraphStart = m_cursor.position();
        m_lineChars = 0;
    }

    void LineBreak() override
    {
        if (!Take(1))
            return;
        // A full line moves to a new block first. The separator breaks the line inside its block
        // without ending the paragraph.
        if (m_lineChars >= kShownLineChars)
            BreakLine();
        m_cursor.insertText(QString(QChar::LineSeparator));
        ++m_lineChars;
        ++m_chars;
    }

    RtfShownCut Cut() const { return m_cut; }

private:
    // Text without paragraph ends, in lines of at most kShownLineChars.
    void InsertLine(QStringView rest, const QTextCharFormat& format)
    {
        while (!rest.isEmpty() && Take(1)) {
            // ShownLineBreak picks how much fits in what is left of the line; the last argument
            // says the line already holds text.
            qsizetype count = ShownLineBreak(rest, kShownLineChars - m_lineChars, m_lineChars > 0);
            // Past the character bound only what still fits goes in. With 10 characters left and
            // 40 offered, 10 are inserted and the document is marked cut.
            if (count > kShownRichChars - m_chars) {
                count = ShownPrefix(rest, kShownRichChars - m_chars);
                m_cut = RtfShownCut::Chars;
            }
            if (count > 0)
                m_cursor.insertText(rest.left(count).toString(), format);
            m_lineChars += count;
            m_chars += count;
            rest = rest.mid(count);
            // A new block is made only when text remains to go into it.
            if (!rest.isEmpty() && !Full())
                BreakLine();
        }
    }

    // Counts one more insertion; false once the document holds all it may.
    bool Take(qsizetype pieces)
    {
        if (Full())
            return false;
        m_pieces += pieces;
        // The insertion that passes the bound is itself refused: with 25000 taken, the next call
        // returns false.
        if (m_pieces > kShownRichPieces)
            m_cut = RtfShownCut::Pieces;
        return !Full();
    }

    void BreakLine()
    {
        m_cursor.insertBlock(QTextBlockFormat());
        m_lineChars = 0;
    }

    QTextCursor m_cursor;
    // Cursor position where the current paragraph's first block begins.
    int m_paragraphStart = 0;
    qsizetype m_lineChars = 0;
    qsizetype m_chars = 0;
    qsizetype m_pieces = 0;
    RtfShownCut m_cut = RtfShownCut::None;
};

}  // namespace

RtfShownCut FillRtfDocument(QTextDocument* document, const QByteArray& rtf)
{
    document->clear();
    TextDocumentSink sink(document);
    // One edit: the document is laid out once, when it is complete, and not
    // again on every insertion.
    QTextCursor edit(document);
    edit.beginEditBlock();
    ReadRtf(rtf, RtfReading::Document, sink);
    edit.endEditBlock();
    return sink.Cut();
}

QString RtfShownCutNotice(RtfShownCut cut)
{
    if (cut == RtfShownCut::Pieces) {
        // The count is written in the C locale, so it reads the same whatever the system's locale.
        return QStringLiteral("[The rest of this body is not shown: it has more than %1 paragraphs and runs of "
                              "formatting.]")
            .arg(QLocale::c().toString(kShownRichPieces));
    }
    // Any other value, None included, gives the character bound's notice.
    return ShownCutNotice(kShownRichChars);
}
