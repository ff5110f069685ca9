/*
 * Tests creation of the private temporary root and the folders and files made inside it. The
 * fixture points TMPDIR at a fresh folder and clears XDG_RUNTIME_DIR, so the root is expected at
 * TMPDIR/pstrepair-<uid>, or at <runtime>/pstrepair while the runtime folder has mode 0700. Each
 * folder made must be a real directory owned by the user with mode 0700, and anything else planted
 * at the root name makes every function refuse. The root is found again from the environment on
 * each call, so tests change TMPDIR between calls.
 */
#include "platform/temp_root.h"

#include "env_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The local 8-bit file name form the POSIX calls here take.
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Points TMPDIR at a fresh folder and hides XDG_RUNTIME_DIR, so the root is
// made where the test can see and spoil it.
class TempRootTest : public ::testing::Test {
protected:
    // TMPDIR is set before the expected root is worked out, and both guards restore the variables
    // after the test.
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        m_tmpdir.Set(Native(m_base.path()).toStdString());
        m_runtime.Clear();
        m_expectedRoot = m_base.path() + QStringLiteral("/pstrepair-") + QString::number(::getuid());
    }

    QTemporaryDir m_base;
    EnvGuard m_tmpdir{"TMPDIR"};
    EnvGuard m_runtime{"XDG_RUNTIME_DIR"};
    QString m_expectedRoot;
};

// lstat does not follow a symlink, so a link to a private folder fails S_ISDIR; only the
// permission bits are compared, and they must be exactly 0700.
void ExpectPrivateDirectory(const QString& path)
{
    struct stat st {};
    ASSERT_EQ(::lstat(Native(path).constData(), &st), 0) << path.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempRootTest, RootAndFallbackFolderAreCreatedPrivate)
{
    // With umask 0 the requested mode is not narrowed, so a 0700 result shows the mode is set by
    // the code itself; the old mask is put back at once.
    const mode_t oldMask = ::umask(0);  // a lax umask must not widen the mode
    const QString root = PrivateTempRoot();
    ::umask(oldMask);
    EXPECT_EQ(root, m_expectedRoot + u'/');
    ExpectPrivateDirectory(m_expectedRoot);

    EXPECT_EQ(FallbackWorkFolder(), root + QStringLiteral("tempjj32125/"));
    ExpectPrivateDirectory(root + QStringLiteral("tempjj32125"));
    EXPECT_EQ(PrivateTempRoot(), root);  // a second call reuses it
}

// The second TMPDIR ends in a slash, yet the root has only one slash before pstrepair-<uid>.
TEST_F(TempRootTest, FollowsAChangedTmpdir)
{
    const QString first = PrivateTempRoot();
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    m_tmpdir.Set(Native(other.path() + u'/').toStdString());
    const QString second = PrivateTempRoot();
    EXPECT_NE(first, second);
    EXPECT_EQ(second, other.path() + QStringLiteral("/pstrepair-") + QString::number(::getuid()) + u'/');
}

// Each case plants something at the root name; every function must then fail, and nothing may
// appear through the link or as the fallback folder.
TEST_F(TempRootTest, RefusesWhatSitsAtTheRootName)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_EQ(::chmod(Native(elsewhere.path()).constData(), 0700), 0);

    struct Case {
        const char* what;
        bool needsRoot;  // only root can give a folder away
        std::function<bool(const QByteArray&)> plant;
    };
    const Case cases[] = {
        {"symlink to a private folder", false,
         [&](const QByteArray& at) { return ::symlink(Native(elsewhere.path()).constData(), at.constData()) == 0; }},
        {"folder open to others", false,
         [](const QByteArray& at) { return ::mkdir(at.constData(), 0700) == 0 && ::chmod(at.constData(), 0755) == 0; }},
        {"plain file", false,
         [](const QByteArray& at) {
             // close(-1) fails, so this is true only when the file was created.
             return ::close(::open(at.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0;
         }},
        {"folder of another user", true,
         [](const QByteArray& at) {
             // Handing the folder to a different owner needs root, so the case is skipped
             // otherwise.
             return ::mkdir(at.constData(), 0700) == 0 && ::chown(at.constData(), 65534, 65534) == 0;
         }},
    };
    const QByteArray at = Native(m_expectedRoot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        ASSERT_TRUE(c.plant(at));
        EXPECT_EQ(PrivateTempRoot(), QString());
        EXPECT_EQ(FallbackWorkFolder(), QString());
        EXPECT_EQ(CreateAnonymousTempFile(), -1);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "wrote through the link";
        EXPECT_FALSE(QFileInfo::exists(m_expectedRoot + QStringLiteral("/tempjj32125")));
        // unlink removes a planted link or file; a planted folder makes unlink fail and is removed
        // with rmdir, so the next case starts with the name free.
        if (::unlink(at.constData()) != 0) {
            ASSERT_EQ(::rmdir(at.constData()), 0);
        }
    }
}

// The runtime root has no uid suffix; once the runtime folder is opened to 0755 the TMPDIR root is
// used instead.
TEST_F(TempRootTest, UsesAPrivateRuntimeFolderAndSkipsAnOpenOne)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray runtimePath = Native(runtime.path());
    m_runtime.Set(runtimePath.toStdString());

    ASSERT_EQ(::chmod(runtimePath.constData(), 0700), 0);
    EXPECT_EQ(PrivateTempRoot(), runtime.path() + QStringLiteral("/pstrepair/"));
    ExpectPrivateDirectory(runtime.path() + QStringLiteral("/pstrepair"));

    ASSERT_EQ(::chmod(runtimePath.constData(), 0755), 0);
    EXPECT_EQ(PrivateTempRoot(), m_expectedRoot + u'/');
}

TEST_F(TempRootTest, EnsurePrivateDirectoryCreatesOnlyWhenAsked)
{
    const QString path = m_base.path() + QStringLiteral("/work");
    // With the create flag false a missing folder is refused, not made.
    EXPECT_FALSE(EnsurePrivateDirectory(path, false));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(EnsurePrivateDirectory(path, true));
    ExpectPrivateDirectory(path);
    EXPECT_TRUE(EnsurePrivateDirectory(path + u'/', false));

    // A trailing slash must not let a symlink pass as the folder it names.
    const QString link = m_base.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(Native(path).constData(), Native(link).constData()), 0);
    // A name ending in a slash makes lstat follow the link, so the check must still refuse it.
    EXPECT_FALSE(EnsurePrivateDirectory(link + u'/', true));
    EXPECT_FALSE(EnsurePrivateDirectory(QString(), true));
}

// The file must be readable and writable, close-on-exec, and leave no entry in the root.
TEST_F(TempRootTest, AnonymousFileIsUsableAndLeavesNoName)
{
    const int fd = CreateAnonymousTempFile();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, "record", 6, 0), 6);
    char back[6] = {};
    EXPECT_EQ(::pread(fd, back, sizeof back, 0), 6);
    EXPECT_EQ(QByteArray(back, 6), QByteArray("record"));
    ::close(fd);
    EXPECT_TRUE(QDir(m_expectedRoot).isEmpty());
}

}  // namespace
