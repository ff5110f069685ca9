#include "platform/dir_helpers.h"
#include "platform/new_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DirHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path(const char* relative) const { return m_dir.path() + u'/' + QString::fromLatin1(relative); }

    static void Touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("x");
    }

    static void Link(const QString& target, const QString& link)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    }

    QTemporaryDir m_dir;
};

// Runs the body with the scratch folder as the current folder, so calls with
// relative or empty paths can be seen not to touch anything else.
class InScratchFolder {
public:
    explicit InScratchFolder(const QString& folder) : m_old(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~InScratchFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

TEST_F(DirHelpersTest, CreateDirectoryPathMakesEveryLevelPrivate)
{
    for (const char* relative : {"a/b/c", "d/e/f/"}) {
        const QString path = Path(relative);
        EXPECT_TRUE(CreateDirectoryPath(path)) << relative;
        QString level = path;
        while (level.endsWith(u'/'))
            level.chop(1);
        for (int i = 0; i < 3; ++i, level = QFileInfo(level).path()) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(level).constData(), &st), 0) << level.toStdString();
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u) << level.toStdString();
        }
    }
}

TEST_F(DirHelpersTest, CreateDirectoryPathOnExistingOrUnmakeablePath)
{
    Touch(Path("keep.txt"));
    EXPECT_TRUE(CreateDirectoryPath(m_dir.path()));
    EXPECT_TRUE(CreateDirectoryPath(m_dir.path() + u'/'));
    EXPECT_TRUE(QFileInfo::exists(Path("keep.txt")));

    // A file in the way: still true, callers find out when they use it.
    EXPECT_TRUE(CreateDirectoryPath(Path("keep.txt/sub")));
    EXPECT_FALSE(QFileInfo(Path("keep.txt/sub")).isDir());
}

TEST_F(DirHelpersTest, CreateDirectoryPathWithoutSlashCreatesNothing)
{
    InScratchFolder here(m_dir.path());
    EXPECT_FALSE(CreateDirectoryPath(QStringLiteral("Temp")));
    EXPECT_FALSE(CreateDirectoryPath(QString()));
    EXPECT_TRUE(QDir(m_dir.path()).isEmpty());

    EXPECT_TRUE(CreateDirectoryPath(QStringLiteral("rel/sub")));
    EXPECT_TRUE(QFileInfo(Path("rel/sub")).isDir());
}

TEST_F(DirHelpersTest, DeleteDirectoryTreeRemovesThreeLevels)
{
    const QString root = Path("work");
    ASSERT_TRUE(QDir().mkpath(Path("work/one/two/three")));
    ASSERT_TRUE(QDir().mkpath(Path("work/empty")));
    for (const char* file : {"work/a.Bin", "work/one/b.txt", "work/one/two/.hidden", "work/one/two/three/c.mht"})
        Touch(Path(file));
    Link(Path("work/missing-target"), Path("work/one/dangling"));

    EXPECT_TRUE(DeleteDirectoryTree(root + u'/'));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(DeleteDirectoryTree(root)) << "a missing folder is not reported as removed";
}

TEST_F(DirHelpersTest, DeleteDirectoryTreeNeverFollowsLinks)
{
    ASSERT_TRUE(QDir().mkpath(Path("outside/deep")));
    Touch(Path("outside/precious.pst"));
    Touch(Path("outside/deep/also.pst"));
    ASSERT_TRUE(QDir().mkpath(Path("work/sub")));
    Link(Path("outside"), Path("work/sub/to-dir"));
    Link(Path("outside/precious.pst"), Path("work/to-file"));

    EXPECT_TRUE(DeleteDirectoryTree(Path("work")));
    EXPECT_FALSE(QFileInfo::exists(Path("work")));
    EXPECT_TRUE(QFileInfo::exists(Path("outside/precious.pst")));
    EXPECT_TRUE(QFileInfo::exists(Path("outside/deep/also.pst")));

    // The path itself a link: neither it nor what it points to is removed.
    Link(Path("outside"), Path("alias"));
    for (const char* alias : {"alias", "alias/"}) {
        EXPECT_FALSE(DeleteDirectoryTree(Path(alias))) << alias;
        EXPECT_TRUE(QFileInfo(Path("alias")).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(Path("outside/precious.pst")));
        EXPECT_TRUE(QFileInfo::exists(Path("outside/deep/also.pst")));
    }
}

