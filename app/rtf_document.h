#pragma once
// An RTF body as formatted text: bold, italic, underline, strike-through,
// sizes, fonts, colours, paragraphs with their alignment, tabs and line
// breaks, built straight into a QTextDocument (no HTML in between, so no text
// of the document is ever read as markup). Pictures and objects are left out.
#include <QByteArray>

class QTextDocument;

// Replaces the document's content with the RTF's.
void FillRtfDocument(QTextDocument* document, const QByteArray& rtf);
