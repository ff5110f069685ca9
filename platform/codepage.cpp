#include "platform/codepage.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <map>
#include <vector>

namespace {

// 0 until the first use picks the default from the user's locale.
std::atomic<unsigned> g_ansiCodePage{0};

// The Windows ANSI code page a system of the user's language would use: what
// an 8-bit string that names no code page of its own was written in.
unsigned CodePageOfLocale()
{
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    QByteArray name;
    for (const char* v : vars) {
        name = qgetenv(v);
        if (!name.isEmpty())
            break;
    }
    static const struct {
        const char* prefix;
        unsigned codePage;
    } kLanguages[] = {
        {"ja", 932},  {"zh_CN", 936}, {"zh_SG", 936}, {"zh_TW", 950}, {"zh_HK", 950}, {"ko", 949},
        {"th", 874},  {"vi", 1258},   {"ru", 1251},   {"uk", 1251},   {"be", 1251},   {"bg", 1251},
        {"sr", 1251}, {"mk", 1251},   {"pl", 1250},   {"cs", 1250},   {"sk", 1250},   {"hu", 1250},
        {"hr", 1250}, {"sl", 1250},   {"ro", 1250},   {"el", 1253},   {"tr", 1254},   {"he", 1255},
        {"ar", 1256}, {"fa", 1256},   {"et", 1257},   {"lv", 1257},   {"lt", 1257},
    };
    for (const auto& l : kLanguages) {
        if (name.startsWith(l.prefix))
            return l.codePage;
    }
    return 1252;
}

constexpr char16_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252. The five bytes Windows leaves undefined keep
// their own value as a C1 control, as Windows decodes them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString DecodeCp1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t{b};
    }
    return text;
}

// iconv names to try for a Windows code page, best first; glibc knows most
// pages under more than one name.
std::vector<const char*> IconvNames(unsigned codePage)
{
    static const char* const kIsoNames[] = {
        "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",
        "ISO-8859-7",  "ISO-8859-8",  "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11", nullptr,
        "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16",
    };
    static const char* const kWindowsNames[] = {"CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
                                                "CP1255", "CP1256", "CP1257", "CP1258"};
    if (codePage >= 1250 && codePage <= 1258)
        return {kWindowsNames[codePage - 1250]};
    if (codePage >= 28591 && codePage <= 28606) {
        const char* name = kIsoNames[codePage - 28591];
        return name != nullptr ? std::vector<const char*>{name} : std::vector<const char*>{};
    }
    switch (codePage) {
    case 874:
        return {"CP874", "WINDOWS-874"};
    case 932:
        return {"CP932", "SHIFT_JIS"};
    case 936:
        return {"CP936", "GBK"};
    case 949:
        return {"CP949", "UHC", "EUC-KR"};
    case 950:
        return {"CP950", "BIG5"};
    case 1200:
        return {"UTF-16LE"};
    case 10000:
        return {"MACINTOSH"};
    case 20127:
        return {"ASCII"};
    case 20866:
        return {"KOI8-R"};
    case 21866:
        return {"KOI8-U"};
    case 50220:
        return {"ISO-2022-JP"};
    case 51932:
        return {"EUC-JP"};
    case 54936:
        return {"GB18030"};
    case 65000:
        return {"UTF-7"};
    case 65001:
        return {"UTF-8"};
    default:
        return {};
    }
}

// One converter per code page and thread: opening one costs far more than
// the short strings most callers decode.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (auto& entry : m_converters)
            if (entry.second)
                iconv_close(entry.second);
    }

    // nullptr when no name of the page is known to iconv.
    iconv_t Get(unsigned codePage)
    {
        auto found = m_converters.find(codePage);
        if (found != m_converters.end())
            return found->second;
        iconv_t cd = nullptr;
        for (const char* name : IconvNames(codePage)) {
            iconv_t opened = iconv_open("UTF-16LE", name);
            if (!Failed(opened)) {
                cd = opened;
                break;
            }
        }
        m_converters.emplace(codePage, cd);
        return cd;
    }

