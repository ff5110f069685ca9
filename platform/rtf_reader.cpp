/*
 * Reads RTF bytes in one pass and hands the visible text to an IRtfSink as runs of equally
 * formatted characters, with paragraph and line breaks between them. A stack of GroupState mirrors
 * the brace groups; each inner group starts as a copy of its outer one. Control words change the
 * top state, fill the font and colour tables, or emit characters. Text bytes are gathered per code
 * page and decoded when the code page or format changes; decoded text collects in a run given to
 * the sink on a format change, at the piece size, at a break or at the end. An HTML reading shows
 * only \htmltag content and text outside \htmlrtf.
 */
#include "rtf_reader.h"

#include <QHash>
#include <algorithm>
#include <vector>

#include "codepage.h"

namespace {

// Deeper nesting than this only occurs in damaged or crafted documents; what
// lies below it is dropped instead of growing the state stack.
constexpr int kMaxGroupDepth = 256;
// Letters past this count end the word, and the letters after it are read as ordinary text bytes.
constexpr int kMaxControlWordLetters = 32;
constexpr int kMaxUnicodeSkip = 16;
// Table entries beyond these counts are not kept.
constexpr int kMaxColors = 4096;
// Longer font names are cut at this many bytes.
constexpr int kMaxFontNameBytes = 256;
// A run is handed to the sink in pieces of about this many characters, so a
// sink that is full stops the reading early and no document's whole text
// waits in one run.
constexpr qsizetype kRunPieceChars = 64 * 1024;

enum class Destination {
    Text,        // visible document text
    Skip,        // a destination whose content is never shown
    FontTable,   // read for the code pages and names of the fonts, not shown
    ColorTable,  // read for the colours, not shown
    HtmlTag,     // \*\htmltag: HTML markup of an encapsulating document
};

// The formatting state of a group, as indices into the tables.
struct FormatKey {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // 0 means no size was set; \fs stores its parameter here.
    int halfPoints = 0;
    int color = 0;  // 0: automatic
    int background = 0;
    // -1 until CurrentFormat fills in the group's font or the \deff font.
    int font = -1;
    bool operator==(const FormatKey&) const = default;
};

struct GroupState {
    Destination destination = Destination::Text;
    int unicodeSkip = 1;         // \ucN
    int font = -1;               // \fN, -1 until a font is selected
    bool htmlRtf = false;        // inside \htmlrtf ... \htmlrtf0
    bool ignorableNext = false;  // \* seen; the next control word names the destination
    FormatKey format;
    RtfParagraphFormat paragraph;
};

// Destinations whose content a reader of the text never sees.
bool IsSkippedDestination(const QByteArray& word)
{
    // Each word is matched whole, so \headerf matches only its own entry. A match makes the
    // current group Skip, which hides everything in it until its closing brace.
    static const char* const words[] = {
        "stylesheet",   "info",
        "pict",         "object",
        "header",       "headerl",
        "headerr",      "headerf",
        "footer",       "footerl",
        "footerr",      "footerf",
        "listtable",    "listoverridetable",
        "revtbl",       "rsidtbl",
        "generator",    "xmlnstbl",
        "filetbl",      "pntext",
        "pntxta",       "pntxtb",
        "listtext",     "fldinst",
        "themedata",    "colorschememapping",
        "latentstyles", "datastore",
        "xe",           "tc",
        "bkmkstart",    "bkmkend",
        "annotation",   "atnid",
        "atnauthor",    "template",
        "docvar",       "userprops",
        "nonshppict",   "shpinst",
        "objdata",      "mhtmltag",
        "htmlbase",     "footnote",
        "private",
    };
    for (const char* w : words) {
        if (word == w)
            return true;
    }
    return false;
}

// Windows code page of an RTF \fcharset value; 0 when it names none.
unsigned CodePageOfCharset(int charset)
{
    // A charset not listed gives 0; CurrentCodePage then falls back to the document's code page.
    switch (charset) {
    case 0:
        return 1252;
    case 2:
        return 1252;  // symbol fonts: keep the bytes' Latin meaning
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    case 255:
        return 850;
    default:
        return 0;
    }
}

QChar SymbolOfWord(const QByteArray& word)
{
    // Built once on the first call; a word not in the table gives a null QChar, which ControlWord
    // ignores.
    static const QHash<QByteArray, char16_t> symbols = {
        {"emdash", u'\u2014'},  {"endash", u'\u2013'},    {"bullet", u'\u2022'},    {"lquote", u'\u2018'},
        {"rquote", u'\u2019'},  {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'},
        {"enspace", u'\u2002'}, {"qmspace", u'\u2005'},   {"zwj", u'\u200D'},       {"zwnj", u'\u200C'},
        {"ltrmark", u'\u200E'}, {"rtlmark", u'\u200F'},
    };
    const auto it = symbols.constFind(word);
    return it == symbols.constEnd() ? QChar() : QChar(*it);
}

// Underline words that turn underlining on (\ul, \ulw, \uldb, \ulwave ...);
// \ulnone and \ul0 turn it off, \ulc only colours it.
bool IsUnderlineWord(const QByteArray& word)
{
    return word.startsWith("ul") && word != "ulnone" && word != "ulc";
}

class RtfReader {
public:
    // The RTF array is held by reference and must outlive the reader; whether the sink wants
    // formats is read once here.
    RtfReader(const QByteArray& rtf, RtfReading reading, IRtfSink& sink)
        : m_rtf(rtf), m_html(reading == RtfReading::Html), m_sink(sink), m_formats(sink.WantsFormat())
    {}

    void Run()
    {
        // The base state lies below the document's own group, and CloseGroup never pops it.
        m_stack.push_back(GroupState());
        const qsizetype n = m_rtf.size();
        // Reading ends at the end of the bytes, at the document group's closing brace, when the
        // sink is full, or when an HTML reading already knows its answer.
        while (m_pos < n && !m_done && !m_sink.Full() && !KnownNotHtml()) {
            const char c = m_rtf[m_pos];
            if (c == '{') {
                ++m_pos;
                OpenGroup();
            } else if (c == '}') {
                ++m_pos;
                CloseGroup();
            } else if (c == '\\') {
                ++m_pos;
                ReadControl();
            } else {
                ++m_pos;
                // Raw line ends are only layout in RTF and are not text; NUL bytes are dropped as
                // well.
                if (c == '\r' || c == '\n' || c == '\0')
                    continue;
                if (ConsumeFallback())
                    continue;
                EmitByte(static_cast<uint8_t>(c));
            }
        }
        // The last run reaches the sink even when the loop stopped early.
        FlushRun();
    }

    bool SawFromHtml() const { return m_fromHtml; }

private:
    // An HTML reading has its answer at the first text of a document that
    // declared no encapsulated HTML before it: the rest is not read.
    bool KnownNotHtml() const { return m_html && m_textSeen && !m_fromHtml; }

    GroupState& State() { return m_stack.back(); }

    void OpenGroup()
    {
        m_pendingSkip = 0;
        // Past the depth limit, groups are only counted, and Skipping drops all they hold. At full
        // depth, "{{" sets the count to 2, and the matching "}}" bring it back to 0 before any
        // state is popped.
        if (m_overflow > 0 || int(m_stack.size()) >= kMaxGroupDepth) {
            ++m_overflow;
            return;
        }
        GroupState inner = State();
        // The copy inherits everything except \*, which applies only to the group in which it was
        // seen.
        inner.ignorableNext = false;
        m_stack.push_back(inner);
    }

    void CloseGroup()
    {
        m_pendingSkip = 0;
        if (m_overflow > 0) {
            --m_overflow;
            return;
        }
        // A font entry whose ';' is missing still gets its name when its group closes.
        if (State().destination == Destination::FontTable)
            EndFontName();
        // A size of 2 means the base state plus the document group; closing that group ends the
        // reading, and a stray '}' at size 1 does nothing.
        if (m_stack.size() > 2) {
            m_stack.pop_back();
        } else if (m_stack.size() == 2) {
            // The document's own group ended; what follows is not part of it.
            m_stack.pop_back();
            m_done = true;
        }
    }

    bool Skipping() const { return m_overflow > 0; }

    // Whether a character belongs to the output of this reading.
    bool Visible()
    {
        if (Skipping())
            return false;
        const GroupState& s = State();
        if (m_html) {
            return s.destination == Destination::HtmlTag || (s.destination == Destination::Text && !s.htmlRtf);
        }
        return s.destination == Destination::Text;
    }

    unsigned CurrentCodePage()
    {
        const GroupState& s = State();
        if (s.destination != Destination::HtmlTag) {
            // The group's own font comes first, then \deff. A font with no code page entry, or
            // with 0, uses the document's code page, and so does \htmltag content.
            const int font = s.font >= 0 ? s.font : m_defaultFont;
            const auto it = m_fontCodePages.constFind(font);
            if (it != m_fontCodePages.constEnd() && *it != 0)
                return *it;
        }
        return m_codePage;
    }

    // A \uN fallback character is consumed instead of shown.
    bool ConsumeFallback()
    {
        if (m_pendingSkip <= 0)
            return false;
        --m_pendingSkip;
        return true;
    }

    FormatKey CurrentFormat()
    {
        // Without formats every key is equal, so runs split only at the piece size and at breaks.
        if (!m_formats)
            return FormatKey();
        FormatKey key = State().format;
        key.font = State().font >= 0 ? State().font : m_defaultFont;
        return key;
    }

    // Starts a new run when the formatting differs from the run being built.
    void MatchRun()
    {
        const FormatKey key = CurrentFormat();
        if (key == m_runFormat)
            return;
        FlushRun();
        m_runFormat = key;
    }

    void EmitByte(uint8_t b)
    {
        // Inside overflowed groups every byte counts as skipped, whatever the stack top says.
        const Destination destination = Skipping() ? Destination::Skip : State().destination;
        if (destination == Destination::FontTable) {
            FontNameByte(b);
            return;
        }
        if (destination == Destination::ColorTable) {
            if (b == ';')
                EndColor();
            return;
        }
        if (!Visible())
            return;
        m_textSeen = m_textSeen || destination == Destination::Text;
        const unsigned cp = CurrentCodePage();
        // When a font with another code page is selected, the bytes gathered so far are decoded
        // with the old one first.
        if (!m_bytes.isEmpty() && cp != m_bytesCodePage)
            FlushBytes();
        MatchRun();
        m_bytesCodePage = cp;
        m_bytes.append(static_cast<char>(b));
        // After a byte below 0x80 a character has ended, in every code page:
        // lead bytes of double-byte code pages are 0x81 and above.
        if (b < 0x80 && m_bytes.size() + m_run.size() >= kRunPieceChars)
            FlushRun();
    }

    void EmitText(QStringView text)
    {
        if (!Visible())
            return;
        m_textSeen = m_textSeen || State().destination == Destination::Text;
        // Bytes gathered before this text are decoded first, so the run keeps document order.
        FlushBytes();
        MatchRun();
        m_run.append(text);
        if (m_run.size() >= kRunPieceChars)
            FlushRun();
    }

    void EmitBreak(bool paragraph)
    {
        if (!Visible())
            return;
        m_textSeen = m_textSeen || State().destination == Destination::Text;
        // The run goes out before the break, so the sink sees the text before the break that
        // follows it.
        FlushRun();
        if (paragraph)
            m_sink.Paragraph(State().paragraph);
        else
            m_sink.LineBreak();
    }

    void FlushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        m_run.append(DecodeCodePage(m_bytes, m_bytesCodePage));
        m_bytes.clear();
    }

    void FlushRun()
    {
        FlushBytes();
        if (m_run.isEmpty())
            return;
        if (m_formats) {
            // Colour and font indices are resolved only now, from the tables as they stand at the
            // time of the flush.
            m_sink.Text(m_run, Resolve(m_runFormat));
        } else {
            static const RtfCharFormat plain;
            m_sink.Text(m_run, plain);
        }
        m_run.clear();
    }

    RtfCharFormat Resolve(const FormatKey& key) const
    {
        RtfCharFormat f;
        f.bold = key.bold;
        f.italic = key.italic;
        f.underline = key.underline;
        f.strike = key.strike;
        f.halfPoints = key.halfPoints;
        f.color = ColorAt(key.color);
        f.background = ColorAt(key.background);
        f.fontName = m_fontNames.value(key.font);
        return f;
    }

    int64_t ColorAt(int index) const
    {
        // Index 0, an index outside the table and an entry written as a bare ';' all give -1, the
        // automatic colour.
        if (index <= 0 || index >= int(m_colors.size()))
            return -1;
        return m_colors[size_t(index)];
    }

    // ---- tables

    void FontNameByte(uint8_t b)
    {
        if (b == ';') {
            EndFontName();
            return;
        }
        if (m_tableFont >= 0 && m_fontNameBytes.size() < kMaxFontNameBytes)
            m_fontNameBytes.append(static_cast<char>(b));
    }

    void EndFontName()
    {
        // The first name given for a font number wins, and a later duplicate is ignored. The name
        // is decoded in that font's code page, else in the document's.
        if (m_tableFont >= 0 && !m_fontNameBytes.isEmpty() && !m_fontNames.contains(m_tableFont)) {
            const unsigned cp = m_fontCodePages.value(m_tableFont, 0);
            m_fontNames.insert(m_tableFont, DecodeCodePage(m_fontNameBytes, cp ? cp : m_codePage).trimmed());
        }
        m_fontNameBytes.clear();
    }

    void EndColor()
    {
        if (int(m_colors.size()) < kMaxColors)
            m_colors.push_back(m_colorSet ? int64_t(m_red << 16 | m_green << 8 | m_blue) : -1);
        m_colorSet = false;
        m_red = m_green = m_blue = 0;
    }

    // ---- control words

    void ReadControl()
    {
        const qsizetype n = m_rtf.size();
        if (m_pos >= n)
            return;
        const char c = m_rtf[m_pos];
        // Any non-letter after the backslash is a control symbol, including \' and a line end.
        if (!IsLetter(c)) {
            ++m_pos;
            ControlSymbol(c);
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < n && IsLetter(m_rtf[m_pos]) && m_pos - start < kMaxControlWordLetters)
            ++m_pos;
        const QByteArray word = m_rtf.mid(start, m_pos - start);
        bool hasParam = false;
        bool negative = false;
        int64_t param = 0;
        // A '-' counts as a sign only when a digit follows it.
        if (m_pos < n && m_rtf[m_pos] == '-' && m_pos + 1 < n && IsDigit(m_rtf[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < n && IsDigit(m_rtf[m_pos])) {
            // Longer numbers are not RTF; keep reading the digits but stop growing.
            if (digits < 10)
                param = param * 10 + (m_rtf[m_pos] - '0');
            ++digits;
            ++m_pos;
            hasParam = true;
        }
        if (negative)
            param = -param;
        // One space after a control word is its delimiter, not text.
        if (m_pos < n && m_rtf[m_pos] == ' ')
            ++m_pos;
        ControlWord(word, hasParam, static_cast<int32_t>(std::clamp<int64_t>(param, INT32_MIN, INT32_MAX)));
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void ControlSymbol(char c)
    {
        if (c == '*') {
            // The next control word then decides the group's destination in ControlWord.
            if (!Skipping())
                State().ignorableNext = true;
            return;
        }
        if (c == '\'') {
            const qsizetype n = m_rtf.size();
            int value = -1;
            // Two hex digits are needed; "\'zz" or a lone digit at the end emits nothing and
            // leaves the characters to be read as text.
            if (m_pos + 1 < n) {
                const int hi = HexValue(m_rtf[m_pos]);
                const int lo = HexValue(m_rtf[m_pos + 1]);
                if (hi >= 0 && lo >= 0) {
                    value = hi * 16 + lo;
                    m_pos += 2;
                }
            }
            // A \'hh counts as one fallback character; its hex digits are already consumed, so a
            // fallback such as \'e9 is skipped whole.
            if (ConsumeFallback() || value < 0)
                return;
            EmitByte(static_cast<uint8_t>(value));
            return;
        }
        // Every other control symbol also counts as a fallback character when one is pending.
        if (ConsumeFallback())
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            EmitByte(static_cast<uint8_t>(c));
            break;
        case '~':
            EmitText(u"\u00A0");
            break;
        case '_':
            EmitText(u"\u2011");
            break;
        case '\r':
        case '\n':
            EmitBreak(true);  // a backslash before a line end is a paragraph mark
            break;
        default:
            break;  // \- optional hyphen, \: index entry, \| formula: nothing to show
        }
    }

    // Character and paragraph formatting; false when the word is none of them.
    bool FormatWord(const QByteArray& word, bool hasParam, int32_t param)
    {
        GroupState& s = State();
        // \b and \b1 turn bold on and \b0 turns it off; the same holds for the other toggles.
        const bool on = !hasParam || param != 0;
        if (word == "b") {
            s.format.bold = on;
        } else if (word == "i") {
            s.format.italic = on;
        } else if (word == "strike" || word == "striked") {
            s.format.strike = on;
        } else if (word == "ulnone") {
            s.format.underline = false;
        } else if (IsUnderlineWord(word)) {
            s.format.underline = on;
        } else if (word == "fs") {
            // \fs24 gives 24 half-points, that is 12 points; values above 3276 are capped, and
            // zero or negative values mean unset.
            s.format.halfPoints = hasParam && param > 0 ? std::min(param, 3276) : 0;
        } else if (word == "cf") {
            // Colour table indices, resolved at flush time through ColorAt.
            s.format.color = hasParam ? param : 0;
        } else if (word == "highlight" || word == "cb") {
            s.format.background = hasParam ? param : 0;
        } else if (word == "plain") {
            // The font stays: documents select it again right after, and the
            // code page of the text must not change in between.
            s.format = FormatKey();
        } else if (word == "pard") {
            s.paragraph = RtfParagraphFormat();
        } else if (word == "ql") {
            s.paragraph.alignment = RtfAlignment::Left;
        } else if (word == "qc") {
            s.paragraph.alignment = RtfAlignment::Center;
        } else if (word == "qr") {
            s.paragraph.alignment = RtfAlignment::Right;
        } else if (word == "qj") {
            s.paragraph.alignment = RtfAlignment::Justify;
        } else {
            return false;
        }
        return true;
    }

    void ControlWord(const QByteArray& word, bool hasParam, int32_t param)
    {
        // Inside overflowed groups no control word changes any state.
        if (Skipping())
            return;
        GroupState& s = State();
        // \bin5 steps over the next five bytes, or over all that is left when fewer remain; this
        // comes before the \* test, so binary data is never read as text.
        if (word == "bin") {
            // Binary data is never text; step over it whole.
            const qsizetype left = m_rtf.size() - m_pos;
            m_pos += (hasParam && param > 0) ? qMin<qsizetype>(param, left) : 0;
            m_pendingSkip = 0;
            return;
        }
        // In an HTML reading, \*\htmltag makes the group HtmlTag unless it is already skipped; any
        // other word after \*, known or not, hides the group.
        if (s.ignorableNext) {
            s.ignorableNext = false;
            if (m_html && word == "htmltag" && s.destination != Destination::Skip) {
                s.destination = Destination::HtmlTag;
            } else {
                s.destination = Destination::Skip;
            }
            return;
        }
        if (word == "u" && hasParam) {
            const int value = param < 0 ? param + 65536 : param;
            m_pendingSkip = 0;
            if (value >= 0 && value <= 0xFFFF)
                EmitUnit(static_cast<char16_t>(value));
            m_pendingSkip = s.unicodeSkip;
            return;
        }
        if (ConsumeFallback())
            return;
        if (word == "fonttbl") {
            // A group that is already skipped stays skipped.
            if (s.destination != Destination::Skip)
                s.destination = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            if (s.destination != Destination::Skip)
                s.destination = Destination::ColorTable;
            return;
        }
        if (IsSkippedDestination(word)) {
            s.destination = Destination::Skip;
            return;
        }
        if (s.destination == Destination::FontTable) {
            if (word == "f" && hasParam) {
                // A new \fN in the table ends the name of the previous entry before starting this
                // one.
                EndFontName();
                m_tableFont = param;
            } else if (word == "fcharset" && hasParam && m_tableFont >= 0) {
                m_fontCodePages.insert(m_tableFont, CodePageOfCharset(param));
            } else if (word == "cpg" && hasParam && m_tableFont >= 0 && param > 0) {
                // Whichever of \fcharset and \cpg comes last sets the font's code page.
                m_fontCodePages.insert(m_tableFont, unsigned(param));
            }
            return;
        }
        if (s.destination == Destination::ColorTable) {
            // Components are clamped to 0..255, and a missing parameter reads as 0.
            const int value = hasParam ? std::clamp(param, 0, 255) : 0;
            if (word == "red") {
                m_red = value;
                m_colorSet = true;
            } else if (word == "green") {
                m_green = value;
                m_colorSet = true;
            } else if (word == "blue") {
                m_blue = value;
                m_colorSet = true;
            }
            return;
        }
        if (FormatWord(word, hasParam, param))
            return;
        if (word == "uc") {
            s.unicodeSkip = hasParam ? qBound(0, int(param), kMaxUnicodeSkip) : 1;
        } else if (word == "ansicpg") {
            if (hasParam && param > 0 && param < 65536)
                m_codePage = unsigned(param);
        } else if (word == "ansi") {
            m_codePage = 1252;
        } else if (word == "mac") {
            m_codePage = 10000;
        } else if (word == "pc") {
            m_codePage = 437;
        } else if (word == "pca") {
            m_codePage = 850;
        } else if (word == "deff") {
            m_defaultFont = hasParam ? param : -1;
        } else if (word == "f") {
            s.font = hasParam ? param : -1;
        } else if (word == "fromhtml") {
            // Counts only at document level and before any text; a later \fromhtml is ignored.
            if (!m_textSeen && m_stack.size() == 2)
                m_fromHtml = true;
        } else if (word == "htmlrtf") {
            s.htmlRtf = !hasParam || param != 0;
        } else if (word == "par" || word == "sect" || word == "page" || word == "row") {
            EmitBreak(true);
        } else if (word == "line") {
            EmitBreak(false);
        } else if (word == "tab" || word == "cell") {
            // A cell end is shown as a tab.
            EmitText(u"\t");
        } else {
            const QChar symbol = SymbolOfWord(word);
            if (!symbol.isNull())
                EmitUnit(symbol.unicode());
        }
    }

    void EmitUnit(char16_t unit)
    {
        if (unit == 0)
            return;
        const QChar ch(unit);
        EmitText(QStringView(&ch, 1));
    }

    const QByteArray& m_rtf;
    const bool m_html;
    IRtfSink& m_sink;
    const bool m_formats;
    qsizetype m_pos = 0;
    bool m_done = false;
    std::vector<GroupState> m_stack;
    int m_overflow = 0;
    int m_pendingSkip = 0;
    // Used until \ansicpg, \ansi, \mac, \pc or \pca sets the document's code page.
    unsigned m_codePage = AnsiCodePage();
    int m_defaultFont = -1;
    int m_tableFont = -1;
    QHash<int, unsigned> m_fontCodePages;
    QHash<int, QString> m_fontNames;
    QByteArray m_fontNameBytes;
    std::vector<int64_t> m_colors;
    bool m_colorSet = false;
    // Components of the colour entry being read, kept until its ';'.
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_fromHtml = false;
    bool m_textSeen = false;
    QByteArray m_bytes;
    // Code page of the bytes now in m_bytes.
    unsigned m_bytesCodePage = 1252;
    QString m_run;
    // Format of the text now in m_run.
    FormatKey m_runFormat;
};

}  // namespace

bool LooksLikeRtf(const QByteArray& bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\t'))
        ++i;
    // Leading blanks are allowed: "  \r\n{\rtf1" matches, while a text shorter than five
    // characters after them never does.
    return bytes.mid(i, 5) == "{\\rtf";
}

bool ReadRtf(const QByteArray& rtf, RtfReading reading, IRtfSink& sink)
{
    RtfReader reader(rtf, reading, sink);
    reader.Run();
    // True only when \fromhtml came before any text at document level.
    return reader.SawFromHtml();
}
