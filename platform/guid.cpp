#include "platform/guid.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace {

void FillRandom(uint8_t (&bytes)[16])
{
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without getrandom: Qt's system generator reads the
            // same kernel source through /dev/urandom.
            for (size_t i = filled; i < sizeof bytes; ++i)
                bytes[i] = static_cast<uint8_t>(QRandomGenerator::system()->bounded(256));
            return;
        }
    }
}

}  // namespace

QString NewGuidText()
{
    uint8_t bytes[16];
    FillRandom(bytes);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static const char kHex[] = "0123456789ABCDEF";
    QString text;
    text.reserve(38);
    text += u'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        text += QLatin1Char(kHex[bytes[i] >> 4]);
        text += QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    text += u'}';
    return text;
}
