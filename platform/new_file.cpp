#include "platform/new_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

struct OpenFolder {
    QString path;  // ends with '/'
    int fd;
};

std::mutex& FoldersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<OpenFolder>& Folders()
{
    static std::vector<OpenFolder> folders;
    return folders;
}

// The descriptor to make the file through and its name relative to it: an
// open folder that holds the file directly, else AT_FDCWD and the whole path.
int Where(const QString& path, QByteArray* name)
{
    {
        const std::lock_guard<std::mutex> hold(FoldersLock());
        for (const OpenFolder& folder : Folders()) {
            if (path.size() > folder.path.size() && path.startsWith(folder.path) &&
                path.indexOf(u'/', folder.path.size()) < 0) {
                *name = QFile::encodeName(path.mid(folder.path.size()));
                return folder.fd;
            }
        }
    }
    *name = QFile::encodeName(path);
    return AT_FDCWD;
}

}  // namespace

void AddOpenFolder(const QString& folder, int dirFd)
{
    if (dirFd < 0 || !folder.endsWith(u'/'))
        return;
    const std::lock_guard<std::mutex> hold(FoldersLock());
    Folders().push_back({folder, dirFd});
}

void RemoveOpenFolder(int dirFd)
{
    const std::lock_guard<std::mutex> hold(FoldersLock());
    std::vector<OpenFolder>& folders = Folders();
    for (size_t i = folders.size(); i-- > 0;) {
        if (folders[i].fd == dirFd)
            folders.erase(folders.begin() + qsizetype(i));
    }
}

int OpenNewFile(const QString& path)
{
    QByteArray name;
    const int at = Where(path, &name);
    int fd;
    do {
        fd = ::openat(at, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void RemoveNewFile(const QString& path)
{
    QByteArray name;
    const int at = Where(path, &name);
    ::unlinkat(at, name.constData(), 0);
}

bool WriteNewFile(const QString& path, const QByteArray& bytes)
{
    const int fd = OpenNewFile(path);
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        RemoveNewFile(path);
    return ok;
}
