// The decoded property list and its typed readers.
#include "prop_list.h"

#include <QFile>
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <new>

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "platform/codepage.h"
#include "platform/filetime.h"
#include "platform/new_file.h"

namespace {

QByteArray ReadWholeFile(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

// The value's bytes wherever they live; ok false when a spill file is unreadable.
QByteArray ValueBytes(const CPropNode* node, bool* ok)
{
    *ok = true;
    if (!node->path.isEmpty())
        return node->spilled.isNull() ? ReadWholeFile(node->path, ok) : node->spilled;
    return node->data.left(static_cast<int>(node->size));
}
}  // namespace

bool HasSubjectPrefix(const uint8_t* bytes, int length)
{
    // The marker's second byte is the prefix length, which varies: only the
    // 0x01 itself identifies it.
    return length >= 2 && bytes[0] == 0x01;
}

CPropList::~CPropList()
{
    Free();
}

void CPropList::Free()
{
    for (CPropNode* node = m_first; node;) {
        if (!node->path.isEmpty() && !node->unwritten)
            RemoveNewFile(node->path);
        CPropNode* next = node->next;
        node->~CPropNode();
        node = next;
    }
    m_chunks.clear();
    m_used = 0;
    m_capacity = 0;
    m_byteChunks.clear();
    m_bytesFree = nullptr;
    m_bytesLeft = 0;
    m_sharedChunkBytes = 0;
    m_first = nullptr;
    m_last = nullptr;
    m_empty.clear();
}

CPropNode* CPropList::NewNode(uint16_t id, uint16_t type)
{
    if (m_used == m_capacity) {
        m_capacity = m_chunks.empty() ? kFirstChunkNodes : kChunkNodes;
        m_chunks.emplace_back(static_cast<CPropNode*>(::operator new(m_capacity * sizeof(CPropNode))));
        m_used = 0;
    }
    CPropNode* node = new (m_chunks.back().get() + m_used++) CPropNode;
    node->id = id;
    node->type = type;
    if (m_last)
        m_last->next = node;
    else
        m_first = node;
    m_last = node;
    return node;
}

char* CPropList::ValueRoom(size_t size)
{
    const size_t need = size + 2;
    if (need > kOwnChunkAbove) {
        m_byteChunks.emplace_back(new char[need]);
        return m_byteChunks.back().get();
    }
    if (need > m_bytesLeft) {
        // The first shared chunk is small and each later one twice the last,
        // up to kByteChunk: a table row of a few short cells must not cost a
        // page, as a crafted table has up to a hundred thousand rows.
        m_sharedChunkBytes = m_sharedChunkBytes == 0 ? kFirstByteChunk : std::min(2 * m_sharedChunkBytes, kByteChunk);
        const size_t chunk = std::max(need, m_sharedChunkBytes);
        m_byteChunks.emplace_back(new char[chunk]);
        m_bytesFree = m_byteChunks.back().get();
        m_bytesLeft = chunk;
    }
    char* room = m_bytesFree;
    m_bytesFree += need;
    m_bytesLeft -= need;
    return room;
}

void CPropList::AppendValue(uint16_t id, uint16_t type, const uint8_t* bytes, uint32_t size)
{
    CPropNode* node = NewNode(id, type);
    node->size = size;
    // The bytes are copied once, into the list's own storage.
    char* room = ValueRoom(size);
    if (size != 0)
        std::memcpy(room, bytes, size);
    room[size] = '\0';
    room[size + 1] = '\0';
    node->data = QByteArray::fromRawData(room, static_cast<qsizetype>(size) + 2);
}

void CPropList::AppendUnreadSubnode(uint16_t id, uint16_t type, uint32_t hnid)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(hnid), static_cast<uint8_t>(hnid >> 8),
                              static_cast<uint8_t>(hnid >> 16), static_cast<uint8_t>(hnid >> 24)};
    AppendValue(id, type, bytes, 4);
    m_last->unreadSubnode = true;
}

void CPropList::Append(uint16_t id, uint16_t type, const QString& path, const QByteArray& bytes, bool inFile)
{
    CPropNode* node = NewNode(id, type);
    node->path = path;
    node->spilled = bytes;
    node->unwritten = !inFile;
}

bool CPropList::WriteSpillFile(CPropNode* node)
{
    if (!node->unwritten)
        return true;
    if (!WriteNewFile(node->path, node->spilled))
        return false;
    node->unwritten = false;
    return true;
}

const CPropNode* CPropList::Find(uint16_t id) const
{
    for (const CPropNode* n = m_first; n; n = n->next) {
        if (n->id == id)
            return n;
    }
    return nullptr;
}

QString CPropList::GetString(uint16_t id, bool stripPrefix) const
{
    return GetText(id, stripPrefix, false);
}

