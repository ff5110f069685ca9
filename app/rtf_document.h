#pragma once
// An RTF body as formatted text: bold, italic, underline, strike-through,
// sizes, fonts, colours, paragraphs with their alignment, tabs and line
// breaks, built straight into a QTextDocument (no HTML in between, so no text
// of the document is ever read as markup). Pictures and objects are left out.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QTextDocument;

// What the formatted box is given of one body: characters, and insertions
// (runs of text, paragraphs and line breaks; each costs about as much to
// insert and lay out as a few dozen characters). Past either the document
// is cut.
constexpr qsizetype kShownRichChars = 1LL << 20;
constexpr qsizetype kShownRichPieces = 25000;

enum class RtfShownCut { None, Chars, Pieces };

// Replaces the document's content with the RTF's; paragraphs longer than
// kShownLineChars are broken into lines (shown_text.h). Returns which bound,
// if any, cut the document.
RtfShownCut FillRtfDocument(QTextDocument* document, const QByteArray& rtf);

// The line under a document cut at a bound.
QString RtfShownCutNotice(RtfShownCut cut);
