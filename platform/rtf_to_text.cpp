/*
 * Turns RTF bodies into plain text or encapsulated HTML by passing one sink to the shared reader;
 * the sink appends text and writes CR LF at each paragraph end and line break.
 */
#include "rtf_to_text.h"

#include "codepage.h"
#include "rtf_reader.h"

namespace {

// Text as a rich-text control gives it: paragraphs and line breaks as CR LF.
class StringSink : public IRtfSink {
public:
    void Text(QStringView text, const RtfCharFormat&) override { out.append(text); }
    void Paragraph(const RtfParagraphFormat&) override { out.append(QLatin1String("\r\n")); }
    void LineBreak() override { out.append(QLatin1String("\r\n")); }
    QString out;
};

}  // namespace

QString RtfToPlainText(const QByteArray& rtf)
{
    if (!LooksLikeRtf(rtf)) {
        // Non-RTF bytes stop at the first NUL; with no NUL, the whole array is decoded.
        const qsizetype nul = rtf.indexOf('\0');
        return DecodeCodePage(nul < 0 ? rtf : rtf.left(nul), AnsiCodePage());
    }
    StringSink sink;
    ReadRtf(rtf, RtfReading::Document, sink);
    return sink.out;
}

bool RtfToHtml(const QByteArray& rtf, QString* html)
{
    if (!LooksLikeRtf(rtf))
        return false;
    StringSink sink;
    if (!ReadRtf(rtf, RtfReading::Html, sink))
        return false;
    *html = sink.out;
    return true;
}
