/*
 * Makes scratch files exclusively and writes them, either whole through WriteNewFile or piece by
 * piece through NewFileWriter, which gathers small pieces in a ScratchBlock before writing. A
 * process-wide list of registered folders, guarded by one mutex, lets Where turn a path directly
 * inside one of them into a name relative to that folder's descriptor; every creation and removal
 * here goes through Where. Each failure is kept in its writer and also reported to the innermost
 * NewFileWriteWatch of the calling thread. That thread's watches form a chain through a
 * thread-local pointer and each watch's m_outer.
 */
#include "platform/new_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// One registered folder: its path, which AddOpenFolder accepts only with a trailing '/', and a
// descriptor that stays the caller's.
struct OpenFolder {
    QString path;  // ends with '/'
    int fd;
};

std::mutex& FoldersLock()
{
    // A function-local static is built on its first call, so the lock exists before any caller
    // uses it.
    static std::mutex lock;
    return lock;
}

std::vector<OpenFolder>& Folders()
{
    static std::vector<OpenFolder> folders;
    return folders;
}

// The innermost live watch on this thread; null when no watch lives.
thread_local NewFileWriteWatch* t_watch = nullptr;

// The descriptor to make the file through and its name relative to it: an
// open folder that holds the file directly, else AT_FDCWD and the whole path.
int Where(const QString& path, QByteArray* name)
{
    {
        // The lock covers only the scan of the list; the descriptor found is used after it is
        // released.
        const std::lock_guard<std::mutex> hold(FoldersLock());
        for (const OpenFolder& folder : Folders()) {
            // With folder "/w/", the path "/w/a.tmp" is longer, starts with it and has no '/'
            // after position 3, so the name is "a.tmp". "/w/sub/a" has a further '/' and "/w/"
            // itself is not longer, so both go to the whole-path case.
            if (path.size() > folder.path.size() && path.startsWith(folder.path) &&
                path.indexOf(u'/', folder.path.size()) < 0) {
                *name = QFile::encodeName(path.mid(folder.path.size()));
                return folder.fd;
            }
        }
    }
    *name = QFile::encodeName(path);
    // With AT_FDCWD, openat and unlinkat resolve the whole path as open and unlink would, and a
    // relative path starts at the current directory.
    return AT_FDCWD;
}

}  // namespace

void AddOpenFolder(const QString& folder, int dirFd)
{
    // A descriptor below zero or a folder without its trailing '/' is ignored silently, because
    // the prefix test in Where depends on that slash.
    if (dirFd < 0 || !folder.endsWith(u'/'))
        return;
    const std::lock_guard<std::mutex> hold(FoldersLock());
    Folders().push_back({folder, dirFd});
}

void RemoveOpenFolder(int dirFd)
{
    const std::lock_guard<std::mutex> hold(FoldersLock());
    std::vector<OpenFolder>& folders = Folders();
    // The walk goes backwards so that an erase does not skip the entry after it; every entry with
    // this descriptor goes, duplicates included.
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
        // O_EXCL fails on a name that already exists and O_NOFOLLOW on a symlink as the last
        // component; only EINTR is retried.
        fd = ::openat(at, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        NoteNewFileWriteError(errno);
    return fd;
}

void RemoveNewFile(const QString& path)
{
    QByteArray name;
    const int at = Where(path, &name);
    // Kept and restored so that a caller reporting an earlier failure still reads that failure's
    // errno, not the unlink's.
    const int saved = errno;
    ::unlinkat(at, name.constData(), 0);
    errno = saved;
}

bool WriteNewFile(const QString& path, const QByteArray& bytes)
{
    NewFileWriter file(path);
    // The && chain stops at the first failure; the writer's destructor then removes the file that
    // was left unfinished.
    return file.IsOpen() && file.Write(bytes.constData(), size_t(bytes.size())) && file.Finish();
}

NewFileWriter::NewFileWriter(const QString& path) : m_path(path), m_fd(OpenNewFile(path))
{
    if (m_fd < 0)
        m_error = errno != 0 ? errno : EIO;
}

NewFileWriter::~NewFileWriter()
{
    // Finish sets m_fd to -1, so only a writer that was never finished reaches the close and
    // removal here.
    if (m_fd >= 0 && !m_finished) {
        ::close(m_fd);
        RemoveNewFile(m_path);
    }
}

void NewFileWriter::Fail(int error)
{
    // Only the first failure is kept and noted; later ones change nothing.
    if (m_error != 0)
        return;
    m_error = error != 0 ? error : EIO;
    NoteNewFileWriteError(m_error);
}

bool NewFileWriter::WriteOut(const char* data, size_t size)
{
    while (size != 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 with bytes still left is taken as a full disk (ENOSPC).
        if (n <= 0) {
            // A write that takes nothing of a non-empty buffer is a full disk.
            Fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool NewFileWriter::Flush()
{
    const size_t size = m_gatheredBytes;
    // The count is cleared before writing, so a failed flush does not leave the same bytes to be
    // written again.
    m_gatheredBytes = 0;
    return size == 0 || WriteOut(m_gathered->data(), size);
}

bool NewFileWriter::Write(const char* data, size_t size)
{
    if (m_fd < 0 || m_error != 0 || m_finished)
        return false;
    // With a 64 KB block, 60 KB already gathered and an 8 KB piece, the 60 KB are flushed and the
    // 8 KB gathered. A 100 KB piece goes straight to WriteOut after the flush.
    if (m_gatheredBytes + size > kGatherBytes) {
        if (!Flush())
            return false;
        // A piece as large as the gathering room goes out as it is.
        if (size >= kGatherBytes) {
            if (!WriteOut(data, size))
                return false;
            m_written += uint64_t(size);
            return true;
        }
    }
    if (size != 0) {
        // The block is made only for the first small piece, so a writer that takes only large
        // pieces, or nothing, never allocates it.
        if (!m_gathered)
            m_gathered.emplace();  // not zeroed: every byte read is written first
        std::memcpy(m_gathered->data() + m_gatheredBytes, data, size);
        m_gatheredBytes += size;
        m_written += uint64_t(size);
    }
    return true;
}

bool NewFileWriter::Finish()
{
    if (m_fd < 0 || m_finished)
        return false;
    // Marked first, so a second Finish and any later Write return false.
    m_finished = true;
    // After an earlier failure nothing more is written; a flush failure lands in m_error through
    // Fail.
    if (m_error == 0)
        Flush();
    // Some file systems report a full disk only when the file is closed.
    if (::close(m_fd) != 0)
        Fail(errno);
    // The descriptor is given up even when close fails, so the destructor never closes it a second
    // time.
    m_fd = -1;
    if (m_error != 0)
        RemoveNewFile(m_path);
    return m_error == 0;
}

NewFileWriteWatch::NewFileWriteWatch() : m_outer(t_watch)
{
    // Pushes this watch onto the thread's chain; the destructor restores m_outer, which holds only
    // if watches end in the reverse of their start order.
    t_watch = this;
}

NewFileWriteWatch::~NewFileWriteWatch()
{
    t_watch = m_outer;
}

void NewFileWriteWatch::Note(int error)
{
    if (m_error == 0)
        m_error = error != 0 ? error : EIO;
}

void NoteNewFileWriteError(int error)
{
    if (t_watch)
        t_watch->Note(error);
}
