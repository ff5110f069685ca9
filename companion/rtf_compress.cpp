#include "rtf_compress.h"

#include <cstdint>
#include <vector>

#include "format/crc.h"
#include "format/rtf_lzfu.h"

namespace {

constexpr int kDictionaryBytes = RTF_DICTIONARY_BYTES;
constexpr int kMinMatch = 3;  // what the hash finds; two-byte matches save nothing worth the search
constexpr int kMaxMatch = 17;
constexpr int kMaxChain = 64;

void PutU32(QByteArray& bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

class Compressor {
public:
    explicit Compressor(const QByteArray& rtf)
        : m_stream(QByteArray(RTF_INITIAL_DICTIONARY, RTF_INITIAL_DICTIONARY_BYTES) + rtf),
          m_start(int(m_stream.size() - rtf.size()))
    {
        m_head.assign(1 << 16, -1);
        m_previous.assign(kDictionaryBytes, -1);
    }

    QByteArray Run()
    {
        for (int p = 0; p < m_start; ++p)
            Insert(p);
        const int end = static_cast<int>(m_stream.size());
        int v = m_start;
        while (v < end) {
            int source = -1;
            const int length = LongestMatch(v, end, &source);
            if (length >= kMinMatch) {
                Reference(source % kDictionaryBytes, length);
                for (int k = 0; k < length; ++k)
                    Insert(v + k);
                v += length;
            } else {
                Literal(static_cast<uint8_t>(m_stream[v]));
                Insert(v);
                ++v;
            }
        }
        // The end: a reference to the position the next byte would take.
        Reference(v % kDictionaryBytes, 2);
        Flush();
        return m_output;
    }

private:
    uint32_t Hash(int p) const
    {
        const auto* s = reinterpret_cast<const uint8_t*>(m_stream.constData()) + p;
        return ((uint32_t(s[0]) << 8) ^ (uint32_t(s[1]) << 4) ^ s[2]) & 0xFFFF;
    }

    void Insert(int p)
    {
        if (p + kMinMatch > m_stream.size())
            return;
        const uint32_t h = Hash(p);
        m_previous[p % kDictionaryBytes] = m_head[h];
        m_head[h] = p;
    }

    // Sources lie at most 4095 bytes back, so their dictionary slot still holds
    // them and is never the slot being written. A match may run on into the
    // bytes it produces, as the decoder copies one byte at a time.
    int LongestMatch(int v, int end, int* source) const
    {
        if (v + kMinMatch > end)
            return 0;
        const int limit = std::min(kMaxMatch, end - v);
        int best = 0;
        int candidate = m_head[Hash(v)];
        for (int steps = 0; candidate >= 0 && steps < kMaxChain; ++steps) {
            if (v - candidate >= kDictionaryBytes || candidate >= v)
                break;
            int length = 0;
            while (length < limit && m_stream[candidate + length] == m_stream[v + length])
                ++length;
            if (length > best) {
                best = length;
                *source = candidate;
                if (length == limit)
                    break;
            }
            const int next = m_previous[candidate % kDictionaryBytes];
            if (next >= candidate)
                break;  // the slot was reused by a later position
            candidate = next;
        }
        return best;
    }

    void Literal(uint8_t byte)
    {
        Token();
        m_run.append(static_cast<char>(byte));
    }

    void Reference(int offset, int length)
    {
        m_control |= uint8_t(1u << Token());
        const uint16_t word = static_cast<uint16_t>((offset << 4) | (length - 2));
        m_run.append(static_cast<char>(word >> 8));
        m_run.append(static_cast<char>(word & 0xFF));
    }

    // Counts the token being added and returns its bit in the control byte; a
    // full run of eight is written out first.
    int Token()
    {
        if (m_tokens == 8)
            Flush();
        return m_tokens++;
    }

    void Flush()
    {
        if (m_tokens == 0)
            return;
        m_output.append(static_cast<char>(m_control));
        m_output.append(m_run);
        m_run.clear();
        m_control = 0;
        m_tokens = 0;
    }

    const QByteArray m_stream;  // the initial dictionary, then the RTF
    const int m_start;
    std::vector<int> m_head;
    std::vector<int> m_previous;
    QByteArray m_output;
    QByteArray m_run;
    uint8_t m_control = 0;
    int m_tokens = 0;
};

}  // namespace

QByteArray CompressRtf(const QByteArray& rtf)
{
    const QByteArray data = Compressor(rtf).Run();
    QByteArray result(16, '\0');
    PutU32(result, 0, static_cast<uint32_t>(data.size() + 12));
    PutU32(result, 4, static_cast<uint32_t>(rtf.size()));
    PutU32(result, 8, RTF_MAGIC_COMPRESSED);
    PutU32(result, 12, Crc32(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
    result.append(data);
    return result;
}