TEST_F(DirHelpersTest, DeleteDirectoryTreeRefusesEmptyPathAndFiles)
{
    Touch(Path("keep.txt"));
    InScratchFolder here(m_dir.path());
    EXPECT_FALSE(DeleteDirectoryTree(QString()));
    EXPECT_FALSE(DeleteDirectoryTree(QStringLiteral("keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(Path("keep.txt")));
}

// Between emptyings anyone may put anything into the folder: each emptying
// leaves it empty, follows no link, and lists the folder only where the
// names that appeared are not plain files or links, or are too many to keep.
TEST_F(DirHelpersTest, FolderEmptierEmptiesByTheNamesThatAppeared)
{
    ASSERT_TRUE(QDir().mkpath(Path("outside")));
    Touch(Path("outside/precious.pst"));
    ASSERT_TRUE(QDir().mkpath(Path("work")));
    const QString work = Path("work");
    Touch(work + "/before-the-watch.txt");
    const int dirFd = ::open(QFile::encodeName(work).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    FolderEmptier emptier;
    ASSERT_TRUE(emptier.Watch(dirFd));
    EXPECT_TRUE(emptier.Empty(dirFd)) << "what was there before the watch is found by listing";
    EXPECT_TRUE(QDir(work).isEmpty());

    struct Case {
        const char* what;
        std::function<void()> change;
        bool listed;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"files, one of them removed again",
         [&] {
             Touch(work + "/a.txt");
             Touch(work + "/b.mht");
             Touch(work + "/gone.Bin");
             QFile::remove(work + "/gone.Bin");
         },
         false},
        {"a file moved in, one moved out, one renamed inside",
         [&] {
             Touch(Path("outside/in.eml"));
             QFile::rename(Path("outside/in.eml"), work + "/in.eml");
             Touch(work + "/out.eml");
             QFile::rename(work + "/out.eml", Path("outside/out.eml"));
             Touch(work + "/old.txt");
             QFile::rename(work + "/old.txt", work + "/new.txt");
         },
         false},
        {"links to a file and a folder outside",
         [&] {
             Link(Path("outside/precious.pst"), work + "/to-file");
             Link(Path("outside"), work + "/to-folder");
         },
         false},
        {"a folder with files and a link inside",
         [&] {
             QDir().mkpath(work + "/a/b");
             Touch(work + "/a/b/c.Bin");
             Link(Path("outside"), work + "/a/link");
         },
         true},
        {"more names than are kept",
         [&] {
             for (int i = 0; i < 4100; ++i)
                 Touch(work + QStringLiteral("/%1.Bin").arg(i));
         },
         true},
        {"nothing after a listing", [] {}, false},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(emptier.Empty(dirFd), c.listed) << c.what;
        EXPECT_TRUE(QDir(work).isEmpty()) << c.what;
    }
    EXPECT_TRUE(QFileInfo::exists(Path("outside/precious.pst")));
    EXPECT_TRUE(QFileInfo::exists(Path("outside/out.eml")));
    EXPECT_EQ(QDir(Path("outside")).entryList(QDir::Files).size(), 2);

    // The folder moved away: the watch is given up and every emptying lists.
    ASSERT_TRUE(QFile::rename(work, Path("moved")));
    Touch(Path("moved/x.txt"));
    EXPECT_TRUE(emptier.Empty(dirFd));
    EXPECT_TRUE(emptier.Empty(dirFd));
    EXPECT_TRUE(QDir(Path("moved")).isEmpty());
    ::close(dirFd);

    FolderEmptier unwatched;
    const int movedFd = ::open(QFile::encodeName(Path("moved")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Touch(Path("moved/y.txt"));
    EXPECT_TRUE(unwatched.Empty(movedFd)) << "without a watch the folder is listed";
    EXPECT_TRUE(QDir(Path("moved")).isEmpty());
    ::close(movedFd);
}

// Files made directly inside an open folder go through its descriptor: into
// the folder that was opened even when its path came to name another one;
// files deeper down, and any once the folder is taken back, go by path.
TEST_F(DirHelpersTest, NewFilesOfAnOpenFolderGoThroughItsDescriptor)
{
    ASSERT_TRUE(QDir().mkpath(Path("work/sub")));
    const QString work = Path("work") + u'/';
    const int dirFd = ::open(QFile::encodeName(work).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    AddOpenFolder(work, dirFd);
    ASSERT_TRUE(QFile::rename(Path("work"), Path("opened")));
    ASSERT_TRUE(QDir().mkpath(Path("work/sub")));

    EXPECT_TRUE(WriteNewFile(work + "a.txt", "a"));
    EXPECT_TRUE(QFileInfo::exists(Path("opened/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("work/a.txt")));
    EXPECT_FALSE(WriteNewFile(work + "a.txt", "again")) << "never over an existing file";
    EXPECT_TRUE(WriteNewFile(work + "sub/b.txt", "b"));
    EXPECT_TRUE(QFileInfo::exists(Path("work/sub/b.txt")));

    RemoveOpenFolder(dirFd);
    ::close(dirFd);
    EXPECT_TRUE(WriteNewFile(work + "c.txt", "c"));
    EXPECT_TRUE(QFileInfo::exists(Path("work/c.txt")));
}

// A file written piece by piece holds every piece in order, whatever their
// sizes against the 64 KB it gathers; a write the disk refuses while pieces
// are gathered still fails the file when it is finished (which removes it)
// and is noted for the item being written.
TEST_F(DirHelpersTest, NewFileWriterKeepsEveryPieceAndReportsALateFailure)
{
    const std::vector<std::vector<int>> cases = {
        {1, 100, 8176, 1284}, {65536}, {65535, 1, 1}, {65537, 3, 70000, 5}, {0, 200000, 0, 7}, {40000, 40000, 40000},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const QString path = Path("pieces") + QString::number(c);
        QByteArray expected;
        NewFileWriter file(path);
        ASSERT_TRUE(file.IsOpen());
        for (const int size : cases[c]) {
            QByteArray piece(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                piece[i] = char('a' + (expected.size() + i) % 23);
            EXPECT_TRUE(file.Write(piece.constData(), size_t(size)));
            expected += piece;
        }
        EXPECT_EQ(file.Written(), uint64_t(expected.size()));
        ASSERT_TRUE(file.Finish());
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), expected);
    }

    // A file size limit stands in for a full disk: the first 1000 bytes are
    // only gathered, so the refusal comes when the file is finished.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    NewFileWriteWatch watch;
    bool finished = true;
    {
        NewFileWriter file(Path("limited"));
        EXPECT_TRUE(file.Write(QByteArray(1000, 'x').constData(), 1000));
        finished = file.Finish();
        EXPECT_EQ(file.Error(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(finished);
    EXPECT_EQ(watch.Error(), EFBIG);
    EXPECT_FALSE(QFileInfo::exists(Path("limited")));
}

}  // namespace
