#pragma once
// An append-only list of fixed-size records (1, 2 or 8 bytes) kept in an
// anonymous file in the private temporary folder, so that the advance scan of
// a file of many GB keeps its harvest out of memory. The newest records (up to
// one 64 KB buffer) stay in memory. When the file cannot be created or a write
// fails, the list keeps the rest of its records in memory instead: nothing is
// ever dropped.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CRecordListFile {
public:
    static constexpr size_t kBufferBytes = 65536;

    CRecordListFile(uint16_t recordSize, const QString& name);
    virtual ~CRecordListFile();
    CRecordListFile(const CRecordListFile&) = delete;
    CRecordListFile& operator=(const CRecordListFile&) = delete;

    uint16_t RecordSize() const { return m_recordSize; }
    const QString& Name() const { return m_name; }
    uint64_t Count() const { return m_count; }
    // True while every record so far went to the file (false after a fallback to memory).
    bool OnDisk() const { return m_fd >= 0 && m_overflow.empty(); }

    void Append(const void* record);
    // Drops every record; no reader of the list may be open.
    void Clear();
    bool Contains(const void* record) const;  // linear: for small lists and tests

    // A reading position of its own; several may read one list at once.
    class Reader {
    public:
        explicit Reader(const CRecordListFile& list);
        bool ReadNext(void* record);
        void Rewind();

    private:
        bool Refill();
        const CRecordListFile& m_list;
        std::unique_ptr<uint8_t[]> m_buffer;
        size_t m_bytes = 0;   // bytes valid in m_buffer
        size_t m_pos = 0;     // next record in m_buffer
        uint64_t m_next = 0;  // byte index of the list to load next
        bool m_end = false;   // stays at the end until Rewind
    };

    // The list's own cursor, for callers that read one list at a time.
    void Rewind();
    bool ReadNext(void* record);

    // Copies byteCount bytes of the list starting at byte index 'from' into out;
    // returns how many were copied.
    size_t CopyBytes(uint64_t from, uint8_t* out, size_t byteCount) const;

private:
    void Flush();

    uint16_t m_recordSize;
    QString m_name;
    int m_fd = -1;
    uint64_t m_fileBytes = 0;            // bytes stored in the file
    std::vector<uint8_t> m_overflow;     // bytes kept in memory after a file failure
    std::unique_ptr<uint8_t[]> m_write;  // newest records
    size_t m_writeBytes = 0;
    uint64_t m_count = 0;
    std::unique_ptr<Reader> m_cursor;
};
