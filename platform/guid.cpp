#include "platform/guid.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>

namespace {

// Bumped in every child a fork makes, so a child never goes on with the
// sequence its parent goes on with.
std::atomic<unsigned> g_forkGeneration{0};

void FillFromKernel(uint8_t* bytes, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without getrandom: Qt's system generator reads the
            // same kernel source through /dev/urandom.
            for (size_t i = filled; i < size; ++i)
                bytes[i] = static_cast<uint8_t>(QRandomGenerator::system()->bounded(256));
            return;
        }
    }
}

// The names of the working folder's files need to be unique, not secret
// (the folder is private and files are made exclusively): one seed from the
// kernel per thread, then xoshiro256**, instead of a system call per name.
class NameGenerator {
public:
    uint64_t Next()
    {
        const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
        if (!m_seeded || generation != m_generation)
            Seed(generation);
        const uint64_t result = Rotl(m_s[1] * 5, 7) * 9;
        const uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = Rotl(m_s[3], 45);
        return result;
    }

private:
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    void Seed(unsigned generation)
    {
        static std::once_flag registered;
        std::call_once(registered, [] {
            ::pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
        });
        do {
            FillFromKernel(reinterpret_cast<uint8_t*>(m_s), sizeof m_s);
        } while ((m_s[0] | m_s[1] | m_s[2] | m_s[3]) == 0);  // the one state that never leaves zero
        m_generation = generation;
        m_seeded = true;
    }

    uint64_t m_s[4] = {};
    unsigned m_generation = 0;
    bool m_seeded = false;
};

}  // namespace

QString NewGuidText()
{
    thread_local NameGenerator generator;
    uint8_t bytes[16];
    for (int half = 0; half < 2; ++half) {
        uint64_t word = generator.Next();
        for (int i = 0; i < 8; ++i, word >>= 8)
            bytes[half * 8 + i] = static_cast<uint8_t>(word);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static const char kHex[] = "0123456789ABCDEF";
    QString text(38, Qt::Uninitialized);
    QChar* out = text.data();
    *out++ = u'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = QLatin1Char(kHex[bytes[i] >> 4]);
        *out++ = QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    *out = u'}';
    return text;
}
