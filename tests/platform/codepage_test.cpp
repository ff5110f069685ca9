#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "env_guard.h"

namespace {

QString Utf16(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

TEST(CodePageTest, Windows1252Table)
{
    struct Case {
        unsigned char byte;
        char16_t expected;
    };
    const Case cases[] = {
        {0x41, u'A'},   {0x00, 0x0000}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
        {0x9D, 0x009D}, {0x8A, 0x0160}, {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        const QString text = DecodeCodePage(QByteArray(1, static_cast<char>(c.byte)), 1252);
        ASSERT_EQ(text.size(), 1) << int(c.byte);
        EXPECT_EQ(text[0].unicode(), c.expected) << int(c.byte);
    }
}

TEST(CodePageTest, UnknownPageDecodesAs1252)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString reference = DecodeCodePage(all, 1252);
    EXPECT_EQ(reference.size(), 256);
    EXPECT_EQ(DecodeCodePage(all, 12345), reference);
    EXPECT_EQ(DecodeCodePage(all, 28602), reference);  // a gap in the ISO-8859 range
    EXPECT_EQ(DecodeCodePage(QByteArray(), 932), QString());
}

TEST(CodePageTest, OtherPagesThroughIconv)
{
    struct Case {
        unsigned codePage;
        QByteArray bytes;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {932, "\x93\xfa\x96\x7b\x8c\xea", u"日本語"},
        {932, "C:\\x", u"C:\\x"},  // 0x5C stays a backslash, unlike strict Shift-JIS
        {936, "\xd6\xd0\xce\xc4", u"中文"},
        {949, "\xc7\xd1\xb1\xdb", u"한글"},
        {950, "\xa4\xa4\xa4\xe5", u"中文"},
        {1251, "\xcf\xf0\xe8\xe2\xe5\xf2", u"Привет"},
        {1250, "\x8a\xe8", u"Šč"},
        {28595, "\xbf\xe0", u"Пр"},
        {20866, "\xf0\xd2", u"Пр"},
        {65001, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", u"café € \U0001F600"},
        {1200, QByteArray("A\0\xe9\0", 4), u"Aé"},
        {50220, "\x1b$B$\"\x1b(B!", u"あ!"},
        {65000, "+ZeVnLIqe-", u"日本語"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeCodePage(c.bytes, c.codePage), Utf16(c.expected)) << c.codePage;
}

TEST(CodePageTest, InvalidBytesBecomeReplacementAndTheRestIsKept)
{
    struct Case {
        unsigned codePage;
        QByteArray bytes;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {65001,
         "a\xff"
         "b\xc3",
         u"a\uFFFDb\uFFFD"},  // bad byte inside, truncated at the end
        {65001,
         "\xe2\x82"
         "x\xe2\x82\xac",
         u"\uFFFD\uFFFDx€"},
        {932, "\x93\xfa\x80\x96\x7b", u"日\uFFFD本"},
        {932, "\x93\xfa\x93", u"日\uFFFD"},         // lead byte without its trail
        {1200, QByteArray("A\0B", 3), u"A\uFFFD"},  // odd byte count
        {20127, "ok\xe9ok", u"ok\uFFFDok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeCodePage(c.bytes, c.codePage), Utf16(c.expected)) << c.codePage;
}

TEST(CodePageTest, LongInputIsDecodedWhole)
{
    // Far longer than one conversion buffer, with a bad byte in the middle.
    QByteArray cp1251, utf8;
    QString expected;
    for (int i = 0; i < 20000; ++i) {
        cp1251.append("\xcf\xf0");
        utf8.append("\xd0\x9f\xd1\x80");
        expected.append(QStringLiteral("Пр"));
        if (i == 10000) {
            cp1251.append('!');
            utf8.append('\xff');
            expected.append(u'!');
        }
    }
    EXPECT_EQ(DecodeCodePage(cp1251, 1251), expected);
    expected[20002] = QChar(0xFFFD);
    EXPECT_EQ(DecodeCodePage(utf8, 65001), expected);
}

TEST(CodePageTest, LocaleIdsGiveTheirAnsiCodePage)
{
    const struct {
        uint32_t lcid;
        unsigned codePage;
    } cases[] = {{1041, 932},  {2052, 936},  {1028, 950},  {1042, 949},  {1049, 1251}, {1045, 1250},
                 {1032, 1253}, {1055, 1254}, {1037, 1255}, {1025, 1256}, {1062, 1257}, {1033, 1252},
                 {1031, 1252}, {3098, 1251}, {1050, 1250}, {0, 0},       {0x7F, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CodePageOfLcid(c.lcid), c.codePage) << c.lcid;
}

// Without a code page of its own, 8-bit text is read in the code page a
// Windows system of the user's language would use.
TEST(CodePageTest, AnsiCodePageFollowsTheLocaleAndCanBeChanged)
{
    EnvGuard lcAll("LC_ALL"), lcCtype("LC_CTYPE"), lang("LANG");
    lcAll.Clear();
    lcCtype.Clear();
    const struct {
        const char* lang;
        unsigned codePage;
    } cases[] = {{"C", 1252},
                 {"en_US.UTF-8", 1252},
                 {"ja_JP.UTF-8", 932},
                 {"ru_RU.UTF-8", 1251},
                 {"zh_TW.UTF-8", 950},
                 {"pl_PL", 1250},
                 {"", 1252}};
    for (const auto& c : cases) {
        lang.Set(c.lang);
        SetAnsiCodePage(0);
        EXPECT_EQ(AnsiCodePage(), c.codePage) << c.lang;
    }
    lcAll.Set("ko_KR.UTF-8");
    SetAnsiCodePage(0);
    EXPECT_EQ(AnsiCodePage(), 949u) << "LC_ALL comes first";
    SetAnsiCodePage(932);
    EXPECT_EQ(AnsiCodePage(), 932u);
    SetAnsiCodePage(0);
}

}  // namespace
