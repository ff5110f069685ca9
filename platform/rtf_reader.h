#pragma once
// The program's one RTF reader: a tolerant tokenizer that follows groups,
// destinations, code pages and character formatting, and hands what a reader
// of the document sees to a sink. The plain-text and HTML readings of
// rtf_to_text.h and the formatted preview are sinks of it.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>

// Character formatting of a run of text, with the table entries resolved.
struct RtfCharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int halfPoints = 0;       // \fsN; 0 when the document gives no size
    int64_t color = -1;       // 0xRRGGBB of \cfN; -1: automatic
    int64_t background = -1;  // 0xRRGGBB of \highlightN or \cbN; -1: none
    QString fontName;         // from the font table; empty when none
};

enum class RtfAlignment { Left, Center, Right, Justify };

struct RtfParagraphFormat {
    RtfAlignment alignment = RtfAlignment::Left;
};

class IRtfSink {
public:
    virtual ~IRtfSink() = default;
    // Whether Text needs the formatting; when false it gets a default format
    // and runs are not split where the formatting changes.
    virtual bool WantsFormat() const { return false; }
    // Whether the sink takes nothing more: reading stops there.
    virtual bool Full() const { return false; }
    virtual void Text(QStringView text, const RtfCharFormat& format) = 0;
    // The end of a paragraph (\par, \sect, \page, \row, a backslash before a
    // line end), with the paragraph's own formatting.
    virtual void Paragraph(const RtfParagraphFormat& format) = 0;
    // A line break inside the paragraph (\line).
    virtual void LineBreak() = 0;
};

enum class RtfReading {
    Document,  // the text an RTF reader shows: header tables, pictures, objects
               // and every ignorable destination (\*) are left out
    Html,      // the HTML an encapsulating document carries: \*\htmltag markup
               // and the text between, less the \htmlrtf runs
};

// Whether the bytes start (after blanks) with "{\rtf".
bool LooksLikeRtf(const QByteArray& bytes);

// Reads the document into the sink. Tabs (\tab, \cell) arrive as "\t" text,
// 8-bit text is decoded in the code page of its font (\fcharset, \cpg) or of
// the document (\ansicpg), \uN gives the character and skips its \ucN
// fallback, and a field shows its result. Never fails; nesting deeper than
// the reader keeps is dropped. A run of text may arrive in several pieces.
// Reading stops once the sink is full, and for the Html reading at the first
// text of a document that has not declared encapsulated HTML. Returns whether
// the document declares encapsulated HTML (\fromhtml1 in its header).
bool ReadRtf(const QByteArray& rtf, RtfReading reading, IRtfSink& sink);
