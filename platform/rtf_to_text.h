#pragma once
// RTF bodies turned into what a reader can show without a rich-text control.
#include <QByteArray>
#include <QString>

// The text of an RTF document as a rich-text control shows it: paragraphs and
// line breaks become CR LF, tabs stay, 8-bit text is decoded in the code page
// of its font (\fcharset) or of the document (\ansicpg), \uN gives the
// character and skips its \ucN fallback, and header tables, pictures, objects
// and every ignorable destination (\*) are left out. Bytes that are not RTF
// are taken as text of the ANSI code page. Never fails; garbage gives
// whatever text it holds.
QString RtfToPlainText(const QByteArray& rtf);

// The HTML that an RTF body encapsulates (\fromhtml1, as mail clients store HTML
// mail): the markup of the \*\htmltag groups and the text between them, less
// the \htmlrtf runs that exist only for RTF readers. False, with html left
// alone, when the document does not encapsulate HTML.
bool RtfToHtml(const QByteArray& rtf, QString* html);
