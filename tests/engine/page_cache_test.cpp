// B-tree pages served from memory: the bytes are the file's wherever the
// range lies, zeros past its end, and the cache stays right when it starts
// over.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "engine/page_cache.h"

namespace {

constexpr size_t kWindow = BtreePageCache::kWindowBytes;

// A file whose byte i is (i * 7 + i / 251) & 0xFF: no two nearby windows alike.
QByteArray Pattern(size_t size)
{
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[static_cast<qsizetype>(i)] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(BtreePageCache, ServesTheFileBytesWhereverTheRangeLies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.pst");
    const size_t fileSize = 5 * kWindow + 700;
    const QByteArray content = Pattern(fileSize);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }
    SourceFile file;
    ASSERT_TRUE(file.Open(path));

    struct Case {
        const char* what;
        uint64_t offset;
        size_t size;
    };
    const Case cases[] = {
        {"first page", 0, 512},
        {"page inside a window", kWindow + 1024, 512},
        {"last page of a window", 2 * kWindow - 512, 512},
        {"same page again, from memory", kWindow + 1024, 512},
        {"unaligned range across two windows", 3 * kWindow - 100, 512},
        {"page running past the end of the file", fileSize - 200, 512},
        {"page wholly past the end of the file", fileSize + 4096, 512},
    };
    BtreePageCache cache;
    for (const Case& c : cases) {
        std::vector<uint8_t> got(c.size, 0xAA);
        EXPECT_TRUE(cache.Read(file, c.offset, got.data(), c.size)) << c.what;
        for (size_t i = 0; i < c.size; ++i) {
            const uint64_t at = c.offset + i;
            const uint8_t want = at < fileSize ? static_cast<uint8_t>(content[static_cast<qsizetype>(at)]) : 0;
            ASSERT_EQ(got[i], want) << c.what << " at byte " << i;
        }
    }

    // More windows than the cache keeps (those past the end hold zeros): it
    // starts over and stays right.
    BtreePageCache small;
    for (size_t round = 0; round < 2; ++round) {
        for (uint64_t w = 0; w <= BtreePageCache::kMaxWindows + 1; ++w) {
            const uint64_t offset = w * kWindow + (w % 8) * 512;
            uint8_t page[512];
            ASSERT_TRUE(small.Read(file, offset, page, sizeof page));
            const uint8_t want = offset < fileSize ? static_cast<uint8_t>(content[static_cast<qsizetype>(offset)]) : 0;
            ASSERT_EQ(page[0], want) << "window " << w;
        }
    }
}

}  // namespace
