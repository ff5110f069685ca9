#include "platform/source_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NONBLOCK keeps open() from hanging on a FIFO that has no writer; the
// descriptor is dropped anyway unless it names a regular file.
int OpenRegularFile(const QString& path)
{
    if (path.isEmpty())
        return -1;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// flock belongs to the open file description, so a second descriptor of the
// same file, even in this process, is refused while the first holds it.
bool TryExclusiveLock(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

SourceFile::~SourceFile()
{
    Close();
}

bool SourceFile::Open(const QString& path)
{
    Close();
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    if (!TryExclusiveLock(fd)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    RefreshSize();
    return true;
}

void SourceFile::Close()
{
    if (m_fd >= 0) {
        // Closing the only descriptor of the description also drops the flock.
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = 0;
}

void SourceFile::RefreshSize()
{
    struct stat st {};
    m_shortRead = false;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_size > 0) {
        m_size = static_cast<uint64_t>(st.st_size);
        m_changeSeconds = st.st_ctim.tv_sec;
        m_changeNanoseconds = st.st_ctim.tv_nsec;
    } else {
        m_size = 0;
        m_changeSeconds = m_changeNanoseconds = 0;
    }
}

bool SourceFile::Changed() const
{
    if (m_fd < 0)
        return false;
    if (m_shortRead)
        return true;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return true;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return size != m_size || st.st_ctim.tv_sec != m_changeSeconds || st.st_ctim.tv_nsec != m_changeNanoseconds;
}

int64_t SourceFile::ReadAt(uint64_t offset, void* buffer, size_t len, int* error) const
{
    if (error)
        *error = 0;
    if (len == 0)
        return 0;
    if (buffer == nullptr)
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    if (m_fd < 0) {
        std::memset(out, 0, len);
        return -1;
    }

    // pread takes a signed off_t: offsets beyond it lie past any real end of
    // file, so they read as nothing rather than wrapping to a negative offset.
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
    constexpr size_t kMaxChunk = size_t{1} << 30;
    size_t done = 0;
    bool failed = false;
    while (done < len && offset <= kMaxOffset - done) {
        const uint64_t at = offset + done;
        const size_t want = static_cast<size_t>(std::min<uint64_t>({len - done, kMaxChunk, kMaxOffset - at}));
        if (want == 0)
            break;
        const ssize_t got = ::pread(m_fd, out + done, want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            if (error)
                *error = errno;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (done < len)
        std::memset(out + done, 0, len - done);
    // Inside the size the file had, every byte must be there: a read that
    // ends early there means the file was cut since. A read that fails (a
    // bad sector of a failing disk) is no change of the file: those bytes
    // read as zeros, which ReadWhole tells from data.
    if (!failed && offset < m_size && done < std::min<uint64_t>(len, m_size - offset))
        m_shortRead = true;
    if (failed && done == 0)
        return -1;
    return static_cast<int64_t>(done);
}

bool SourceFile::ReadWhole(uint64_t offset, void* buffer, size_t len, ReadFault* fault) const
{
    int error = 0;
    const int64_t got = ReadAt(offset, buffer, len, &error);
    const uint64_t done = got > 0 ? static_cast<uint64_t>(got) : 0;
    if (done >= BytesWithin(offset, len))
        return true;
    if (fault)
        *fault = {offset + done, error};
    return false;
}

bool SourceFile::IsLockedByAnotherProgram(const QString& path)
{
    if (path.isEmpty())
        return false;
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return true;
    const bool locked = !TryExclusiveLock(fd);
    ::close(fd);
    return locked;
}
