// The JSON line writer of pst_probe writes exactly what
// QJsonDocument::Compact writes for the same values, hostile strings first.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <limits>

#include "bench/json_line.h"

namespace {

// Qt's own compact serialization of a one-object document, the bytes every JsonLine result in this
// file must match exactly.
QByteArray Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps one string as the value of key "s", so the only bytes that can differ from
// Compact(QJsonObject{{"s", text}}) are those of the escaped string itself.
QByteArray Line(QStringView text)
{
    JsonLine line;
    line.BeginObject().Key("s").String(text).EndObject();
    return line.Bytes();
}

// Failure text with each UTF-16 unit as four hex digits and a space, since controls and lone
// surrogates print unreadably; for example 'a' followed by 0xd83d gives "0061 d83d ".
std::string Units(QStringView text)
{
    std::string hex;
    for (QChar c : text)
        hex += QString::asprintf("%04x ", c.unicode()).toStdString();
    return hex;
}

// Takes the units as they are, with no conversion or check, which is how the cases get unpaired
// surrogates and NULs into a QString; the cast relies on char16_t and QChar both being one 16-bit
// unit.
QString FromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar*>(units.begin()), qsizetype(units.size()));
}

TEST(JsonLine, HostileStringsAreWrittenAsQtWritesThem)
{
    QString controls;
    // All 32 units below 0x20, every one of which JSON must escape.
    for (char16_t u = 0; u < 0x20; ++u)
        controls += QChar(u);
    // A null and an empty QString both come first, so both must give "" the way Qt writes it.
    const QString cases[] = {
        QString(),
        QString(""),
        controls,
        QStringLiteral("\"quoted\" back\\slash / slash </script> \x7f del"),
        QString::fromUtf8("caf\u00e9 \u00ff \u0080 \u07ff \u0800 \u4e2d\u6587 \ufffd \ufeff"),
        FromUnits({0xfffe, 0xffff, 0xe000, 0xd7ff}),
        QString::fromUtf8("pair \U0001F600 and \U0010FFFF"),
        FromUnits({'a', 0xd83d}),             // high surrogate at the end
        FromUnits({0xd83d, 'a', 'b'}),        // high surrogate before a plain character
        FromUnits({0xde00, 'x'}),             // low surrogate alone
        FromUnits({0xde00, 0xd83d}),          // the two halves the wrong way round
        FromUnits({0xd83d, 0xd83d, 0xde00}),  // two highs, then a low
        FromUnits({0xd800, 0xdc00, 0xdbff, 0xdfff}),
        FromUnits({0, 'n', 0, 'u', 'l'}),
        QString(5000, QChar(0xd800)),  // longest escape, many times over
        QString(3000, QChar(0x20ac)) + QString(3000, QChar('"')),
    };
    for (const QString& text : cases)
        EXPECT_EQ(Line(text), Compact(QJsonObject{{"s", text}})) << Units(text);
}

// Random strings drawn from every range the writer treats apart.
TEST(JsonLine, RandomUtf16IsWrittenAsQtWritesIt)
{
    // A fixed seed, so a string that fails is drawn again on every run.
    QRandomGenerator random(20261214);
    // Neighbouring ranges share their boundary unit, and the draw includes each upper end, so
    // every unit on a boundary comes from both sides, up to and including 0xffff.
    const char16_t ranges[][2] = {{0, 0x20},        {0x20, 0x80},     {0x80, 0x800},   {0x800, 0xd800},
                                  {0xd800, 0xdc00}, {0xdc00, 0xe000}, {0xe000, 0xffff}};
    for (int n = 0; n < 3000; ++n) {
        QString text;
        // From 0 to 23 units, so the empty string is drawn too.
        const int length = random.bounded(24);
        for (int i = 0; i < length; ++i) {
            const auto& r = ranges[random.bounded(int(std::size(ranges)))];
            // The upper limit of bounded() is exclusive; the +1 makes r[1] reachable.
            text += QChar(char16_t(random.bounded(int(r[0]), int(r[1]) + 1)));
        }
        // ASSERT stops at the first mismatch, so one bad case does not repeat over the remaining
        // draws.
        ASSERT_EQ(Line(text), Compact(QJsonObject{{"s", text}})) << Units(text);
    }
}

TEST(JsonLine, Latin1IsWrittenAsItsUnicodeString)
{
    // Every byte value from 0 to 255, NUL and the whole upper half included, as one string.
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes += char(c);
    JsonLine line;
    line.BeginObject().Key("s").Latin1(bytes).EndObject();
    // Latin1() must give the same bytes as converting those bytes to a QString first and writing
    // that.
    EXPECT_EQ(line.Bytes(), Compact(QJsonObject{{"s", QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))}}));
}

TEST(JsonLine, NumbersBooleansNullAndNestingAreWrittenAsQtWritesThem)
{
    // Both qint64 extremes, and 2^53 and 2^53 + 1, where a double can no longer hold every
    // integer, so both writers must agree on integers past that point.
    const qint64 min = std::numeric_limits<qint64>::min(), max = std::numeric_limits<qint64>::max();
    const QJsonObject expected{
        {"a", QJsonArray{}},
        {"b", QJsonObject{}},
        {"c", QJsonArray{QJsonObject{{"x", 1}, {"y", "z"}}, QJsonObject{}, QJsonArray{QJsonArray{}, 0}, true}},
        {"d", QJsonArray{min, max, -1, 0, qint64(1) << 53, (qint64(1) << 53) + 1}},
        {"e", false},
        {"f", QJsonValue::Null},
        {"g", QJsonObject{{"h", QJsonArray{"i", "", QJsonValue::Null}}}},
    };
    JsonLine line;
    // Keys are written a to g, the order a QJsonObject sorts them in, so the call sequence can
    // match Qt's output byte for byte.
    line.BeginObject().Key("a").BeginArray().EndArray().Key("b").BeginObject().EndObject();
    line.Key("c").BeginArray();
    line.BeginObject().Key("x").Int(1).Key("y").String(u"z").EndObject();
    line.BeginObject().EndObject();
    line.BeginArray().BeginArray().EndArray().Int(0).EndArray();
    line.Bool(true).EndArray();
    line.Key("d").BeginArray().Int(min).Int(max).Int(-1).Int(0).Int(qint64(1) << 53).Int((qint64(1) << 53) + 1);
    line.EndArray();
    line.Key("e").Bool(false).Key("f").Null();
    // String(QString()) must write "" just as Qt writes a null string inside an array.
    line.Key("g").BeginObject().Key("h").BeginArray().Latin1("i").String(QString()).Null().EndArray().EndObject();
    line.EndObject();
    EXPECT_EQ(line.Bytes(), Compact(expected));

    // A cleared line starts afresh, without a comma before its first value.
    line.Clear();
    line.BeginObject().Key("x").Int(2).EndObject();
    EXPECT_EQ(line.Bytes(), Compact(QJsonObject{{"x", 2}}));
}

}  // namespace