private:
    // iconv_open fails with (iconv_t)-1; compared as an integer, so no
    // pointer is ever made from one.
    static bool Failed(iconv_t cd) { return reinterpret_cast<std::uintptr_t>(cd) == ~std::uintptr_t{0}; }

    std::map<unsigned, iconv_t> m_converters;
};

QString DecodeWithIconv(iconv_t cd, const QByteArray& bytes)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a clean shift state for every string

    std::u16string text;
    text.reserve(static_cast<size_t>(bytes.size()));
    char16_t chunk[1024];
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    for (;;) {
        char* out = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        // With the input used up, the call without input ends a stateful
        // encoding (ISO-2022-JP, UTF-7) that still holds a pending character.
        const bool flushing = inLeft == 0;
        const size_t rc =
            flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft) : iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = rc == static_cast<size_t>(-1) ? errno : 0;
        text.append(chunk, (sizeof chunk - outLeft) / sizeof(char16_t));
        if (error == E2BIG)
            continue;
        if (error == 0 && flushing)
            break;
        if (error == 0)
            continue;  // all input taken; flush next
        text.push_back(kReplacement);
        if (flushing || (error != EILSEQ && error != EINVAL))
            break;
        // One bad byte costs one replacement character; the rest of the
        // string is still decoded.
        ++in;
        --inLeft;
    }
    return QString::fromStdU16String(text);
}

}  // namespace

QString DecodeCodePage(const QByteArray& bytes, unsigned codePage)
{
    if (bytes.isEmpty())
        return QString();
    if (codePage != 1252) {
        thread_local ConverterCache cache;
        const iconv_t cd = cache.Get(codePage);
        if (cd)
            return DecodeWithIconv(cd, bytes);
    }
    return DecodeCp1252(bytes);
}

unsigned AnsiCodePage()
{
    unsigned cp = g_ansiCodePage.load(std::memory_order_relaxed);
    if (cp == 0) {
        cp = CodePageOfLocale();
        unsigned expected = 0;
        g_ansiCodePage.compare_exchange_strong(expected, cp, std::memory_order_relaxed);
        cp = g_ansiCodePage.load(std::memory_order_relaxed);
    }
    return cp;
}

void SetAnsiCodePage(unsigned codePage)
{
    g_ansiCodePage.store(codePage, std::memory_order_relaxed);
}

unsigned CodePageOfLcid(uint32_t lcid)
{
    const uint32_t language = lcid & 0x3FF;
    const uint32_t sublanguage = (lcid >> 10) & 0x3F;
    switch (language) {
    case 0x11:
        return 932;  // Japanese
    case 0x04:
        return (sublanguage == 0x01 || sublanguage == 0x03 || sublanguage == 0x05) ? 950 : 936;  // Chinese
    case 0x12:
        return 949;  // Korean
    case 0x1E:
        return 874;  // Thai
    case 0x2A:
        return 1258;  // Vietnamese
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x02:
    case 0x2F:  // Russian, Ukrainian, Belarusian, Bulgarian, Macedonian
        return 1251;
    case 0x1A:
        return (sublanguage == 0x03 || sublanguage == 0x07) ? 1251 : 1250;  // Serbian Cyrillic / Croatian
    case 0x15:
    case 0x05:
    case 0x1B:
    case 0x0E:
    case 0x24:
    case 0x18:
    case 0x1C:  // Central European
        return 1250;
    case 0x08:
        return 1253;  // Greek
    case 0x1F:
        return 1254;  // Turkish
    case 0x0D:
        return 1255;  // Hebrew
    case 0x01:
    case 0x29:
    case 0x20:
        return 1256;  // Arabic, Farsi, Urdu
    case 0x25:
    case 0x26:
    case 0x27:
        return 1257;  // Baltic
    case 0x09:
    case 0x07:
    case 0x0C:
    case 0x0A:
    case 0x10:
    case 0x13:
    case 0x16:
    case 0x1D:
    case 0x14:
    case 0x06:
    case 0x0B:
    case 0x0F:
    case 0x03:
    case 0x2D:
    case 0x56:
    case 0x36:
    case 0x38:
    case 0x3E:
        return 1252;  // Western European and others on 1252
    default:
        return 0;
    }
}
