#include "platform/dir_helpers.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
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

namespace {
// Notices of more names than this are not followed one by one: the folder is
// listed instead.
constexpr size_t kMaxWatchedNames = 4096;
// One notice with the longest name a folder entry can have.
constexpr size_t kLongestNotice = sizeof(inotify_event) + NAME_MAX + 1;
}  // namespace

FolderEmptier::~FolderEmptier()
{
    Stop();
}

void FolderEmptier::Stop()
{
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
    m_notifyFd = -1;
    m_mustList = true;
    m_ended = false;
    m_names.clear();
}

bool FolderEmptier::Watch(int dirFd)
{
    Stop();
    if (dirFd < 0)
        return false;
    const int notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notifyFd < 0)
        return false;
    // The watch goes on the very folder the descriptor holds, reached
    // through the descriptor's own /proc link rather than by a path that
    // could name another folder by now.
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    if (::inotify_add_watch(notifyFd, self.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR) < 0) {
        ::close(notifyFd);
        return false;
    }
    m_notifyFd = notifyFd;
    m_mustList = true;  // what was there before the watch began
    return true;
}

void FolderEmptier::ReadNotices()
{
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(m_notifyFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN)
                m_mustList = true;
            return;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* notice = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + notice->len);
            if (notice->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                m_ended = true;
            if (notice->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                m_mustList = true;
                continue;
            }
            if (notice->len == 0 || m_mustList)
                continue;
            const std::string name(notice->name);
            if (notice->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (notice->mask & IN_ISDIR || m_names.size() >= kMaxWatchedNames)
                    m_mustList = true;
                else
                    m_names.push_back(name);
            } else if (notice->mask & (IN_DELETE | IN_MOVED_FROM)) {
                for (size_t i = m_names.size(); i-- > 0;) {
                    if (m_names[i] == name) {
                        m_names[i] = std::move(m_names.back());
                        m_names.pop_back();
                        break;
                    }
                }
            }
        }
        // The kernel hands over notices while they fit: room left for the
        // longest one means none was waiting.
        if (sizeof buffer - size_t(got) >= kLongestNotice)
            return;
    }
}

bool FolderEmptier::Empty(int dirFd)
{
    if (dirFd < 0)
        return false;
    if (m_notifyFd >= 0)
        ReadNotices();
    if (m_notifyFd < 0 || m_mustList) {
        // A watch that ended (the folder deleted or moved) is given up: the
        // folder is listed every time until the next Watch.
        if (m_ended)
            Stop();
        ClearDirectory(dirFd, 0);
        m_names.clear();
        m_mustList = false;
        return true;
    }
    // A name that cannot be unlinked (a folder after all, or a file that
    // refuses) has the folder listed, and is kept to be tried again.
    bool failed = false;
    size_t kept = 0;
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (::unlinkat(dirFd, m_names[i].c_str(), 0) == 0 || errno == ENOENT)
            continue;
        failed = true;
        if (kept != i)
            m_names[kept] = std::move(m_names[i]);
        ++kept;
    }
    m_names.resize(kept);
    if (!failed)
        return false;
    ClearDirectory(dirFd, 0);
    return true;
}
