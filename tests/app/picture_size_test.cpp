// The size a picture decodes to, read from its header without decoding it,
// and the pictures the preview therefore does not serve.
#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

#include "app/preview_document.h"
#include "app_test_support.h"

namespace {

// Writes the low `bytes` bytes of `value`, lowest first. For example, `Le(70, 4)` gives 0x46
// followed by three zero bytes; anything above the requested width is dropped.
QByteArray Le(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}

// Writes the same bytes in the opposite order, highest first. For example, `Be(0x1234, 2)` gives
// 0x12 then 0x34, which is the order PNG and JPEG headers store their sizes in.
QByteArray Be(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char(value >> (8 * i));
    return out;
}

// Text as UTF-16LE after its byte order mark.
QByteArray Utf16(const QString& text)
{
    // Appends the string's raw UTF-16 code units after the two-byte mark, two bytes per unit, so
    // the SVG checks are given text that is not single-byte.
    return QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
}

// Builds only the signature and the IHDR chunk, with width and height big-endian. Nothing follows
// the header, so the size must come from the header alone.
QByteArray Png(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + Be(width, 4) + Be(height, 4) +
           QByteArray("\x08\x06\0\0\0", 5);
}

// An APP0 segment before the frame header, as cameras write them.
QByteArray Jpeg(quint32 width, quint32 height)
{
    // The frame header stores height before width, two bytes each. The scan marker right after it
    // ends the header data.
    return QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) +
           QByteArray("\xFF\xC2\0\x11\x08", 5) + Be(height, 2) + Be(width, 2) + QByteArray(12, '\0') +
           QByteArray("\xFF\xDA", 2);
}

// A small logical screen with one image placed beyond it.
QByteArray Gif(quint32 screen, quint32 left, quint32 width, quint32 height)
{
    // The image descriptor's left offset plus its width can exceed the screen. For example,
    // `Gif(10, 5000, 3000, 4000)` is expected to count 5000 + 3000 = 8000 columns and 4000 rows,
    // not the 10 x 10 screen.
    return "GIF89a" + Le(screen, 2) + Le(screen, 2) + QByteArray("\x80\0\0", 3) + QByteArray(6, '\0') +
           QByteArray("\x21\xF9\x04\0\0\0\0\0", 8) + "\x2C" + Le(left, 2) + Le(0, 2) + Le(width, 2) + Le(height, 2) +
           QByteArray("\0\x02\x02\x44\x01\0\x3B", 7);
}

QByteArray Bmp(qint32 width, qint32 height)
{
    // Width and height are written as unsigned 32-bit values. A negative height therefore lands as
    // its two's-complement bytes, which is how a top-down BMP is marked.
    return "BM" + Le(70, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(quint32(width), 4) + Le(quint32(height), 4) +
           QByteArray(28, '\0');
}

QByteArray WebpVp8x(quint32 width, quint32 height)
{
    // The extended header stores width minus one and height minus one in three bytes each. So
    // 16384 is written as 16383.
    return "RIFF" + Le(30, 4) + "WEBPVP8X" + Le(10, 4) + QByteArray(4, '\0') + Le(width - 1, 3) + Le(height - 1, 3);
}

QByteArray WebpVp8l(quint32 width, quint32 height)
{
    // The 14-bit fields hold width minus one in the low bits and height minus one shifted up by
    // 14. For example, 300 x 200 packs as `299 | 199 << 14` (`<<` binds tighter than `|`).
    return "RIFF" + Le(30, 4) + "WEBPVP8L" + Le(10, 4) + "\x2F" + Le((width - 1) | (height - 1) << 14, 4) +
           QByteArray(5, '\0');
}

// An icon whose directory says 16x16 while its PNG image is larger.
QByteArray IcoWithPng(quint32 width, quint32 height)
{
    // The directory entry is followed by the offset and size fields, then a whole PNG header. The
    // expected count comes from that PNG, not from the directory.
    return QByteArray("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0", 14) + Le(33, 4) + Le(22, 4) + Png(width, height);
}

}  // namespace

