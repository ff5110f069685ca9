// B-tree pages served from memory: the bytes are the file's wherever the
// range lies, zeros past its end, and the cache stays right when it starts
// over. Blocks read through the read window: the same bytes as reading each
// block alone, whatever the order of the reads.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>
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

// A range to read, and what it stands for.
struct ReadCase {
    const char* what;
    uint64_t offset;
    size_t size;
};

// Writes the bytes to a file of the folder and opens it.
bool OpenWritten(const QTemporaryDir& dir, const QByteArray& content, SourceFile* file)
{
    const QString path = dir.filePath("f.pst");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return false;
    f.close();
    return file->Open(path);
}

TEST(BtreePageCache, ServesTheFileBytesWhereverTheRangeLies)
{
    QTemporaryDir dir;
    const size_t fileSize = 5 * kWindow + 700;
    const QByteArray content = Pattern(fileSize);
    SourceFile file;
    ASSERT_TRUE(OpenWritten(dir, content, &file));

    const ReadCase cases[] = {
        {"first page", 0, 512},
        {"page inside a window", kWindow + 1024, 512},
        {"last page of a window", 2 * kWindow - 512, 512},
        {"same page again, from memory", kWindow + 1024, 512},
        {"unaligned range across two windows", 3 * kWindow - 100, 512},
        {"page running past the end of the file", fileSize - 200, 512},
        {"page wholly past the end of the file", fileSize + 4096, 512},
    };
    BtreePageCache cache;
    for (const ReadCase& c : cases) {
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

// Every read through the window must give what SourceFile::ReadAt gives for
// the same range: the file's bytes, zeros past its end.
TEST(BlockReadWindow, GivesWhatAReadOfTheBlockAloneGives)
{
    QTemporaryDir dir;
    constexpr size_t kSpan = BlockReadWindow::kMaxSpan;
    const size_t fileSize = 3 * kSpan + 1000;
    const QByteArray content = Pattern(fileSize);
    SourceFile file;
    ASSERT_TRUE(OpenWritten(dir, content, &file));
    BlockReadWindow window;
    const auto check = [&](uint64_t offset, size_t size, const std::string& what) {
        std::vector<uint8_t> got(size, 0xAA), alone(size, 0x55);
        window.Read(file, offset, got.data(), size);
        file.ReadAt(offset, alone.data(), size);
        ASSERT_EQ(got, alone) << what << ": " << size << " bytes at " << offset;
    };

    // Blocks one after another (the window grows), a step back into the
    // window, a jump back before it, blocks across the end of the window and
    // of the file, past the end, and one larger than any window.
    const ReadCase cases[] = {
        {"a step back inside the window", 3000, 270},
        {"a jump back before the window", 100, 32},
        {"a block across the window's end", kSpan - 10, 500},
        {"a block running past the end of the file", fileSize - 200, 512},
        {"a block wholly past the end of the file", fileSize + 4096, 512},
        {"a block larger than any window", 1000, kSpan + 100},
        {"the first block again", 0, 1210},
    };
    for (uint64_t at = 0; at + 1210 < 2 * kSpan; at += 1664)
        check(at, 1210, "blocks in file order");
    for (const ReadCase& c : cases)
        check(c.offset, c.size, c.what);

    // Reads in any order and of any size, near each other or not.
    std::mt19937_64 rng(12);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t offset = rng() % (fileSize + 2048);
        const size_t size = 1 + rng() % (i % 10 == 0 ? kSpan + 512 : 9000);
        check(offset, size, "read " + std::to_string(i));
        if (i % 500 == 499)
            window.Clear();
    }
}

}  // namespace
