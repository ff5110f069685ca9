// The store writer's records as the frame reads them: the store size, the
// string pair, and everything that must be ignored.
#include <QtEndian>
#include <gtest/gtest.h>

#include "app/writer_records.h"
#include "app_test_support.h"

namespace {

QByteArray SizeRecord(qint64 size, int length = 8)
{
    QByteArray bytes(length, '\0');
    if (length >= 8)
        qToLittleEndian<qint64>(size, bytes.data());
    return bytes;
}

// 1200 bytes: two 300-unit UTF-16LE fields. A field's text is written as given,
// with no NUL added, so a 300-unit text fills its field completely. The unused
// units hold 'Z' rather than zero, so a reader that ignored the NUL would see
// them.
QByteArray PairRecord(const QString& first, const QString& second, int length = 1200)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i + 1 < length; i += 2)
        qToLittleEndian<quint16>('Z', bytes.data() + i);
    auto put = [&](int offset, const QString& text) {
        for (qsizetype i = 0; i < text.size() && offset + 2 * i + 1 < length; ++i)
            qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + offset + 2 * i);
        if (text.size() < 300 && offset + 2 * text.size() + 1 < length)
            qToLittleEndian<quint16>(0, bytes.data() + offset + 2 * text.size());
    };
    put(0, first);
    put(600, second);
    return bytes;
}

TEST(WriterRecords, EachRecordIsReadOrIgnoredByCodeSizeAndEngine)
{
    using Kind = WriterRecord::Kind;
    const QString full300 = QString(299, QChar('a')) + QChar('b');
    const QString astral = QString::fromUtf8("Datei \xF0\x9F\x98\x80 \xC3\xA9");
    const struct {
        const char* name;
        uint32_t code;
        QByteArray bytes;
        bool engine;
        Kind kind;
        qint64 size;
        QString first;
        QString second;
    } cases[] = {
        {"size", 3, SizeRecord(0x0000000123456789LL), true, Kind::StoreSize, 0x0000000123456789LL, {}, {}},
        {"size beyond 4 GiB", 3, SizeRecord(5'000'000'000LL), true, Kind::StoreSize, 5'000'000'000LL, {}, {}},
        {"size of 7 bytes", 3, SizeRecord(1, 7), true, Kind::Ignored, 0, {}, {}},
        {"size of 9 bytes", 3, SizeRecord(1, 9), true, Kind::Ignored, 0, {}, {}},
        {"size without engine", 3, SizeRecord(42), false, Kind::Ignored, 0, {}, {}},
        {"pair", 4, PairRecord("first.eml", "C:\\out\\x.msg"), true, Kind::StringPair, 0, "first.eml",
         "C:\\out\\x.msg"},
        {"pair, empty texts", 4, PairRecord("", ""), true, Kind::StringPair, 0, "", ""},
        {"pair, non-ASCII", 4, PairRecord(astral, "x"), true, Kind::StringPair, 0, astral, "x"},
        // No NUL in the first field: 300 units, not a read into the second.
        {"pair, first field full", 4, PairRecord(full300, "second"), true, Kind::StringPair, 0, full300, "second"},
        // No NUL in the second field: it ends with the record.
        {"pair, second field full", 4, PairRecord("a", full300), true, Kind::StringPair, 0, "a", full300},
        {"pair of 1199 bytes", 4, PairRecord("a", "b", 1199), true, Kind::Ignored, 0, {}, {}},
        {"pair of 1202 bytes", 4, PairRecord("a", "b", 1202), true, Kind::Ignored, 0, {}, {}},
        {"pair without engine", 4, PairRecord("a", "b"), false, Kind::Ignored, 0, {}, {}},
        {"8 bytes under the pair code", 4, SizeRecord(7), true, Kind::Ignored, 0, {}, {}},
        {"1200 bytes under the size code", 3, PairRecord("a", "b"), true, Kind::Ignored, 0, {}, {}},
        {"other code", 0x466, PairRecord("a", "b"), true, Kind::Ignored, 0, {}, {}},
        {"no data", 3, QByteArray(), true, Kind::Ignored, 0, {}, {}},
    };
    for (const auto& c : cases) {
        const WriterRecord r = ReadWriterRecord(c.code, c.bytes, c.engine);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.storeSize, c.size) << c.name;
        EXPECT_EQ(r.first, c.first) << c.name;
        EXPECT_EQ(r.second, c.second) << c.name;
    }
}

}  // namespace
