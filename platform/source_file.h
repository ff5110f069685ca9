#pragma once
// Read-only access to the source PST. The file is never written.
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

class SourceFile {
public:
    SourceFile() = default;
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Opens read-only (O_CLOEXEC) and takes an exclusive, non-blocking flock so
    // that two copies of the program never work on one file at once. Fails on a
    // missing file, a directory, no access or a lock held elsewhere.
    bool Open(const QString& path);
    void Close();  // idempotent
    bool IsOpen() const { return m_fd >= 0; }

    // Size taken at Open (and by Refresh); every page test uses this value.
    uint64_t Size() const { return m_size; }
    // Takes the size, and the change time, again.
    void RefreshSize();
    // True when the file is no longer the one taken at Open (or Refresh): its
    // size or change time differ now, or a read inside that size came back
    // short (the file was cut while it was read). One fstat.
    bool Changed() const;

    // Reads len bytes at offset. Whatever could not be read (past the end, a
    // short read, an I/O error) is zero-filled. Returns the number of bytes
    // really read from offset on (0..len), or -1 when nothing could be read
    // because of an error; error, when given, gets the system error of a read
    // that failed (0: none did).
    int64_t ReadAt(uint64_t offset, void* buffer, size_t len, int* error = nullptr) const;

    // Where a read stopped short of what the file holds: the offset of the
    // first byte not read, and the system error (0: the file ended early).
    struct ReadFault {
        uint64_t offset = 0;
        int error = 0;
    };
    // Reads as ReadAt does; true when every byte of the range that lies within
    // the file's size was read. Zeros put in place of bytes a failing disk
    // did not give are no data: on false, fault (when given) says where the
    // read stopped.
    bool ReadWhole(uint64_t offset, void* buffer, size_t len, ReadFault* fault = nullptr) const;
    // How many bytes of the range lie within the file's size.
    size_t BytesWithin(uint64_t offset, size_t len) const
    {
        return offset < m_size ? static_cast<size_t>(std::min<uint64_t>(len, m_size - offset)) : 0;
    }

    // True when the path cannot be opened as a regular file (missing, a
    // directory, no access) or its exclusive flock is held by someone else,
    // another SourceFile of this process included. False for an empty path.
    static bool IsLockedByAnotherProgram(const QString& path);

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    int64_t m_changeSeconds = 0;
    int64_t m_changeNanoseconds = 0;
    // Set by reads, which the advance scan also makes from a thread of its own.
    mutable std::atomic<bool> m_shortRead = false;
};
