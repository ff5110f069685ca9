#include "platform/dir_helpers.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Deeper trees are left in place (and the delete reports FALSE) rather than
// holding one descriptor per level without end.
constexpr int kMaxDeleteDepth = 128;

struct Entry {
    std::string name;
    unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

// The entries of the folder open at dirFd, read from its start straight into
// one buffer (the descriptor's position is reset, so the same descriptor can
// be listed again and again).
std::vector<Entry> Entries(int dirFd)
{
    std::vector<Entry> entries;
    if (::lseek(dirFd, 0, SEEK_SET) != 0)
        return entries;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(dirFd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_reclen == 0)
                return entries;
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                entries.push_back({name, entry->d_type});
        }
    }
    return entries;
}

// Everything is reached through descriptors opened with O_NOFOLLOW, so a
// symlink met anywhere below, even one swapped in while we work, is only
// ever unlinked itself. An entry the listing calls a file or a link is
// unlinked at once (unlinkat without AT_REMOVEDIR never removes a folder, so
// a folder swapped in under that name stays); folders and entries of unknown
// type are looked at first.
void ClearDirectory(int dirFd, int depth)
{
    for (const Entry& entry : Entries(dirFd)) {
        const char* name = entry.name.c_str();
        if (entry.type != DT_DIR && entry.type != DT_UNKNOWN && ::unlinkat(dirFd, name, 0) == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dirFd, name, 0);
            continue;
        }
        if (depth + 1 < kMaxDeleteDepth) {
            const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                ClearDirectory(child, depth + 1);
                ::close(child);
            }
        }
        ::unlinkat(dirFd, name, AT_REMOVEDIR);
    }
}

}  // namespace

void ClearDirectoryAt(int dirFd)
{
    if (dirFd >= 0)
        ClearDirectory(dirFd, 0);
}

bool CreateDirectoryPath(const QString& path)
{
    if (!path.contains(u'/'))
        return false;
    // Every prefix that ends before a '/', then the whole path: a failure at
    // one level (it exists, it is the root) does not stop the next.
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
        if (slash > 0)
            ::mkdir(QFile::encodeName(path.left(slash)).constData(), 0700);
    }
    if (!path.endsWith(u'/'))
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    return true;
}

bool DeleteDirectoryTree(const QString& path)
{
    if (path.isEmpty())
        return false;
    QByteArray native = QFile::encodeName(path);
    // Without this a trailing slash would make lstat look through a symlink.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    if (native == "/")
        return false;

    // A symlink (or a file) at the path is not a folder of ours: it is left
    // alone, and so is whatever it points to.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd >= 0) {
        ClearDirectory(dirFd, 0);
        ::close(dirFd);
    }
    return ::rmdir(native.constData()) == 0;
}