QString CPropList::GetName(uint16_t id) const
{
    return GetText(id, false, true);
}

QString CPropList::GetText(uint16_t id, bool stripPrefix, bool whole) const
{
    const CPropNode* node = Find(id);
    if (!node)
        return QString();
    if (node->type != PT_UNICODE && node->type != PT_STRING8)
        return QString();
    // A value in memory is read where it is; only a spill file is read in.
    QByteArray spilled;
    const char* start8 = node->data.constData();
    int len = static_cast<int>(node->size);
    if (!node->path.isEmpty()) {
        bool ok;
        spilled = ValueBytes(node, &ok);
        if (!ok)
            return QString();
        start8 = spilled.constData();
        len = static_cast<int>(spilled.size());
    }
    const auto* b = reinterpret_cast<const uint8_t*>(start8);
    if (node->type == PT_UNICODE) {
        const ByteReader r(b, static_cast<size_t>(len));
        // The subject marker is one UTF-16 unit 0x0001 and the unit after it.
        size_t start = 0;
        if (stripPrefix && len >= 4 && r.U16(0) == 0x0001)
            start = 4;
        // The text ends at the first NUL unit (a whole value: at its end,
        // before the NUL units that close it); it is sized once, not grown
        // unit by unit.
        size_t end = start;
        if (whole) {
            end = start + (static_cast<size_t>(len) - std::min(start, static_cast<size_t>(len))) / 2 * 2;
            while (end > start && (b[end - 2] | b[end - 1]) == 0)
                end -= 2;
        } else {
            while (r.Has(end, 2) && (b[end] | b[end + 1]) != 0)
                end += 2;
        }
        QString text(static_cast<qsizetype>((end - start) / 2), Qt::Uninitialized);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(text.data(), b + start, end - start);
        } else {
            char16_t* out = reinterpret_cast<char16_t*>(text.data());
            for (size_t i = start; i < end; i += 2)
                *out++ = r.U16(i);
        }
        if (whole)
            text.replace(QChar(0), kNulStandIn);
        return text;
    }
    if (node->type == PT_STRING8) {
        int start = (stripPrefix && HasSubjectPrefix(b, len)) ? 2 : 0;
        int end = start;
        if (whole) {
            end = std::max(start, len);
            while (end > start && b[end - 1] == 0)
                --end;
        } else {
            while (end < len && b[end] != 0)
                ++end;
        }
        // A message's 8-bit strings are in the code page it names, or else in
        // the one of the locale it was written in; anything else is in the
        // system's.
        uint32_t codePage = GetDword(PR_MESSAGE_CODEPAGE);
        if (codePage == 0)
            codePage = CodePageOfLcid(GetDword(PR_MESSAGE_LOCALE_ID));
        QByteArray bytes(start8 + start, end - start);
        // No code page uses a zero byte inside a character.
        if (whole)
            bytes.replace('\0', char(kNulStandIn.unicode()));
        return DecodeCodePage(bytes, codePage != 0 ? codePage : AnsiCodePage());
    }
    return QString();
}

int64_t CPropList::GetInteger(uint16_t id) const
{
    const CPropNode* node = Find(id);
    if (!node || !node->path.isEmpty())
        return 0;
    const ByteReader r(reinterpret_cast<const uint8_t*>(node->data.constData()),
                       static_cast<size_t>(node->data.size()));
    if (node->size == 8)
        return static_cast<int64_t>(r.U64(0));
    if (node->size == 4)
        return static_cast<int64_t>(r.U32(0));
    return 0;
}

uint32_t CPropList::GetDword(uint16_t id) const
{
    const CPropNode* node = Find(id);
    if (!node || node->size != 4)
        return 0;
    return ByteReader(reinterpret_cast<const uint8_t*>(node->data.constData()), static_cast<size_t>(node->data.size()))
        .U32(0);
}

QString CPropList::GetTimeText(uint16_t id, bool raw) const
{
    const CPropNode* node = Find(id);
    if (!node || node->size != 8)
        return QString();
    const int64_t value = GetInteger(id);
    CalendarTime local;
    if (!FileTimeToLocal(static_cast<uint64_t>(value), &local) || local.year <= 1900)
        return QString();
    if (raw)
        return QString::asprintf("%" PRId64, value);
    return FormatCalendarTime(local, "%a %m/%d/%Y %H:%M %p");
}

QByteArray CPropList::GetBytes(uint16_t id, int* length) const
{
    if (length)
        *length = 0;
    const CPropNode* node = Find(id);
    if (!node)
        return QByteArray();
    bool ok;
    QByteArray bytes = ValueBytes(node, &ok);
    if (!ok)
        return QByteArray();
    if (length)
        *length = bytes.size();
    bytes.append('\0').append('\0');
    return bytes;
}
