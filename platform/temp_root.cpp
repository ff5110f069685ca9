#include "platform/temp_root.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsPrivateDirectory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// An environment folder is taken only as an absolute path; a relative one
// would put our files wherever the program happens to run.
QString AbsoluteEnvFolder(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return QString();
    QString folder = QFile::decodeName(value);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString WithSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

}  // namespace

bool EnsurePrivateDirectory(const QString& path, bool create)
{
    if (path.isEmpty())
        return false;
    QByteArray native = QFile::encodeName(path);
    // A trailing slash would make lstat resolve a symlink at that name.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT || !create)
            return false;
        // EEXIST means someone made it first; the lstat below judges what
        // is there now.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &st) != 0)
            return false;
    }
    return IsPrivateDirectory(st);
}

QString PrivateTempRoot()
{
    // Worked out on every call: tests and callers may change TMPDIR, and a
    // folder that was fine once may have been replaced since.
    const QString runtime = AbsoluteEnvFolder("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.isEmpty() && ::lstat(QFile::encodeName(runtime).constData(), &st) == 0 && IsPrivateDirectory(st)) {
        const QString root = runtime + QStringLiteral("/pstrepair");
        return EnsurePrivateDirectory(root, true) ? root + u'/' : QString();
    }

    QString base = AbsoluteEnvFolder("TMPDIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    const QString root = WithSlash(base) + QStringLiteral("pstrepair-") + QString::number(::getuid());
    return EnsurePrivateDirectory(root, true) ? root + u'/' : QString();
}

QString FallbackWorkFolder()
{
    const QString root = PrivateTempRoot();
    if (root.isEmpty())
        return QString();
    const QString folder = root + QStringLiteral("tempjj32125/");
    return EnsurePrivateDirectory(folder, true) ? folder : QString();
}

int CreateAnonymousTempFile()
{
    const QString root = PrivateTempRoot();
    if (root.isEmpty())
        return -1;
    const QByteArray native = QFile::encodeName(root);
    int fd;
    do {
        fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;

    // File systems without O_TMPFILE: a named file that is unlinked at once.
    QByteArray pattern = native + "anon-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::unlink(pattern.constData());
    return fd;
}
