#include "platform/free_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

void Touch(const QString& path, const QByteArray& content = "old")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(FreeName, TakesTheFirstFreeNumberAndNeverAnExistingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath("1.eml"));
    Touch(dir.filePath("X.PST"));
    Touch(dir.filePath("X(1).PST"));
    // A dangling symlink is a taken name too: nothing is created through it.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("target")).constData(),
                        QFile::encodeName(dir.filePath("S.msg")).constData()),
              0);

    struct Case {
        QString stem, extension, expected;
    };
    const Case cases[] = {
        {"1", ".eml", "1(1).eml"}, {"2", ".eml", "2.eml"}, {"X", ".PST", "X(2).PST"},
        {"S", ".msg", "S(1).msg"}, {"noext", "", "noext"},
    };
    for (const Case& c : cases) {
        QString path;
        const int fd = CreateFreeFile(dir.path(), c.stem, c.extension, &path);
        ASSERT_GE(fd, 0) << c.expected.toStdString();
        ::close(fd);
        EXPECT_EQ(path, dir.filePath(c.expected));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("target")));
    QFile old(dir.filePath("1.eml"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");

    QString path;
    EXPECT_EQ(CreateFreeFile(dir.filePath("missing"), "1", ".eml", &path), -1);
}

TEST(FreeName, SplitAndRenameWithoutReplacing)
{
    const std::tuple<QString, QString, QString> cases[] = {
        {"X.pst", "X", ".pst"}, {"a.b.PST", "a.b", ".PST"}, {"plain", "plain", ""}, {".hidden", ".hidden", ""}};
    for (const auto& [name, stem, extension] : cases) {
        QString s, e;
        SplitFileName(name, &s, &e);
        EXPECT_EQ(s, stem);
        EXPECT_EQ(e, extension);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath("a.tmp"), "new");
    Touch(dir.filePath("a.msg"), "old");
    EXPECT_FALSE(RenameNoReplace(dir.filePath("a.tmp"), dir.filePath("a.msg")));
    QFile kept(dir.filePath("a.msg"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");
    EXPECT_TRUE(RenameNoReplace(dir.filePath("a.tmp"), dir.filePath("b.msg")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.tmp")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("b.msg")));
}

TEST(FreeName, MoveTakesTheFirstFreeNameWithTheModeOfANewFile)
{
    QTemporaryDir work, out;
    ASSERT_TRUE(work.isValid() && out.isValid());
    Touch(out.filePath("7.eml"));
    const QString document = work.filePath("{doc}.mht");
    Touch(document, "document");
    ASSERT_EQ(::chmod(QFile::encodeName(document).constData(), 0600), 0);

    QString path;
    ASSERT_TRUE(MoveToFreeName(document, out.path(), "7", ".eml", &path));
    EXPECT_EQ(path, out.filePath("7(1).eml"));
    EXPECT_FALSE(QFileInfo::exists(document));
    QFile moved(path), old(out.filePath("7.eml"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly) && old.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "document");
    EXPECT_EQ(old.readAll(), "old");
    // The same mode as a file CreateFreeFile makes beside it.
    QString made;
    const int fd = CreateFreeFile(out.path(), "made", ".eml", &made);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &b), 0);
    EXPECT_EQ(a.st_mode, b.st_mode);

    // A missing source or folder: nothing is moved, the caller copies.
    EXPECT_FALSE(MoveToFreeName(work.filePath("gone"), out.path(), "8", ".eml", &path));
    Touch(document, "again");
    EXPECT_FALSE(MoveToFreeName(document, out.filePath("missing"), "8", ".eml", &path));
    EXPECT_TRUE(QFileInfo::exists(document));
    // Another file system (shared memory, where there is one): left in place.
    QTemporaryDir shm(QStringLiteral("/dev/shm/free-name-XXXXXX"));
    if (shm.isValid() && ::access("/dev/shm", W_OK) == 0) {
        EXPECT_FALSE(MoveToFreeName(document, shm.path(), "9", ".eml", &path));
        EXPECT_TRUE(QFileInfo::exists(document));
    }
}

// A folder whose new files take its group (set-group-ID) or its default
// access list: a moved file would keep its own group and mode bits only, so
// the document stays where it is and the caller copies it.
TEST(FreeName, MoveLeavesFoldersThatGiveNewFilesTheirOwnGroupOrAccessList)
{
    QTemporaryDir work, setgid, acl;
    ASSERT_TRUE(work.isValid() && setgid.isValid() && acl.isValid());
    const QString document = work.filePath("{doc}.mht");
    Touch(document, "document");
    ASSERT_EQ(::chmod(QFile::encodeName(setgid.path()).constData(), 02755), 0);
    std::vector<QString> folders{setgid.path()};
    // user::rwx, group::rwx, other::r-x as the kernel takes a default access
    // list: a version, then a tag, permissions and an unused id per entry.
    struct Entry {
        uint16_t tag, permissions;
        uint32_t id;
    };
    const struct {
        uint32_t version;
        Entry entries[3];
    } list = {2, {{0x01, 7, ~0u}, {0x04, 7, ~0u}, {0x20, 5, ~0u}}};
    // Only where the file system keeps access lists.
    const QByteArray aclName = QFile::encodeName(acl.path());
    if (::setxattr(aclName.constData(), "system.posix_acl_default", &list, sizeof list, 0) == 0)
        folders.push_back(acl.path());
    for (const QString& folder : folders) {
        QString path;
        EXPECT_FALSE(MoveToFreeName(document, folder, "1", ".eml", &path)) << folder.toStdString();
        EXPECT_TRUE(QFileInfo::exists(document)) << folder.toStdString();
        EXPECT_TRUE(QDir(folder).isEmpty()) << folder.toStdString();
    }
}

// A source that is a symlink is neither moved nor has the mode of what it
// points to changed; the caller copies instead.
TEST(FreeName, MoveNeverGoesThroughASymlinkAtTheSource)
{
    QTemporaryDir work, out;
    ASSERT_TRUE(work.isValid() && out.isValid());
    const QString target = work.filePath("private.txt");
    Touch(target, "private");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    const QString document = work.filePath("{doc}.mht");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(document).constData()), 0);

    QString path;
    ASSERT_TRUE(FolderTakesMovedFiles(out.path()));
    EXPECT_FALSE(MoveIntoCheckedFolder(document, out.path(), "1", ".eml", &path));
    EXPECT_TRUE(QFileInfo(document).isSymLink());
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
