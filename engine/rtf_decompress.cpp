#include "rtf_decompress.h"

#include <array>

#include "format/byte_reader.h"
#include "platform/new_file.h"

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr uint32_t kDictionaryBytes = 4096;
constexpr uint32_t kMagicCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kMagicUncompressed = 0x414C454D;  // "MELA"
// LZFu expands at most 8 x (a control byte and eight 17-byte references), so
// the input already bounds the output; this cap only keeps a huge damaged
// stream from taking all memory.
constexpr qsizetype kMaxOutputBytes = 256 * 1024 * 1024;

const char kInitialDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr uint32_t kInitialDictionaryBytes = sizeof(kInitialDictionary) - 1;
static_assert(kInitialDictionaryBytes == 207);

const std::array<uint32_t, 256>& CrcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Open groups at the end of RTF text: braces outside escapes and \binN data.
uint32_t OpenGroupDepth(const QByteArray& rtf)
{
    int64_t depth = 0;
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0)
                --depth;
        } else if (c == '\\' && i + 1 < n) {
            if (rtf.mid(i + 1, 3) == "bin") {
                qsizetype j = i + 4;
                int64_t count = 0;
                while (j < n && rtf[j] >= '0' && rtf[j] <= '9' && count <= n) {
                    count = count * 10 + (rtf[j] - '0');
                    ++j;
                }
                if (j < n && rtf[j] == ' ')
                    ++j;
                i = (count >= n - j) ? n : j + count - 1;
            } else {
                ++i;  // an escaped brace or backslash, or the control word's first letter
            }
        }
    }
    return static_cast<uint32_t>(depth);
}

// Runs the LZFu tokens of data[0, size) and reports whether the end reference
// was met.
bool DecodeLzfu(const uint8_t* data, size_t size, QByteArray* out)
{
    uint8_t dictionary[kDictionaryBytes] = {};
    std::copy(kInitialDictionary, kInitialDictionary + kInitialDictionaryBytes, dictionary);
    uint32_t writePos = kInitialDictionaryBytes;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (pos >= size)
                return false;
            if (!(control & (1u << bit))) {
                const uint8_t literal = data[pos++];
                dictionary[writePos] = literal;
                writePos = (writePos + 1) % kDictionaryBytes;
                out->append(static_cast<char>(literal));
            } else {
                if (size - pos < 2)
                    return false;
                const uint32_t word = (uint32_t(data[pos]) << 8) | data[pos + 1];
                pos += 2;
                const uint32_t offset = word >> 4;
                const uint32_t length = (word & 0xF) + 2;
                if (offset == writePos)
                    return true;
                // Copy one byte at a time: a reference may overlap the bytes it
                // is producing (a run).
                for (uint32_t k = 0; k < length; ++k) {
                    const uint8_t b = dictionary[(offset + k) % kDictionaryBytes];
                    dictionary[writePos] = b;
                    writePos = (writePos + 1) % kDictionaryBytes;
                    out->append(static_cast<char>(b));
                }
            }
            if (out->size() > kMaxOutputBytes)
                return false;
        }
    }
    return false;
}

}  // namespace

QByteArray RtfInitialDictionary()
{
    return QByteArray(kInitialDictionary, kInitialDictionaryBytes);
}

uint32_t RtfCompressedCrc(const uint8_t* data, size_t count)
{
    const auto& table = CrcTable();
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool DecompressRtfBytes(const uint8_t* data, size_t count, QByteArray* out, RtfStreamInfo* info)
{
    RtfStreamInfo local;
    RtfStreamInfo& state = info ? *info : local;
    state = RtfStreamInfo();
    out->clear();
    if (!data || count < kHeaderBytes)
        return false;
    const ByteReader header(data, kHeaderBytes);
    state.cbSize = header.U32(0);
    state.rawSize = header.U32(4);
    const uint32_t magic = header.U32(8);
    const uint32_t crc = header.U32(12);
    if (state.cbSize < 12 || (magic != kMagicCompressed && magic != kMagicUncompressed))
        return false;
    // The data is what the header claims, but never more than the stream holds.
    const size_t claimed = size_t(state.cbSize) - 12;
    const size_t available = count - kHeaderBytes;
    const size_t size = claimed < available ? claimed : available;
    const uint8_t* body = data + kHeaderBytes;

    if (magic == kMagicUncompressed) {
        if (size > size_t(kMaxOutputBytes))
            return false;
        out->append(reinterpret_cast<const char*>(body), qsizetype(size));
        state.crcMatches = (crc == 0);
    } else {
        state.compressed = true;
        state.crcMatches = (claimed <= available) && crc == RtfCompressedCrc(body, size);
        state.endMarkerSeen = DecodeLzfu(body, size, out);
        if (out->size() > kMaxOutputBytes) {
            out->clear();
            return false;
        }
        if (!state.endMarkerSeen) {
            state.bracesAdded = OpenGroupDepth(*out);
            out->append(QByteArray(qsizetype(state.bracesAdded), '}'));
        }
    }
    if (!out->startsWith("{\\rtf")) {
        out->clear();
        return false;
    }
    return true;
}

bool DecompressRtf(const uint8_t* data, size_t count, const QString& path, QByteArray* written)
{
    QByteArray rtf;
    if (!DecompressRtfBytes(data, count, &rtf))
        return false;
    // Written once and never synced: the body file is scratch. A write that
    // fails leaves no partial file behind.
    if (!WriteNewFile(path, rtf))
        return false;
    if (written)
        *written = rtf;
    return true;
}
