#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "engine/pst_engine.h"
#include "engine/pst_engine_seam.h"
#include "test_util.h"

namespace {

// Version to write, whether the layout is ANSI, the offset of the encoding byte, the offsets of
// the NBT and BBT roots, and the roots' width in bytes.
struct HeaderCase {
    uint16_t wVer;
    bool ansi;
    int cryptAt;
    int nbtAt, bbtAt, width;
};

// The layout follows wVer alone; the encoding and the two roots sit at the
// layout's own offsets.
TEST(EngineOpen, HeaderLayoutTable)
{
    // Versions 14, 15 and 36 read 4-byte roots at 188 and 196 with the encoding at 461. Versions
    // 21 and 23 read 8-byte roots at 224 and 240 with the encoding at 513.
    const HeaderCase cases[] = {
        {14, true, 461, 188, 196, 4},  {15, true, 461, 188, 196, 4},  {36, true, 461, 188, 196, 4},
        {21, false, 513, 224, 240, 8}, {23, false, 513, 224, 240, 8},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // Apart from the version, encoding 2 and the roots 0x4400 and 0x4600, every header byte is
        // zero.
        QByteArray h(4096, '\0');
        PutLe(h, 10, c.wVer, 2);
        PutLe(h, c.cryptAt, 2, 1);
        PutLe(h, c.nbtAt, 0x4400, c.width);
        PutLe(h, c.bbtAt, 0x4600, c.width);
        const QString path = dir.filePath(QString("h%1.pst").arg(c.wVer));
        ASSERT_TRUE(WriteBytes(path, h));
        CPstEngine engine(dir.filePath("work"));
        ASSERT_TRUE(engine.OpenSourceFile(path));
        EXPECT_EQ(engine.IsAnsiFile(), c.ansi ? 1u : 0u) << c.wVer;
        EXPECT_EQ(engine.GetCryptMethod(), 2u) << c.wVer;
        EXPECT_EQ(CPstEngineSeam(engine).NbtRoot(), 0x4400u) << c.wVer;
        EXPECT_EQ(CPstEngineSeam(engine).BbtRoot(), 0x4600u) << c.wVer;
    }
}

TEST(EngineOpen, ShortHeaderHasNoRootsAndStillScans)
{
    QTemporaryDir dir;
    // 300 bytes of 0x11 with version 23: the root offsets fall inside the data, yet both roots
    // read as 0 and the open still succeeds.
    QByteArray h(300, '\x11');
    PutLe(h, 10, 23, 2);
    const QString path = dir.filePath("short.pst");
    ASSERT_TRUE(WriteBytes(path, h));
    CPstEngine engine(dir.filePath("work"));
    ASSERT_TRUE(engine.OpenSourceFile(path));
    EXPECT_EQ(CPstEngineSeam(engine).NbtRoot(), 0u);
    EXPECT_EQ(CPstEngineSeam(engine).BbtRoot(), 0u);
}

TEST(EngineOpen, FailuresGiveTheFixedText)
{
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked.pst");
    ASSERT_TRUE(WriteBytes(locked, QByteArray(1024, '\0')));
    const int fd = ::open(locked.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An exclusive flock taken here must make the engine's open of the same file fail.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    for (const QString& path : {dir.filePath("missing.pst"), dir.path(), locked}) {
        CPstEngine engine(dir.filePath("work"));
        EXPECT_FALSE(engine.OpenSourceFile(path)) << path.toStdString();
        // A missing file, a directory and a locked file all give the same text.
        EXPECT_EQ(engine.GetLastErrorText(), QStringLiteral("Unable to open sorce file"));
    }
    ::close(fd);
}

TEST(EngineOpen, DestructionRemovesWorkFolderAndReleasesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pst");
    ASSERT_TRUE(WriteBytes(path, QByteArray(1024, '\0')));
    const QString work = dir.filePath("TempBkp/");
    {
        CPstEngine engine(work);
        ASSERT_TRUE(engine.OpenSourceFile(path));
        const QString folder = engine.TempFolder().GetPath();
        // The folder path is joined straight onto "nested/deeper", so GetPath is expected to end
        // with a separator.
        ASSERT_TRUE(QDir().mkpath(folder + "nested/deeper"));
        ASSERT_TRUE(WriteBytes(folder + "nested/deeper/x.Bin", "x"));
        CPstEngine second(dir.filePath("other/"));
        EXPECT_FALSE(second.OpenSourceFile(path)) << "the first engine holds the file";
    }
    // Leaving the scope destroys the engine, which must remove the whole work folder with its
    // nested files.
    EXPECT_FALSE(QFileInfo::exists(work));
    CPstEngine again(work);
    // Succeeds only if the destroyed engine released its hold on the file.
    EXPECT_TRUE(again.OpenSourceFile(path));
}

}  // namespace
