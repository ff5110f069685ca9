#include "platform/source_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
// While not negative, a read that reaches this offset fails as a bad sector
// does (EIO).
std::atomic<int64_t> g_badFrom{-1};
}  // namespace

// Stands in for the C library's pread in this test program, so that a read
// error can be had on any file system.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    const int64_t bad = g_badFrom.load();
    if (bad >= 0 && offset + off_t(count) > bad) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_pread64, fd, buffer, count, offset);
}

namespace {

class SourceFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString WriteFile(const char* name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(SourceFileTest, RejectsWhatIsNotAReadableRegularFile)
{
    const QString fifo = m_dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // A FIFO without a writer would block a plain open for ever.
    for (const QString& path : {QString(), m_dir.filePath(QStringLiteral("missing.pst")), m_dir.path(), fifo}) {
        SourceFile source;
        EXPECT_FALSE(source.Open(path)) << path.toStdString();
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(source.Size(), 0u);
    }
    EXPECT_TRUE(SourceFile::IsLockedByAnotherProgram(m_dir.filePath(QStringLiteral("missing.pst"))));
    EXPECT_TRUE(SourceFile::IsLockedByAnotherProgram(m_dir.path()));
    EXPECT_FALSE(SourceFile::IsLockedByAnotherProgram(QString()));
}

TEST_F(SourceFileTest, UnreadableFileIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    const QString path = WriteFile("closed.pst", "data");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    SourceFile source;
    EXPECT_FALSE(source.Open(path));
    EXPECT_TRUE(SourceFile::IsLockedByAnotherProgram(path));
}

TEST_F(SourceFileTest, ExclusiveLockKeepsOtherOpenersOutUntilClose)
{
    const QString path = WriteFile("mail.pst", "0123456789");
    EXPECT_FALSE(SourceFile::IsLockedByAnotherProgram(path));

    SourceFile first;
    ASSERT_TRUE(first.Open(path));
    EXPECT_EQ(first.Size(), 10u);

    // flock belongs to the open file description: a second open in this
    // very process must be refused just like another program's.
    SourceFile second;
    EXPECT_FALSE(second.Open(path));
    EXPECT_TRUE(SourceFile::IsLockedByAnotherProgram(path));

    first.Close();
    first.Close();  // idempotent
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(SourceFile::IsLockedByAnotherProgram(path));
    EXPECT_TRUE(second.Open(path));
}

TEST_F(SourceFileTest, LockHeldByAnotherDescriptionBlocksOpen)
{
    const QString path = WriteFile("mail.pst", "abc");
    const int other = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    SourceFile source;
    EXPECT_FALSE(source.Open(path));
    EXPECT_TRUE(SourceFile::IsLockedByAnotherProgram(path));

    ::close(other);
    EXPECT_TRUE(source.Open(path));
}

TEST_F(SourceFileTest, ReadsAreZeroFilledPastTheEnd)
{
    const QString path = WriteFile("mail.pst", "0123456789");
    SourceFile source;
    ASSERT_TRUE(source.Open(path));

    struct Case {
        uint64_t offset;
        size_t len;
        int64_t expected;
        const char* bytes;  // the data part; the rest must be zero
    };
    const Case cases[] = {
        {0, 4, 4, "0123"},
        {6, 8, 4, "6789"},           // crosses the end: a short read
        {10, 4, 0, ""},              // starts at the end
        {1000, 4, 0, ""},            // far past it
        {UINT64_MAX - 2, 4, 0, ""},  // beyond what off_t can hold
        {uint64_t{1} << 63, 4, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(c.len, 0xAA);
        EXPECT_EQ(source.ReadAt(c.offset, buffer.data(), c.len), c.expected) << c.offset;
        const size_t data = std::strlen(c.bytes);
        EXPECT_EQ(std::memcmp(buffer.data(), c.bytes, data), 0) << c.offset;
        for (size_t i = data; i < c.len; ++i)
            EXPECT_EQ(buffer[i], 0) << c.offset << " byte " << i;
    }
}

TEST_F(SourceFileTest, ReadOnAClosedFileFailsAndZeroFills)
{
    SourceFile source;
    unsigned char buffer[8];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(source.ReadAt(0, buffer, sizeof buffer), -1);
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0);
}

TEST_F(SourceFileTest, OffsetsBeyondFourGigabytes)
{
    const QString path = WriteFile("big.pst", "");
    const uint64_t far = (uint64_t{5} << 30) + 3;
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Sparse, so the file costs no disk space.
        ASSERT_EQ(::pwrite(fd, "TAIL", 4, static_cast<off_t>(far)), 4);
        ::close(fd);
    }
    SourceFile source;
    ASSERT_TRUE(source.Open(path));
    EXPECT_EQ(source.Size(), far + 4);

    char buffer[6] = {};
    EXPECT_EQ(source.ReadAt(far - 1, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::memcmp(buffer, "\0TAIL\0", sizeof buffer), 0);
}

TEST_F(SourceFileTest, SizeIsTakenAtOpenUntilRefreshed)
{
    const QString path = WriteFile("mail.pst", "1234");
    SourceFile source;
    ASSERT_TRUE(source.Open(path));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("5678");
    }
    EXPECT_EQ(source.Size(), 4u);
    source.RefreshSize();
    EXPECT_EQ(source.Size(), 8u);
    source.Close();
    EXPECT_EQ(source.Size(), 0u);
}

// A file that is cut, grown or rewritten in place after it was opened is no
// longer the file opened; reading it, past its end too, changes nothing, nor
// does a read that fails (a bad sector of a failing disk).
TEST_F(SourceFileTest, ChangedTellsAFileCutGrownOrRewrittenSinceItWasOpened)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path, SourceFile& source)> change;
        bool changed;
    } cases[] = {
        {"read only", [](const QString&, SourceFile&) {}, false},
        {"a read that fails",
         [](const QString&, SourceFile& source) {
             char buffer[4096];
             g_badFrom = 4096;
             EXPECT_EQ(source.ReadAt(4096, buffer, sizeof buffer), -1);
             EXPECT_EQ(source.ReadAt(0, buffer, sizeof buffer), 4096);
             g_badFrom = -1;
         },
         false},
        {"cut",
         [](const QString& path, SourceFile&) { ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 4), 0); },
         true},
        {"grown",
         [](const QString& path, SourceFile&) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         },
         true},
        {"rewritten in place",
         [](const QString& path, SourceFile&) {
             // The change time moves on at the clock's coarse tick.
             ::usleep(50000);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write("XXXX");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(c.name, QByteArray(8192, 'p'));
        SourceFile source;
        ASSERT_TRUE(source.Open(path));
        char buffer[4096];
        EXPECT_EQ(source.ReadAt(0, buffer, sizeof buffer), 4096);
        // Past the end a short read is what is expected.
        EXPECT_EQ(source.ReadAt(8000, buffer, sizeof buffer), 192);
        EXPECT_FALSE(source.Changed());
        c.change(path, source);
        EXPECT_EQ(source.Changed(), c.changed);
        source.RefreshSize();
        EXPECT_FALSE(source.Changed());
    }
}

}  // namespace
