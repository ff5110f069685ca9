#include "app/rtf_document.h"

#include "platform/rtf_reader.h"

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

class TextDocumentSink : public IRtfSink {
public:
    explicit TextDocumentSink(QTextDocument* document) : m_cursor(document) {}

    bool WantsFormat() const override { return true; }

    void Text(QStringView text, const RtfCharFormat& f) override
    {
        QTextCharFormat format;
        format.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(f.italic);
        format.setFontUnderline(f.underline);
        format.setFontStrikeOut(f.strike);
        if (f.halfPoints > 0)
            format.setFontPointSize(f.halfPoints / 2.0);
        if (f.color >= 0)
            format.setForeground(QColor(QRgb(f.color)));
        if (f.background >= 0)
            format.setBackground(QColor(QRgb(f.background)));
        if (!f.fontName.isEmpty())
            format.setFontFamilies({f.fontName});
        QString shown = text.toString();
        shown.remove(QChar(0));
        m_cursor.insertText(shown, format);
    }

    void Paragraph(const RtfParagraphFormat& p) override
    {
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
        m_cursor.setBlockFormat(block);
        m_cursor.insertBlock(QTextBlockFormat());
    }

    void LineBreak() override { m_cursor.insertText(QString(QChar::LineSeparator)); }

private:
    QTextCursor m_cursor;
};

}  // namespace

void FillRtfDocument(QTextDocument* document, const QByteArray& rtf)
{
    document->clear();
    TextDocumentSink sink(document);
    ReadRtf(rtf, RtfReading::Document, sink);
}
