#pragma once
// What the preview's text boxes are given to lay out. A paragraph is laid out
// as one piece, and one without break opportunities costs far more than its
// length (a 512 KB line took seconds, a 2 MB one minutes), so no shown
// paragraph is longer than kShownLineChars: a longer one is broken after its
// last blank within the limit, or at the limit when it has none. Each
// paragraph costs too, so bodies are also cut at a number of characters and
// of lines or paragraphs the boxes lay out well within a second; a notice
// says so.
#include <QString>
#include <QStringView>

constexpr qsizetype kShownLineChars = 4096;
// Characters and lines of a body shown in the plain text box.
constexpr qsizetype kShownPlainChars = 8LL << 20;
constexpr qsizetype kShownPlainLines = 100000;

// The characters QTextDocument starts a new paragraph at, as text is
// inserted or set.
bool EndsShownParagraph(QChar c);
// How many characters end the paragraph at text[at]: 2 for CR LF, else 1.
qsizetype ShownParagraphEnd(QStringView text, qsizetype at);

// Where a paragraph that goes on past room characters is broken: after the
// last blank among its first room characters; else 0 when breakBefore (the
// line already holds text, so the break may come before this text); else at
// room, moved back to keep a surrogate pair whole. Never more than room.
qsizetype ShownLineBreak(QStringView text, qsizetype room, bool breakBefore);

// At most count characters of text, one less when the last would be the
// first half of a surrogate pair.
qsizetype ShownPrefix(QStringView text, qsizetype count);

// The text for a plain box: paragraphs longer than kShownLineChars broken
// into lines, cut after kShownPlainChars characters or kShownPlainLines lines
// (broken ones counted as shown) with the notice of the bound that cut it,
// which calls the text what it is ("body", "text"). A text that needs none of
// this comes back as it was.
QString ShownPlainText(const QString& text, QStringView what = u"body");

// The line under a body (or other text) that was cut at a number of
// characters, or of lines.
QString ShownCutNotice(qsizetype chars, QStringView what = u"body");
QString ShownLinesCutNotice(qsizetype lines, QStringView what = u"body");
