#include "platform/free_name.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

QString NumberedFileName(const QString& stem, const QString& extension, int k)
{
    return k == 0 ? stem + extension : stem + u'(' + QString::number(k) + u')' + extension;
}

void SplitFileName(const QString& name, QString* stem, QString* extension)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) {
        *stem = name;
        extension->clear();
        return;
    }
    *stem = name.left(dot);
    *extension = name.mid(dot);
}

int CreateFreeFile(const QString& folder, const QString& stem, const QString& extension, QString* path)
{
    return CreateFreeFile(
        folder, [&](int k) { return NumberedFileName(stem, extension, k); }, path);
}

int CreateFreeFile(const QString& folder, const std::function<QString(int)>& nameOf, QString* path)
{
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    for (int k = 0; k <= kMaxFreeNameNumber; ++k) {
        const QString candidate = base + nameOf(k);
        int fd;
        do {
            fd = ::open(QFile::encodeName(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

mode_t CreationMask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return static_cast<mode_t>(value & 0777);
                }
            }
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

bool FolderTakesMovedFiles(const QString& folder)
{
    const QByteArray folderName = QFile::encodeName(folder.endsWith(u'/') ? folder : folder + u'/');
    // A file made in a set-group-ID folder takes the folder's group, and one
    // made under a default access list takes its entries; a moved file keeps
    // its own group and entries.
    struct stat folderStatus;
    return ::stat(folderName.constData(), &folderStatus) == 0 && (folderStatus.st_mode & S_ISGID) == 0 &&
           ::getxattr(folderName.constData(), "system.posix_acl_default", nullptr, 0) <= 0;
}

namespace {
#ifdef SYS_fchmodat2
constexpr long kSysFchmodat2 = SYS_fchmodat2;
#else
constexpr long kSysFchmodat2 = 452;  // its number in the kernel's common table
#endif

// Sets the mode of the file at path, never through a symlink: by name where
// the kernel offers that (fchmodat2, Linux 6.6), else through a descriptor of
// the file. A kernel without it is asked once.
bool SetModeNoFollow(const QByteArray& path, mode_t mode)
{
    static std::atomic<bool> byName{true};
    if (byName.load(std::memory_order_relaxed)) {
        if (::syscall(kSysFchmodat2, AT_FDCWD, path.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
        // A sandbox may answer EPERM for a call it does not know.
        if (errno != ENOSYS && errno != EPERM)
            return false;
        if (errno == ENOSYS)
            byName.store(false, std::memory_order_relaxed);
    }
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool set = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return set;
}
}  // namespace

bool MoveToFreeName(const QString& from, const QString& folder, const QString& stem, const QString& extension,
                    QString* path)
{
    return FolderTakesMovedFiles(folder) && MoveIntoCheckedFolder(from, folder, stem, extension, path);
}

bool MoveIntoCheckedFolder(const QString& from, const QString& folder, const QString& stem, const QString& extension,
                           QString* path)
{
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    // The mode goes on before the move: once in the output folder the file is
    // never changed by a name that someone could have swapped meanwhile.
    if (!SetModeNoFollow(QFile::encodeName(from), 0644 & ~CreationMask()))
        return false;
    for (int k = 0; k <= kMaxFreeNameNumber; ++k) {
        const QString candidate = base + NumberedFileName(stem, extension, k);
        if (RenameNoReplace(from, candidate)) {
            *path = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool RenameNoReplace(const QString& from, const QString& to)
{
    return RenameNoReplaceAt(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                             QFile::encodeName(to).constData());
}

bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link fails when the name exists.
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return false;
    ::unlinkat(fromDir, from, 0);
    return true;
}

bool PrivateNewFile::Create(const QString& folder, const QString& fileName, int* systemError)
{
    const QByteArray nativeFolder = QFile::encodeName(folder);
    do {
        fd = ::open(nativeFolder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return Identify(systemError);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        *systemError = errno;
        return false;
    }
    QByteArray pattern = QFile::encodeName(folder + QLatin1Char('.') + fileName) + ".XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *systemError = errno;
        return false;
    }
    named = pattern;
    // The mode a file made with 0644 gets, as the anonymous one has; a file
    // left at mkostemp's 0600 would be unreadable to its owner's other
    // accounts and groups, so a refusal fails the file.
    if (::fchmod(fd, 0644 & ~CreationMask()) != 0) {
        *systemError = errno;
        ::close(fd);
        fd = -1;
        Discard();
        return false;
    }
    return Identify(systemError);
}

bool PrivateNewFile::Identify(int* systemError)
{
    struct stat made {};
    if (::fstat(fd, &made) == 0) {
        device = made.st_dev;
        inode = made.st_ino;
        return true;
    }
    *systemError = errno;
    ::close(fd);
    fd = -1;
    Discard();
    return false;
}

bool PrivateNewFile::Publish(const QByteArray& target) const
{
    if (!named.isEmpty())
        return RenameNoReplaceAt(AT_FDCWD, named.constData(), AT_FDCWD, target.constData());
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // No /proc: the descriptor itself (needs the right to do so).
    return ::linkat(fd, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0;
}

bool PrivateNewFile::PublishAtFreeName(const QString& folder, const QString& stem, const QString& extension,
                                       int maxNumber, QString* path) const
{
    for (int k = 0; k <= maxNumber; ++k) {
        *path = folder + NumberedFileName(stem, extension, k);
        if (Publish(QFile::encodeName(*path)))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void PrivateNewFile::Discard()
{
    if (!named.isEmpty())
        ::unlink(named.constData());
    named.clear();
}

void PrivateNewFile::Withdraw(const QString& published) const
{
    RemoveIfStillNamed(published, device, inode);
}

bool StillNames(const QString& path, dev_t device, ino_t inode)
{
    struct stat now {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == device &&
           now.st_ino == inode;
}

bool RemoveIfStillNamed(const QString& path, dev_t device, ino_t inode)
{
    return StillNames(path, device, inode) && ::unlink(QFile::encodeName(path).constData()) == 0;
}
