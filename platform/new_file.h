#pragma once
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/scratch_block.h"

// Writes the bytes into a new file at path (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600): never over an existing file or through a symlink, never synced (the
// files of the working folder are scratch). A write that fails removes what it
// left; false then, and when the file cannot be made.
bool WriteNewFile(const QString& path, const QByteArray& bytes);

// Opens a new file at path for writing, as WriteNewFile makes it; -1 when it
// cannot be made (the error is noted, see NewFileWriteWatch).
int OpenNewFile(const QString& path);
// Removes a file made by OpenNewFile that is not to be kept.
void RemoveNewFile(const QString& path);

// A folder opened and checked once (the working folder) can be named here with
// its descriptor: files made directly inside it by the functions above are then
// made through the descriptor, by their name alone, so the kernel does not walk
// the whole path for every file, and they land in the folder that was checked
// even if its path came to name another one. The name ends with '/'; the
// descriptor stays the caller's, who takes it back before closing it.
void AddOpenFolder(const QString& folder, int dirFd);
void RemoveOpenFolder(int dirFd);

// A new file written piece by piece, made as OpenNewFile makes it. Small
// pieces are gathered and written 64 KB at a time (a node's data comes block
// by block, a few KB each). The first write that fails is kept (and noted)
// and later writes do nothing; Finish writes what is gathered, closes the file
// and tells whether every byte reached it. A file that was not finished whole
// is removed.
class NewFileWriter {
public:
    explicit NewFileWriter(const QString& path);
    ~NewFileWriter();
    NewFileWriter(const NewFileWriter&) = delete;
    NewFileWriter& operator=(const NewFileWriter&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const char* data, size_t size);
    bool Finish();
    // The system error of the first failure (0: none).
    int Error() const { return m_error; }
    // The bytes taken so far (all of them on the disk once Finish succeeded).
    uint64_t Written() const { return m_written; }

private:
    void Fail(int error);
    bool WriteOut(const char* data, size_t size);
    bool Flush();
    static constexpr size_t kGatherBytes = ScratchBlock::kBytes;
    std::optional<ScratchBlock> m_gathered;
    size_t m_gatheredBytes = 0;
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
    uint64_t m_written = 0;
    bool m_finished = false;
};

// While a watch lives, the first error of a write into a new file on this
// thread (made by the functions above, or noted with NoteNewFileWriteError)
// is kept in it. An item is opened under a watch: a part of it that could not
// be written (a full disk) then fails the item instead of going missing from
// it. Watches nest; each failure is noted in the innermost.
class NewFileWriteWatch {
public:
    NewFileWriteWatch();
    ~NewFileWriteWatch();
    NewFileWriteWatch(const NewFileWriteWatch&) = delete;
    NewFileWriteWatch& operator=(const NewFileWriteWatch&) = delete;
    // The system error of the first failed write (0: none).
    int Error() const { return m_error; }
    void Note(int error);

private:
    NewFileWriteWatch* m_outer;
    int m_error = 0;
};
// Notes a failed write (0 is taken as EIO) in the watch that lives, if any.
void NoteNewFileWriteError(int error);
