#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "engine/rtf_decompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutLe32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

// A stream around LZFu data: header with sizes, magic and the right CRC.
Bytes LzfuStream(const Bytes& data, uint32_t rawSize)
{
    Bytes out(16, 0);
    PutLe32(out, 0, uint32_t(data.size() + 12));
    PutLe32(out, 4, rawSize);
    out[8] = 'L', out[9] = 'Z', out[10] = 'F', out[11] = 'u';
    PutLe32(out, 12, RtfCompressedCrc(data.data(), data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The simplest valid compressor: literals only, then the end reference.
// Tokens are given as (isReference, value) so tests can add references.
struct Token {
    bool reference;
    uint16_t value;  // a literal byte, or offset << 4 | (length - 2)
};

Bytes Encode(const std::vector<Token>& tokens)
{
    Bytes out;
    for (size_t i = 0; i < tokens.size(); i += 8) {
        uint8_t control = 0;
        Bytes run;
        for (size_t k = 0; k < 8 && i + k < tokens.size(); ++k) {
            const Token& t = tokens[i + k];
            if (t.reference) {
                control |= uint8_t(1u << k);
                run.push_back(uint8_t(t.value >> 8));
                run.push_back(uint8_t(t.value & 0xFF));
            } else {
                run.push_back(uint8_t(t.value));
            }
        }
        out.push_back(control);
        out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

std::vector<Token> Literals(const QByteArray& text)
{
    std::vector<Token> tokens;
    for (char c : text)
        tokens.push_back({false, uint8_t(c)});
    return tokens;
}

Token EndMarker(size_t literalsWritten)
{
    return {true, uint16_t(((207 + literalsWritten) % 4096) << 4)};
}

QByteArray Decode(const Bytes& stream, RtfStreamInfo* info = nullptr)
{
    QByteArray out;
    if (!DecompressRtfBytes(stream.data(), stream.size(), &out, info))
        return QByteArray("<failed>");
    return out;
}

// The worked examples of the compressed-RTF format description.
const Bytes kHelloWorld = {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1,
                           0xc5, 0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32,
                           0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62,
                           0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};

TEST(RtfDecompress, PublishedExampleDecodesToItsEndMarker)
{
    RtfStreamInfo info;
    EXPECT_EQ(Decode(kHelloWorld, &info), QByteArray("{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"));
    EXPECT_TRUE(info.endMarkerSeen);
    EXPECT_TRUE(info.crcMatches);
    EXPECT_TRUE(info.compressed);
    EXPECT_EQ(info.bracesAdded, 0u);
    EXPECT_EQ(info.rawSize, 43u);
}

TEST(RtfDecompress, ReferenceOverlappingTheWritePositionRepeatsItself)
{
    // The second published example: "WXYZ" then a 16-byte reference that
    // starts on it and runs past the write position.
    const Bytes data = {0x41, 0x00, 0x04, 0x20, 0x57, 0x58, 0x59,
                        0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0};  // end reference at write position 235
    EXPECT_EQ(Decode(LzfuStream(data, 28)), QByteArray("{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"));
}

TEST(RtfDecompress, ReferenceWrapsAroundTheDictionaryEnd)
{
    // Fill the dictionary to its end, overwrite its first ten bytes, then
    // copy from 4094: two bytes from the end, four from the start.
    QByteArray first = "{\\rtf1 ";
    while (first.size() < 4096 - 207)
        first.append(char('a' + first.size() % 26));
    std::vector<Token> tokens = Literals(first + "ABCDEFGHIJ");
    tokens.push_back({true, uint16_t(4094 << 4 | (6 - 2))});
    tokens.push_back({false, '}'});
    tokens.push_back(EndMarker(first.size() + 10 + 6 + 1));
    const QByteArray out = Decode(LzfuStream(Encode(tokens), 0));
    EXPECT_EQ(out.right(7), first.right(2) + "ABCD}");
}

TEST(RtfDecompress, BytesAreKeptAsDecoded)
{
    // LF stays LF, \bin data (braces included) passes unchanged.
    const QByteArray rtf("{\\rtf1 a\nb\r\n{\\bin3 }{\n}}");
    RtfStreamInfo info;
    const Bytes data = [&] {
        std::vector<Token> t = Literals(rtf);
        t.push_back(EndMarker(size_t(rtf.size())));
        return Encode(t);
    }();
    EXPECT_EQ(Decode(LzfuStream(data, uint32_t(rtf.size())), &info), rtf);
    EXPECT_TRUE(info.crcMatches);

    QTemporaryDir dir;
    const QString path = dir.filePath("body.Rtf");
    const Bytes stream = LzfuStream(data, 0);
    ASSERT_TRUE(DecompressRtf(stream.data(), stream.size(), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), rtf);
}

TEST(RtfDecompress, StreamCutShortClosesOnlyItsOpenGroups)
{
    // Cut inside the data: groups opened in what was decoded are closed,
    // escaped braces and \bin payload do not count.
    const QByteArray rtf("{\\rtf1 {\\b x\\{}{\\bin2 {{}{\\i y");
    std::vector<Token> tokens = Literals(rtf);
    RtfStreamInfo info;
    EXPECT_EQ(Decode(LzfuStream(Encode(tokens), 0), &info), rtf + "}}");
    EXPECT_FALSE(info.endMarkerSeen);
    EXPECT_EQ(info.bracesAdded, 2u);

    // Every cut of the published example either fails or ends balanced.
    for (size_t cut = 16; cut < kHelloWorld.size(); ++cut) {
        Bytes truncated(kHelloWorld.begin(), kHelloWorld.begin() + long(cut));
        QByteArray out;
        if (DecompressRtfBytes(truncated.data(), truncated.size(), &out)) {
            EXPECT_TRUE(out.startsWith("{\\rtf1")) << cut;
            EXPECT_EQ(out.count('{'), out.count('}')) << cut;
        }
    }
}

TEST(RtfDecompress, UncompressedStreamIsCopied)
{
    const QByteArray rtf("{\\rtf1\\ansi\\ansicpg1252\\pard test}");
    Bytes stream(16, 0);
    PutLe32(stream, 0, uint32_t(rtf.size() + 12));
    PutLe32(stream, 4, uint32_t(rtf.size()));
    stream[8] = 'M', stream[9] = 'E', stream[10] = 'L', stream[11] = 'A';
    stream.insert(stream.end(), rtf.begin(), rtf.end());
    RtfStreamInfo info;
    EXPECT_EQ(Decode(stream, &info), rtf);
    EXPECT_FALSE(info.compressed);
    EXPECT_TRUE(info.crcMatches);

    // A size beyond the buffer takes what is there and reads no further.
    PutLe32(stream, 0, 0x7FFFFFF0);
    EXPECT_EQ(Decode(stream), rtf);
}

TEST(RtfDecompress, DamagedStreamsFail)
{
    const auto withMagic = [](Bytes s, const char* magic) {
        std::copy(magic, magic + 4, s.begin() + 8);
        return s;
    };
    const auto withSize = [](Bytes s, uint32_t cb) {
        PutLe32(s, 0, cb);
        return s;
    };
    const std::vector<Token> notRtf = [] {
        std::vector<Token> t = Literals("hello world");
        t.push_back(EndMarker(11));
        return t;
    }();
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"empty", {}},
        {"shorter than the header", Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 15)},
        {"unknown magic", withMagic(kHelloWorld, "LZFv")},
        {"size below the header's own", withSize(kHelloWorld, 11)},
        {"no data", withSize(Bytes(kHelloWorld.begin(), kHelloWorld.begin() + 16), 12)},
        {"end marker first", LzfuStream(Encode({EndMarker(0)}), 0)},
        {"not RTF", LzfuStream(Encode(notRtf), 11)},
    };
    for (const Case& c : cases) {
        QByteArray out("stale");
        EXPECT_FALSE(DecompressRtfBytes(c.stream.data(), c.stream.size(), &out)) << c.name;
        EXPECT_TRUE(out.isEmpty()) << c.name;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("x.Rtf");
    const Bytes bad = withMagic(kHelloWorld, "XXXX");
    EXPECT_FALSE(DecompressRtf(bad.data(), bad.size(), path));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(RtfDecompress, CorruptedDataNeverReadsPastTheStream)
{
    // Flipped bytes anywhere in the data: decoding ends without a crash and
    // anything accepted is RTF (run under the sanitizers to see over-reads).
    for (size_t at = 16; at < kHelloWorld.size(); ++at) {
        for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
            Bytes damaged = kHelloWorld;
            damaged[at] ^= flip;
            QByteArray out;
            RtfStreamInfo info;
            if (DecompressRtfBytes(damaged.data(), damaged.size(), &out, &info)) {
                EXPECT_TRUE(out.startsWith("{\\rtf"));
                EXPECT_LE(out.size(), qsizetype(8 * damaged.size()));
            }
            // The CRC sees every single damaged byte.
            EXPECT_FALSE(info.crcMatches) << at;
        }
    }
}

}  // namespace

TEST(RtfDecompress, ALimitKeepsTheDecodedStartBalanced)
{
    // "{\rtf1 {\b x" and then runs of 'x': every group of references
    // decodes to eight times its size, the most LZFu gives.
    const QByteArray head = "{\\rtf1 {\\b x";
    std::vector<Token> tokens = Literals(head);
    size_t written = size_t(head.size());
    for (int i = 0; i < 8000; ++i, written += 17)
        tokens.push_back({true, uint16_t(((207 + written - 1) % 4096) << 4 | 15)});
    tokens.push_back(EndMarker(written));
    const Bytes compressed = LzfuStream(Encode(tokens), 0);
    ASSERT_EQ(written, size_t(head.size()) + 8000 * 17);
    ASSERT_GT(written, 7 * compressed.size());

    Bytes uncompressed(16, 0);
    PutLe32(uncompressed, 0, uint32_t(written + 12));
    uncompressed[8] = 'M', uncompressed[9] = 'E', uncompressed[10] = 'L', uncompressed[11] = 'A';
    const QByteArray whole = head + QByteArray(qsizetype(written) - head.size(), 'x');
    uncompressed.insert(uncompressed.end(), whole.begin(), whole.end());

    struct Case {
        const char* name;
        const Bytes& stream;
        qsizetype limit;
        QByteArray out;
        bool cut;
    } cases[] = {
        {"compressed, no limit", compressed, 0, whole, false},
        {"compressed, limit above its size", compressed, qsizetype(written), whole, false},
        {"compressed, cut at the limit", compressed, 1000, whole.left(1000) + "}}", true},
        {"uncompressed, cut at the limit", uncompressed, 1000, whole.left(1000) + "}}", true},
        {"uncompressed, no limit", uncompressed, 0, whole, false},
    };
    for (const Case& c : cases) {
        QByteArray out;
        RtfStreamInfo info;
        ASSERT_TRUE(DecompressRtfBytes(c.stream.data(), c.stream.size(), &out, &info, c.limit)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(info.cut, c.cut) << c.name;
        EXPECT_EQ(info.bracesAdded, c.cut ? 2u : 0u) << c.name;
        EXPECT_LE(out.capacity(), out.size() + 64) << c.name;  // no room left over from decoding
    }
}
