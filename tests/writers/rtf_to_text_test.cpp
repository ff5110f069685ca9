/*
 * Checks the RTF converter in two ways. The first is a table of RTF snippets, each paired with the
 * plain text that RtfToPlainText must return. The second is RtfToHtml, which must recover
 * encapsulated HTML and must refuse any document whose header does not declare \fromhtml. A last
 * test feeds in malformed and random input. It asks for no crash, for output within a set size,
 * and for empty text once nesting goes past the converter's depth limit.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include "platform/rtf_to_text.h"

namespace {

TEST(RtfToPlainText, TableOfSnippets)
{
    // One row per snippet: the name is printed when the row fails, so a failing case can be found
    // without counting rows.
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
    } cases[] = {
        {"paragraphs, lines, tabs", "{\\rtf1\\ansi Hello\\par World\\line next\\tab col}",
         QStringLiteral("Hello\r\nWorld\r\nnext\tcol")},
        // A line break in the source ends a control word and is no text: the
        // lines after the first must not be lost.
        {"source line breaks", "{\\rtf1\\ansi one\\par\r\ntwo\\par\r\nthr\r\nee}",
         QStringLiteral("one\r\ntwo\r\nthree")},
        {"hex escape in the document code page", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", QStringLiteral("café")},
        {"hex escape in another code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", QStringLiteral("При")},
        {"font charset wins over the document page",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f0 \\'e9{\\f1 \\'cf}\\'e9}",
         QStringLiteral("éПé")},
        {"unicode with its fallback skipped", "{\\rtf1\\uc1 price \\u8364? ok}", QStringLiteral("price € ok")},
        {"unicode with two fallback bytes", "{\\rtf1\\uc2 \\u20013\\'d6\\'d0!}", QStringLiteral("中!")},
        {"unicode without fallback", "{\\rtf1\\uc0 \\u8364 x}", QStringLiteral("€x")},
        {"surrogate pair", "{\\rtf1\\uc1 \\u-10179?\\u-8704?}", QStringLiteral("\U0001F600")},
        {"fallback count is scoped to the group", "{\\rtf1 {\\uc3 \\u8364 abc}\\u8364?d}", QStringLiteral("€€d")},
        {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", QStringLiteral("a{b}c\\d")},
        {"symbols", "{\\rtf1 \\ldblquote q\\rdblquote \\emdash\\~x}", QStringLiteral("\u201Cq\u201D\u2014\u00A0x")},
        {"header tables and ignorable destinations left out",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
         "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}{\\*\\generator Riched20;}"
         "{\\*\\unknowndest hidden}{\\pict\\wmetafile8 0102}body}",
         QStringLiteral("body")},
        {"field shows its result", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}",
         QStringLiteral("link")},
        {"binary data skipped whole", "{\\rtf1 a{\\bin3 }{x}b}", QStringLiteral("ab")},
        {"text after the document ignored", "{\\rtf1 in}out", QStringLiteral("in")},
        {"encapsulated HTML shown as a rich-text control shows it",
         "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag64 <p>}A\\htmlrtf B\\htmlrtf0 C}", QStringLiteral("ABC")},
        {"not RTF is text", "plain words", QStringLiteral("plain words")},
    };
    // Every row is checked even after one fails, because EXPECT_EQ does not stop the test.
    for (const Case& c : cases)
        EXPECT_EQ(RtfToPlainText(c.rtf), c.text) << c.name;
}

// The \htmlrtf runs and the \*\mhtmltag group must not reach the output. The ampersand comes from
// the htmltag as "&amp;", while the literal "&" inside \htmlrtf is dropped. Text between tags is
// decoded through the document page, or through a font's charset, before it joins the markup.
TEST(RtfToHtml, DeEncapsulatesTheHtml)
{
    // The shape mail clients store HTML mail in: markup in \*\htmltag groups,
    // text between them, and \htmlrtf runs that only RTF readers see.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204 Cyr;}}\r\n"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag1 \\par <meta charset=\"x\">}"
        "{\\*\\htmltag41 </head>}{\\*\\htmltag50 <body>}\\htmlrtf {\\pard\\plain\\htmlrtf0\r\n"
        "{\\*\\htmltag64 <p class=\"a\">}\\htmlrtf {\\htmlrtf0 Caf\\'e9 {\\f1 \\'cf}\r\n"
        "{\\*\\htmltag84 &amp;}\\htmlrtf &\\htmlrtf0  \\u8364?\\htmlrtf\\par}\\htmlrtf0\r\n"
        "{\\*\\htmltag72 </p>}{\\*\\mhtmltag84 <img src=\"cid:rewritten\">}{\\*\\htmltag84 <img src=\"cid:a@b\">}"
        "{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}}";
    QString html;
    // ASSERT so that a false result ends the test before the markup comparison is made.
    ASSERT_TRUE(RtfToHtml(rtf, &html));
    EXPECT_EQ(html, QStringLiteral("<html><head>\r\n<meta charset=\"x\"></head><body><p class=\"a\">Café П&amp; €"
                                   "</p><img src=\"cid:a@b\"></body></html>"));
}

TEST(RtfToHtml, OnlyForDocumentsThatEncapsulateHtml)
{
    // Filled with a marker so that the last check can show that a refusal leaves the output string
    // untouched.
    QString html = QStringLiteral("untouched");
    EXPECT_FALSE(RtfToHtml("{\\rtf1\\ansi plain \\par text}", &html));
    EXPECT_FALSE(RtfToHtml("{\\rtf1\\ansi\\fromtext plain}", &html));
    EXPECT_FALSE(RtfToHtml("<html>not rtf</html>", &html));
    // A \fromhtml word inside the text is no header declaration.
    EXPECT_FALSE(RtfToHtml("{\\rtf1 text {\\fromhtml1 more}}", &html));
    // All four refusals left the marker in place.
    EXPECT_EQ(html, QStringLiteral("untouched"));
}

TEST(RtfToText, GarbageNeverCrashes)
{
    // Deep nesting, unterminated escapes, huge numbers, endless words, random
    // bytes: each gives some text, in bounded time.
    QByteArray deep = "{\\rtf1 ";
    // Deep enough that a converter which recursed once per group would risk exhausting the stack.
    deep += QByteArray(200000, '{') + "x" + QByteArray(200000, '}');
    // Each entry stops in the middle of a construct: a hex escape, a huge count, a control word of
    // 100000 letters, an embedded NUL (built with an explicit length of 10), or an out-of-range
    // code page.
    const QByteArray cases[] = {
        deep,
        "{\\rtf1 \\'",
        "{\\rtf1 \\'4",
        "{\\rtf1 \\u99999999999999999999 \\uc99999999999 \\bin99999999999",
        "{\\rtf1 \\" + QByteArray(100000, 'a') + " tail}",
        "{\\rtf1 \\*",
        "{\\rtf1 }}}}}} {{{{",
        QByteArray("{\\rtf1 a\0b}", 10),
        "{\\rtf1\\ansicpg-5\\ansicpg99999999 \\'e9}",
        "{\\rtf1\\fromhtml1 {\\*\\htmltag",
    };
    // The results are not checked here; the only requirement is that both converters return.
    for (const QByteArray& rtf : cases) {
        RtfToPlainText(rtf);
        QString html;
        RtfToHtml(rtf, &html);
    }
    EXPECT_EQ(RtfToPlainText(deep), QString());  // below the nesting bound, dropped

    // A fixed seed makes every run produce the same 300 documents, so a failure can be reproduced.
    QRandomGenerator random(1234);
    for (int round = 0; round < 300; ++round) {
        QByteArray rtf = "{\\rtf1 ";
        const int length = int(random.bounded(400));
        // The alphabet is built from control-word letters, digits, braces, escapes, line breaks, a
        // NUL and a high byte. This makes random input hit converter paths far more often than
        // uniform random bytes would.
        static const char alphabet[] = "{}\\'*uc0123456789abfhlmnprt \r\n\x00\xe9";
        for (int i = 0; i < length; ++i)
            rtf.append(alphabet[random.bounded(int(sizeof(alphabet) - 1))]);
        const QString text = RtfToPlainText(rtf);
        EXPECT_LE(text.size(), rtf.size() * 2);
        QString html;
        RtfToHtml(rtf, &html);
    }
}

}  // namespace
