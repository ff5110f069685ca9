/*
 * Keeps an append-only list of fixed-size records out of memory: Append fills a write buffer,
 * Flush moves it to an anonymous temp file, and bytes the file cannot take go to an in-memory
 * overflow. The records form one byte stream, file bytes then overflow then the unflushed buffer,
 * which CopyBytes reads across all three. Readers load that stream in whole-record chunks; the
 * list's own cursor is made on first use and dropped by Clear.
 */
#include "record_list.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/temp_root.h"

namespace {
// Moves len bytes between memory and the file at offset with pread or
// pwrite, across short transfers and interruptions.
template <typename Buffer, typename Io>
bool TransferAll(int fd, Buffer* data, size_t len, uint64_t offset, Io io)
{
    while (len > 0) {
        const ssize_t n = io(fd, data, len, static_cast<off_t>(offset));
        // An interrupted call is retried; a zero-byte transfer counts as failure, so the loop
        // cannot spin at end of file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t len, uint64_t offset)
{
    return TransferAll(fd, data, len, offset, ::pwrite);
}

bool ReadAll(int fd, uint8_t* data, size_t len, uint64_t offset)
{
    return TransferAll(fd, data, len, offset, ::pread);
}
}  // namespace

CRecordListFile::CRecordListFile(uint16_t recordSize, const QString& name)
    : m_recordSize(recordSize ? recordSize : 1), m_name(name), m_write(new uint8_t[kBufferBytes])
{
    // Anonymous: nothing to collide with, and the file goes away even when
    // the program does not end cleanly.
    m_fd = CreateAnonymousTempFile();
}

CRecordListFile::~CRecordListFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CRecordListFile::Flush()
{
    if (m_writeBytes == 0)
        return;
    // Once any bytes sit in overflow, later flushes go there too: writing them to the file would
    // place them before the overflow bytes in stream order.
    if (m_fd >= 0 && m_overflow.empty() && WriteAll(m_fd, m_write.get(), m_writeBytes, m_fileBytes)) {
        m_fileBytes += m_writeBytes;
    } else {
        // The file could not take it (no temp folder, disk full): keep the
        // records in memory rather than lose them.
        m_overflow.insert(m_overflow.end(), m_write.get(), m_write.get() + m_writeBytes);
    }
    m_writeBytes = 0;
}

void CRecordListFile::Append(const void* record)
{
    if (m_writeBytes + m_recordSize > kBufferBytes)
        Flush();
    uint8_t* at = m_write.get() + m_writeBytes;
    // Fixed sizes, so the copy compiles to a single move.
    switch (m_recordSize) {
    case 8:
        std::memcpy(at, record, 8);
        break;
    case 2:
        std::memcpy(at, record, 2);
        break;
    case 1:
        *at = *static_cast<const uint8_t*>(record);
        break;
    default:
        std::memcpy(at, record, m_recordSize);
        break;
    }
    m_writeBytes += m_recordSize;
    ++m_count;
}

void CRecordListFile::Clear()
{
    // A file that cannot be emptied is replaced by a new one.
    if (m_fd >= 0 && ::ftruncate(m_fd, 0) != 0) {
        ::close(m_fd);
        m_fd = CreateAnonymousTempFile();
    }
    m_fileBytes = 0;
    // Swapping with an empty vector frees the overflow's memory, which clear would keep.
    std::vector<uint8_t>().swap(m_overflow);
    m_writeBytes = 0;
    m_count = 0;
    // The cursor is dropped so the next ReadNext or Rewind starts a fresh reader at the first
    // record.
    m_cursor.reset();
}

size_t CRecordListFile::CopyBytes(uint64_t from, uint8_t* out, size_t byteCount) const
{
    size_t copied = 0;
    // With 100 file bytes, 20 in overflow and 8 buffered, total is 128 and offset 110 is read from
    // overflow byte 10.
    const uint64_t overflowEnd = m_fileBytes + m_overflow.size();
    const uint64_t total = overflowEnd + m_writeBytes;
    while (copied < byteCount && from < total) {
        size_t take;
        if (from < m_fileBytes) {
            take = static_cast<size_t>(std::min<uint64_t>(byteCount - copied, m_fileBytes - from));
            // A failed file read ends the copy short; Refill then drops any partial record.
            if (!ReadAll(m_fd, out + copied, take, from))
                return copied;
        } else if (from < overflowEnd) {
            take = static_cast<size_t>(std::min<uint64_t>(byteCount - copied, overflowEnd - from));
            std::memcpy(out + copied, m_overflow.data() + (from - m_fileBytes), take);
        } else {
            take = static_cast<size_t>(std::min<uint64_t>(byteCount - copied, total - from));
            std::memcpy(out + copied, m_write.get() + (from - overflowEnd), take);
        }
        copied += take;
        from += take;
    }
    return copied;
}

bool CRecordListFile::Contains(const void* record) const
{
    // A reader of its own, so the list's cursor keeps its place; a linear scan over every record.
    Reader reader(*this);
    std::vector<uint8_t> buf(m_recordSize);
    while (reader.ReadNext(buf.data())) {
        if (std::memcmp(buf.data(), record, m_recordSize) == 0)
            return true;
    }
    return false;
}

void CRecordListFile::Rewind()
{
    if (!m_cursor)
        m_cursor = std::make_unique<Reader>(*this);
    m_cursor->Rewind();
}

bool CRecordListFile::ReadNext(void* record)
{
    if (!m_cursor)
        m_cursor = std::make_unique<Reader>(*this);
    return m_cursor->ReadNext(record);
}

CRecordListFile::Reader::Reader(const CRecordListFile& list) : m_list(list), m_buffer(new uint8_t[kBufferBytes])
{}

void CRecordListFile::Reader::Rewind()
{
    m_bytes = 0;
    m_pos = 0;
    m_next = 0;
    m_end = false;
}

bool CRecordListFile::Reader::Refill()
{
    // Whole records only, so a record never straddles two loads.
    const size_t want = kBufferBytes - kBufferBytes % m_list.m_recordSize;
    m_bytes = m_list.CopyBytes(m_next, m_buffer.get(), want);
    // A short copy is cut to whole records: 7 bytes of 3-byte records keep 6, and m_next advances
    // only 6, so the partial record is read again on the next load.
    m_bytes -= m_bytes % m_list.m_recordSize;
    m_next += m_bytes;
    m_pos = 0;
    return m_bytes > 0;
}

bool CRecordListFile::Reader::ReadNext(void* record)
{
    // The end is sticky until Rewind, so records appended after a reader ran out stay unseen by
    // it.
    if (m_end)
        return false;
    if (m_pos >= m_bytes && !Refill()) {
        m_end = true;
        return false;
    }
    std::memcpy(record, m_buffer.get() + m_pos, m_list.m_recordSize);
    m_pos += m_list.m_recordSize;
    return true;
}