TEST(PictureSize, HeadersOfEachFormat)
{
    // An uninitialised 37 x 21 image is enough, because only its encoded header matters. Each Qt
    // encoding must read back as 777 pixels.
    const QImage written = QImage(37, 21, QImage::Format_RGB32);
    const auto encoded = [&written](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        written.save(&buffer, format);
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        qint64 pixels;
    } cases[] = {
        {"PNG written by Qt", encoded("PNG"), 37 * 21},
        {"JPEG written by Qt", encoded("JPEG"), 37 * 21},
        {"BMP written by Qt", encoded("BMP"), 37 * 21},
        {"PNG", Png(20000, 20000), 400000000},
        {"JPEG after APP0", Jpeg(30000, 20000), 600000000},
        {"GIF image beyond its screen", Gif(10, 5000, 3000, 4000), 8000LL * 4000},
        {"BMP bottom-up", Bmp(100, 50), 5000},
        {"BMP top-down", Bmp(100, -50), 5000},
        {"WebP extended", WebpVp8x(16384, 16384), 16384LL * 16384},
        {"WebP lossless", WebpVp8l(300, 200), 60000},
        {"ICO with a larger PNG than its directory", IcoWithPng(9000, 9000), 81000000},
        {"PNG cut in its header", Png(10, 10).left(20), -1},
        {"JPEG without a frame header", QByteArray("\xFF\xD8\xFF\xDA\0\x02", 6), -1},
        {"not a picture", "<svg/>", -1},
    };
    // A count of -1 means no size could be read: a header cut short, a JPEG with no frame header,
    // or bytes of no known format.
    for (const auto& c : cases)
        EXPECT_EQ(PicturePixels(c.bytes), c.pixels) << c.name;
}

TEST(PictureSize, PicturesTooLargeOrNamingAnythingAreNotServed)
{
    // `label` is the type the part claims, and `served` is what `ServedMediaType` must return,
    // empty meaning refused. 4096 x 4096 is served while 8192 x 4097 is not. An empty label leaves
    // the type to the bytes, and an image label on unrecognised bytes is refused.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* label;
        const char* served;
    } cases[] = {
        {"PNG within the bound", Png(4096, 4096), "", "image/png"},
        {"PNG past the bound", Png(20000, 20000), "", ""},
        {"PNG one row past the bound", Png(8192, 4097), "", ""},
        {"JPEG past the bound", Jpeg(30000, 20000), "image/jpeg", ""},
        {"GIF image beyond a small screen", Gif(10, 9000, 9000, 9000), "image/gif", ""},
        {"ICO hiding a large PNG", IcoWithPng(9000, 9000), "", ""},
        {"WebP past the bound", WebpVp8x(16384, 16384), "", ""},
        {"picture of no readable size", QByteArray("\xFF\xD8\xFF\xDA", 4), "image/jpeg", ""},
        {"image label on bytes of no known picture", "II*\0", "image/tiff", ""},
        {"SVG drawing shapes", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"9\" height=\"9\"/></svg>",
         "image/svg+xml", "image/svg+xml"},
        {"SVG with <use>", "<svg><g id=\"a\"><rect/></g><USE xlink:href=\"#a\"/></svg>", "image/svg+xml", ""},
        {"SVG with <use> in UTF-16", Utf16("<svg><g id=\"a\"><rect/></g><use href=\"#a\"/></svg>"), "image/svg+xml",
         ""},
        {"SVG pattern by href", "<svg><pattern id=\"p\" href=\"#q\"/></svg>", "image/svg+xml", ""},
        {"SVG with entities",
         "<!DOCTYPE svg [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><svg><text>&b;</text></svg>", "image/svg+xml",
         ""},
    };
    // The SVG cases refuse `<use>` in upper case, `<use>` inside UTF-16 text, a pattern that
    // refers by href, and entity declarations. A drawing of plain shapes is still served.
    for (const auto& c : cases)
        EXPECT_EQ(ServedMediaType(c.bytes, QString::fromLatin1(c.label)), QByteArray(c.served)) << c.name;
}
