#pragma once
// One line of compact JSON written straight into one growing buffer, byte for
// byte as QJsonDocument::Compact writes the same values, without building a
// QJsonObject first (pst_probe prints one line per item opened or saved).
//
// What Compact writes, and so what this writes:
//   * no space anywhere; an empty array is [] and an empty object {};
//   * integers in decimal, booleans as true/false, null as null;
//   * strings: '"' and '\' escaped with a backslash; U+0008, U+0009, U+000A,
//     U+000C and U+000D as \b \t \n \f \r; the other characters below U+0020
//     as \u00XX (lower-case hex); every other character below U+0080, '/'
//     and U+007F included, as it is; the rest as UTF-8, a surrogate pair as
//     one four-byte sequence; a surrogate without its partner as \uXXXX
//     (lower-case hex), as the file's UTF-16 strings may hold one.
// QJsonObject keeps its keys sorted, so the caller writes the keys of an
// object in sorted order to get the same line.
#include <QByteArray>
#include <QStringView>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <type_traits>

class JsonLine {
public:
    JsonLine() { m_out.reserve(4096); }

    void Clear() { m_out.resize(0); }
    const QByteArray& Bytes() const { return m_out; }

    JsonLine& BeginObject()
    {
        Separate();
        m_out.append('{');
        return *this;
    }
    JsonLine& EndObject()
    {
        m_out.append('}');
        return *this;
    }
    JsonLine& BeginArray()
    {
        Separate();
        m_out.append('[');
        return *this;
    }
    JsonLine& EndArray()
    {
        m_out.append(']');
        return *this;
    }
    // A member's name: plain ASCII without characters that need escaping.
    JsonLine& Key(std::string_view name)
    {
        Separate();
        m_out.append('"').append(name.data(), qsizetype(name.size())).append("\":", 2);
        m_afterKey = true;
        return *this;
    }
    JsonLine& String(QStringView text)
    {
        Separate();
        AppendEscaped(text.utf16(), text.utf16() + text.size());
        return *this;
    }
    // Latin-1 text, such as hex digits or a fixed word.
    JsonLine& Latin1(std::string_view text)
    {
        Separate();
        AppendEscaped(text.data(), text.data() + text.size());
        return *this;
    }
    JsonLine& Int(int64_t value)
    {
        Separate();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, end - digits);
        return *this;
    }
    JsonLine& Bool(bool value)
    {
        Separate();
        m_out.append(value ? "true" : "false");
        return *this;
    }
    JsonLine& Null()
    {
        Separate();
        m_out.append("null", 4);
        return *this;
    }

private:
    // The comma before a member or an array element; none after a key, an
    // opening bracket or at the start of the buffer.
    void Separate()
    {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (m_out.isEmpty())
            return;
        const char last = m_out.back();
        if (last != '{' && last != '[')
            m_out.append(',');
    }

    static char Hex(unsigned v) { return char(v < 10 ? '0' + v : 'a' + v - 10); }

    // Units are UTF-16 code units or Latin-1 bytes.
    template <typename Unit>
    void AppendEscaped(const Unit* s, const Unit* const end)
    {
        // At most six bytes per unit (\uXXXX), plus the quotes.
        const qsizetype start = m_out.size();
        m_out.resize(start + 6 * (end - s) + 2);
        char* p = m_out.data() + start;
        *p++ = '"';
        const auto unit = [](Unit c) { return char16_t(static_cast<std::make_unsigned_t<Unit>>(c)); };
        while (s != end) {
            const char16_t u = unit(*s++);
            if (u < 0x80) {
                if (u >= 0x20 && u != '"' && u != '\\') {
                    *p++ = char(u);
                    continue;
                }
                *p++ = '\\';
                switch (u) {
                case '"':
                    *p++ = '"';
                    break;
                case '\\':
                    *p++ = '\\';
                    break;
                case 0x08:
                    *p++ = 'b';
                    break;
                case 0x09:
                    *p++ = 't';
                    break;
                case 0x0a:
                    *p++ = 'n';
                    break;
                case 0x0c:
                    *p++ = 'f';
                    break;
                case 0x0d:
                    *p++ = 'r';
                    break;
                default:
                    *p++ = 'u', *p++ = '0', *p++ = '0';
                    *p++ = Hex(u >> 4), *p++ = Hex(u & 0xf);
                }
            } else if (u < 0x800) {
                *p++ = char(0xc0 | (u >> 6));
                *p++ = char(0x80 | (u & 0x3f));
            } else if (u < 0xd800 || u > 0xdfff) {
                *p++ = char(0xe0 | (u >> 12));
                *p++ = char(0x80 | ((u >> 6) & 0x3f));
                *p++ = char(0x80 | (u & 0x3f));
            } else if (u < 0xdc00 && s != end && unit(*s) >= 0xdc00 && unit(*s) <= 0xdfff) {
                const char32_t c = 0x10000 + ((char32_t(u) - 0xd800) << 10) + (char32_t(unit(*s++)) - 0xdc00);
                *p++ = char(0xf0 | (c >> 18));
                *p++ = char(0x80 | ((c >> 12) & 0x3f));
                *p++ = char(0x80 | ((c >> 6) & 0x3f));
                *p++ = char(0x80 | (c & 0x3f));
            } else {
                *p++ = '\\', *p++ = 'u';
                *p++ = Hex(u >> 12), *p++ = Hex((u >> 8) & 0xf), *p++ = Hex((u >> 4) & 0xf), *p++ = Hex(u & 0xf);
            }
        }
        *p++ = '"';
        m_out.resize(p - m_out.constData());
    }

    QByteArray m_out;
    bool m_afterKey = false;
};
