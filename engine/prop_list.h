#pragma once
// Decoded properties of one property context, with typed readers. Values held
// in subnodes live in spill files in the working folder and are read back only
// when asked for.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct CPropNode {
    uint16_t id = 0;
    uint16_t type = 0;
    uint32_t size = 0;  // value bytes in memory; 0 when the value is in a spill file
    // The value followed by two zero bytes (empty when size is 0). The bytes
    // belong to the list and live as long as it does: a copy that is to outlive
    // the list is taken with left() or mid(), which copy them.
    QByteArray data;
    CPropNode* next = nullptr;  // the next node in the order appended
    QString path;               // spill file, "" when the value is in memory
    // The spill file's bytes as they were written, when small enough to keep
    // (null otherwise): readers take them instead of reading the file back.
    QByteArray spilled;
    // The spill file is not made yet: spilled holds all of it, and whoever
    // needs the file itself makes it (WriteSpillFile).
    bool unwritten = false;
    bool unreadSubnode = false;  // data holds the reference to a subnode that could not be read
};

class CPropList {
public:
    CPropList() = default;
    ~CPropList();
    CPropList(const CPropList&) = delete;
    CPropList& operator=(const CPropList&) = delete;
    // Nodes and value bytes keep their addresses: they live in the chunks,
    // which move as they are.
    CPropList(CPropList&& other) noexcept
        : m_chunks(std::exchange(other.m_chunks, {})), m_used(std::exchange(other.m_used, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)), m_byteChunks(std::exchange(other.m_byteChunks, {})),
          m_bytesFree(std::exchange(other.m_bytesFree, nullptr)), m_bytesLeft(std::exchange(other.m_bytesLeft, 0)),
          m_sharedChunkBytes(std::exchange(other.m_sharedChunkBytes, 0)),
          m_first(std::exchange(other.m_first, nullptr)), m_last(std::exchange(other.m_last, nullptr)),
          m_empty(std::exchange(other.m_empty, {}))
    {}

    CPropNode* first() const { return m_first; }
    bool IsEmpty() const { return !m_first; }

    void AppendValue(uint16_t id, uint16_t type, const uint8_t* bytes, uint32_t size);
    // A value in a spill file; bytes are the file's bytes when kept (null
    // when the file alone holds them). With inFile false, the file is not
    // made and bytes are the whole value.
    void Append(uint16_t id, uint16_t type, const QString& path, const QByteArray& bytes = QByteArray(),
                bool inFile = true);
    // A value whose subnode could not be read: its 4-byte reference stands in
    // its place, marked so that it is never taken for the value itself.
    void AppendUnreadSubnode(uint16_t id, uint16_t type, uint32_t hnid);
    const CPropNode* Find(uint16_t id) const;
    // Values stored empty (a string or binary of no bytes) are no nodes, so
    // that readers never take them for a value; they are listed apart, by id
    // and type, for whoever copies the object whole.
    void AppendEmpty(uint16_t id, uint16_t type) { m_empty.emplace_back(id, type); }
    const std::vector<std::pair<uint16_t, uint16_t>>& EmptyValues() const { return m_empty; }

    QString GetString(uint16_t id, bool stripPrefix) const;
    // A name as the whole value holds it: a NUL inside it would cut it short,
    // so each becomes kNulStandIn; the NULs that close the value are dropped.
    QString GetName(uint16_t id) const;
    static constexpr QChar kNulStandIn = QLatin1Char('_');
    int64_t GetInteger(uint16_t id) const;
    uint32_t GetDword(uint16_t id) const;
    QString GetTimeText(uint16_t id, bool raw) const;
    // The value (or the whole spill file), with two zero bytes after it; a null
    // QByteArray when there is no such property or its file cannot be read.
    // length gets the value's length.
    QByteArray GetBytes(uint16_t id, int* length) const;

    // Deletes every spill file and every node.
    void Free();

    // Makes the node's spill file from its bytes when it is not made yet;
    // false when it cannot be written (the item's watch has the error).
    static bool WriteSpillFile(CPropNode* node);

private:
    QString GetText(uint16_t id, bool stripPrefix, bool whole) const;

    // A new node at the end of the list.
    CPropNode* NewNode(uint16_t id, uint16_t type);

    // Nodes are taken from chunks, a small one first (a recipient row has a
    // handful of cells) and then larger ones (a message has tens of
    // properties), not allocated one by one.
    static constexpr size_t kFirstChunkNodes = 8;
    static constexpr size_t kChunkNodes = 32;
    // Raw room for nodes: a node is constructed when it is taken and
    // destroyed by Free(), so unused room costs nothing.
    struct ChunkFree {
        void operator()(CPropNode* chunk) const { ::operator delete(chunk); }
    };
    std::vector<std::unique_ptr<CPropNode, ChunkFree>> m_chunks;
    size_t m_used = 0;      // nodes taken from the last chunk
    size_t m_capacity = 0;  // nodes the last chunk holds

    // Room for size bytes of a value and its two zero bytes. Values share
    // chunks of bytes, growing from a small first one; a large value has a
    // chunk of its own.
    char* ValueRoom(size_t size);
    static constexpr size_t kFirstByteChunk = 256;
    static constexpr size_t kByteChunk = 4096;
    static constexpr size_t kOwnChunkAbove = 1024;
    std::vector<std::unique_ptr<char[]>> m_byteChunks;
    char* m_bytesFree = nullptr;  // the unused rest of the current shared chunk
    size_t m_bytesLeft = 0;
    size_t m_sharedChunkBytes = 0;  // the size of the last shared chunk
    CPropNode* m_first = nullptr;
    CPropNode* m_last = nullptr;
    std::vector<std::pair<uint16_t, uint16_t>> m_empty;
};

inline void FreePropList(CPropList* list)
{
    list->Free();
}

bool HasSubjectPrefix(const uint8_t* bytes, int length);
