#include "rtf_decompress.h"

#include <array>

#include "format/byte_reader.h"
#include "format/crc.h"
#include "format/rtf_lzfu.h"
#include "platform/new_file.h"

namespace {

// LZFu expands at most 8 x (a control byte and eight 17-byte references), so
// the input already bounds the output; this cap only keeps a huge damaged
// stream from taking all memory.
constexpr qsizetype kMaxOutputBytes = 256 * 1024 * 1024;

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
    uint8_t dictionary[RTF_DICTIONARY_BYTES] = {};
    std::copy(RTF_INITIAL_DICTIONARY, RTF_INITIAL_DICTIONARY + RTF_INITIAL_DICTIONARY_BYTES, dictionary);
    uint32_t writePos = RTF_INITIAL_DICTIONARY_BYTES;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (pos >= size)
                return false;
            if (!(control & (1u << bit))) {
                const uint8_t literal = data[pos++];
                dictionary[writePos] = literal;
                writePos = (writePos + 1) % RTF_DICTIONARY_BYTES;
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
                    const uint8_t b = dictionary[(offset + k) % RTF_DICTIONARY_BYTES];
                    dictionary[writePos] = b;
                    writePos = (writePos + 1) % RTF_DICTIONARY_BYTES;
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
    return QByteArray(RTF_INITIAL_DICTIONARY, RTF_INITIAL_DICTIONARY_BYTES);
}

uint32_t RtfCompressedCrc(const uint8_t* data, size_t count)
{
    return Crc32(data, count);
}

bool DecompressRtfBytes(const uint8_t* data, size_t count, QByteArray* out, RtfStreamInfo* info)
{
    RtfStreamInfo local;
    RtfStreamInfo& state = info ? *info : local;
    state = RtfStreamInfo();
    out->clear();
    if (!data || count < RTF_HEADER_BYTES)
        return false;
    const ByteReader header(data, RTF_HEADER_BYTES);
    state.cbSize = header.U32(0);
    state.rawSize = header.U32(4);
    const uint32_t magic = header.U32(8);
    const uint32_t crc = header.U32(12);
    if (state.cbSize < 12 || (magic != RTF_MAGIC_COMPRESSED && magic != RTF_MAGIC_UNCOMPRESSED))
        return false;
    // The data is what the header claims, but never more than the stream holds.
    const size_t claimed = size_t(state.cbSize) - 12;
    const size_t available = count - RTF_HEADER_BYTES;
    const size_t size = claimed < available ? claimed : available;
    const uint8_t* body = data + RTF_HEADER_BYTES;

    if (magic == RTF_MAGIC_UNCOMPRESSED) {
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
