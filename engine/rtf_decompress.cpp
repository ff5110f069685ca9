#include "rtf_decompress.h"

#include <algorithm>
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

// Runs the LZFu tokens of data[0, size) into out and reports whether the end
// reference was met. Stops once more than limit bytes are out.
bool DecodeLzfu(const uint8_t* data, size_t size, QByteArray* out, qsizetype limit)
{
    // Two input bytes give at most 17 output bytes, so the output is never
    // more than nine times the input: it is written into room made once
    // (pages the decoding never reaches are never touched), not grown byte
    // by byte.
    const qsizetype room = qsizetype(std::min<uint64_t>(uint64_t(size) * 9 + 17, uint64_t(limit) + 17));
    out->resize(room);
    uint8_t* const begin = reinterpret_cast<uint8_t*>(out->data());
    uint8_t* o = begin;
    const auto finish = [&](bool ended) {
        out->truncate(o - begin);
        return ended;
    };
    uint8_t dictionary[RTF_DICTIONARY_BYTES] = {};
    std::copy(RTF_INITIAL_DICTIONARY, RTF_INITIAL_DICTIONARY + RTF_INITIAL_DICTIONARY_BYTES, dictionary);
    uint32_t writePos = RTF_INITIAL_DICTIONARY_BYTES;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (pos >= size)
                return finish(false);
            if (!(control & (1u << bit))) {
                const uint8_t literal = data[pos++];
                dictionary[writePos] = literal;
                writePos = (writePos + 1) % RTF_DICTIONARY_BYTES;
                *o++ = literal;
            } else {
                if (size - pos < 2)
                    return finish(false);
                const uint32_t word = (uint32_t(data[pos]) << 8) | data[pos + 1];
                pos += 2;
                const uint32_t offset = word >> 4;
                const uint32_t length = (word & 0xF) + 2;
                if (offset == writePos)
                    return finish(true);
                // Copy one byte at a time: a reference may overlap the bytes it
                // is producing (a run).
                for (uint32_t k = 0; k < length; ++k) {
                    const uint8_t b = dictionary[(offset + k) % RTF_DICTIONARY_BYTES];
                    dictionary[writePos] = b;
                    writePos = (writePos + 1) % RTF_DICTIONARY_BYTES;
                    *o++ = b;
                }
            }
            if (o - begin > limit)
                return finish(false);
        }
    }
    return finish(false);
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

bool DecompressRtfBytes(const uint8_t* data, size_t count, QByteArray* out, RtfStreamInfo* info, qsizetype limit)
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
    const qsizetype kept = limit > 0 ? std::min(limit, kMaxOutputBytes) : kMaxOutputBytes;

    if (magic == RTF_MAGIC_UNCOMPRESSED) {
        if (limit <= 0 && size > size_t(kMaxOutputBytes))
            return false;
        state.cut = size > size_t(kept);
        out->append(reinterpret_cast<const char*>(body), state.cut ? kept : qsizetype(size));
        state.crcMatches = (crc == 0);
    } else {
        state.compressed = true;
        state.crcMatches = (claimed <= available) && crc == RtfCompressedCrc(body, size);
        state.endMarkerSeen = DecodeLzfu(body, size, out, kept);
        if (out->size() > kept) {
            if (limit <= 0) {
                out->clear();
                return false;
            }
            out->truncate(kept);
            state.cut = true;
        }
    }
    if (state.cut || (state.compressed && !state.endMarkerSeen)) {
        state.bracesAdded = OpenGroupDepth(*out);
        out->append(QByteArray(qsizetype(state.bracesAdded), '}'));
    }
    if (!out->startsWith("{\\rtf")) {
        out->clear();
        return false;
    }
    // Nothing is held beyond the bytes: decoding made room for up to nine
    // times its input.
    out->squeeze();
    return true;
}

bool DecompressRtf(const uint8_t* data, size_t count, const QString& path, QByteArray* written, qsizetype limit)
{
    QByteArray rtf;
    if (!DecompressRtfBytes(data, count, &rtf, nullptr, limit))
        return false;
    // Written once and never synced: the body file is scratch. A write that
    // fails leaves no partial file behind.
    if (!WriteNewFile(path, rtf))
        return false;
    if (written)
        *written = rtf;
    return true;
}
