/*
 * Converts the records exchanged with the store writer to and from fixed-size byte arrays, and
 * moves frames over a stream socket. Each encoder checks every text with FitsRecordField, then
 * writes into a zero-filled array, so each field's terminating NUL is already there. Each decoder
 * accepts only the exact byte count and reads texts with ReadRecordText. ReadFrame waits the
 * caller's timeout only for the first byte. ReadExactly then allows up to kFrameCompletionMs for
 * each further wait, so a caller's timeout never ends a read halfway through a frame.
 */
#include "store_writer_records.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stores the low byte first: 0x464 becomes 64 04 00 00. The caller must ensure at+4 is within the
// array.
void PutU32(QByteArray& bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

// Writes each UTF-16 unit low byte first, two bytes per unit. No terminator is written, because
// callers pass zero-filled arrays. A character outside the BMP takes two units.
void PutText(QByteArray& bytes, int offset, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        bytes[offset + 2 * i] = static_cast<char>(unit & 0xFF);
        bytes[offset + 2 * i + 1] = static_cast<char>(unit >> 8);
    }
}

}  // namespace

bool FitsRecordField(const QString& text, int units)
{
    // size() counts UTF-16 units, so a 40-unit field takes at most 39 units and keeps a unit for
    // the NUL.
    return text.size() <= units - 1 && !text.contains(QChar(0));
}

QString ReadRecordText(const QByteArray& record, int offset, int units)
{
    QString text;
    for (int i = 0; i < units; ++i) {
        const qsizetype at = offset + 2 * qsizetype(i);
        // Stops when the unit's second byte lies past the record. For a 5-byte record read from
        // offset 0, units start at bytes 0 and 2, and the odd last byte is ignored.
        if (at + 1 >= record.size())
            break;
        const char16_t unit = char16_t(uint8_t(record[at]) | (uint8_t(record[at + 1]) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    // A field with no NUL yields all of its units, one more than an encoder accepts.
    return text;
}

bool EncodeStartRecord(const StoreStartRecord& record, QByteArray* out)
{
    if (!FitsRecordField(record.outputFolder, kStartPathUnits) || !FitsRecordField(record.storeName, kStartPathUnits) ||
        !FitsRecordField(record.text3, kStartExtraUnits) || !FitsRecordField(record.text4, kStartExtraUnits))
        return false;
    // Layout: 260 units (520 bytes) each for outputFolder at 0 and storeName at 520, then 500
    // units (1000 bytes) each for text3 at 1040 and text4 at 2040, with the flag at 3040. Byte
    // 3041 stays zero, for 3042 bytes in all.
    QByteArray bytes(kStartRecordBytes, '\0');
    PutText(bytes, 0, record.outputFolder);
    PutText(bytes, 520, record.storeName);
    PutText(bytes, 1040, record.text3);
    PutText(bytes, 2040, record.text4);
    bytes[3040] = static_cast<char>(record.flag);
    *out = bytes;
    return true;
}

bool EncodeFolderRecord(const StoreFolderRecord& record, QByteArray* out)
{
    if (!FitsRecordField(record.folderPath, kFolderPathUnits))
        return false;
    QByteArray bytes(kFolderRecordBytes, '\0');
    PutText(bytes, 0, record.folderPath);
    // The 5000-unit path fills bytes 0–9999, and kind takes the last four bytes. A negative kind
    // is sent as its two's-complement bits.
    PutU32(bytes, 10000, static_cast<uint32_t>(record.kind));
    *out = bytes;
    return true;
}

bool EncodeItemRecord(const StoreItemRecord& record, QByteArray* out)
{
    if (!FitsRecordField(record.emlFolder, kItemPathUnits) || !FitsRecordField(record.msgPath, kItemPathUnits) ||
        !FitsRecordField(record.itemId, kItemIdUnits))
        return false;
    QByteArray bytes(kItemRecordBytes, '\0');
    PutText(bytes, 0, record.emlFolder);
    // emlFolder and msgPath take 300 units (600 bytes) each. The 40-unit id takes bytes 1200–1279.
    PutText(bytes, 600, record.msgPath);
    PutText(bytes, 1200, record.itemId);
    *out = bytes;
    return true;
}

bool EncodeStringPairRecord(const StoreStringPairRecord& record, QByteArray* out)
{
    if (!FitsRecordField(record.first, kStringPairUnits) || !FitsRecordField(record.second, kStringPairUnits))
        return false;
    QByteArray bytes(kStringPairRecordBytes, '\0');
    PutText(bytes, 0, record.first);
    // Each text of the pair takes 300 units (600 bytes).
    PutText(bytes, 600, record.second);
    *out = bytes;
    return true;
}

QByteArray EncodeSizeRecord(int64_t size)
{
    QByteArray bytes(kSizeRecordBytes, '\0');
    // The low half comes first, then the high half. For example, 5 GiB (0x140000000) is sent as
    // 0x40000000 followed by 1. A negative size is sent as its two's-complement bits and decodes
    // back to the same value.
    PutU32(bytes, 0, static_cast<uint32_t>(static_cast<uint64_t>(size) & 0xFFFFFFFFu));
    PutU32(bytes, 4, static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32));
    return bytes;
}

std::optional<StoreStartRecord> DecodeStartRecord(const QByteArray& bytes)
{
    if (bytes.size() != kStartRecordBytes)
        return std::nullopt;
    StoreStartRecord record;
    record.outputFolder = ReadRecordText(bytes, 0, kStartPathUnits);
    record.storeName = ReadRecordText(bytes, 520, kStartPathUnits);
    record.text3 = ReadRecordText(bytes, 1040, kStartExtraUnits);
    record.text4 = ReadRecordText(bytes, 2040, kStartExtraUnits);
    record.flag = static_cast<uint8_t>(bytes[3040]);
    return record;
}

std::optional<StoreFolderRecord> DecodeFolderRecord(const QByteArray& bytes)
{
    if (bytes.size() != kFolderRecordBytes)
        return std::nullopt;
    StoreFolderRecord record;
    record.folderPath = ReadRecordText(bytes, 0, kFolderPathUnits);
    record.kind = static_cast<int32_t>(GetU32(bytes, 10000));
    return record;
}

std::optional<StoreItemRecord> DecodeItemRecord(const QByteArray& bytes)
{
    if (bytes.size() != kItemRecordBytes)
        return std::nullopt;
    return StoreItemRecord{ReadRecordText(bytes, 0, kItemPathUnits), ReadRecordText(bytes, 600, kItemPathUnits),
                           ReadRecordText(bytes, 1200, kItemIdUnits)};
}

QString DescriptionIdLine(const QString& itemId)
{
    // For example, "abc" gives "<ITEMID>abc</ITEMID>" followed by CR LF.
    return QLatin1String(kDescriptionIdOpen) + itemId + QLatin1String(kDescriptionIdClose) + QLatin1String("\r\n");
}

std::optional<StoreStringPairRecord> DecodeStringPairRecord(const QByteArray& bytes)
{
    if (bytes.size() != kStringPairRecordBytes)
        return std::nullopt;
    return StoreStringPairRecord{ReadRecordText(bytes, 0, kStringPairUnits),
                                 ReadRecordText(bytes, 600, kStringPairUnits)};
}

std::optional<int64_t> DecodeSizeRecord(const QByteArray& bytes)
{
    if (bytes.size() != kSizeRecordBytes)
        return std::nullopt;
    const uint64_t value = uint64_t(GetU32(bytes, 0)) | (uint64_t(GetU32(bytes, 4)) << 32);
    return static_cast<int64_t>(value);
}

QByteArray EncodeSystemErrorRecord(int32_t error)
{
    QByteArray bytes(kSystemErrorRecordBytes, '\0');
    PutU32(bytes, 0, static_cast<uint32_t>(error));
    return bytes;
}

std::optional<int32_t> DecodeSystemErrorRecord(const QByteArray& bytes)
{
    if (bytes.size() != kSystemErrorRecordBytes)
        return std::nullopt;
    return static_cast<int32_t>(GetU32(bytes, 0));
}

// ---- Frames ----

QByteArray EncodeFrame(const Frame& frame)
{
    QByteArray bytes(kFrameHeaderBytes, '\0');
    // The header is type, code and payload length, each four little-endian bytes, followed
    // directly by the payload.
    PutU32(bytes, 0, static_cast<uint32_t>(frame.type));
    PutU32(bytes, 4, frame.code);
    PutU32(bytes, 8, static_cast<uint32_t>(frame.payload.size()));
    bytes.append(frame.payload);
    return bytes;
}

QByteArray Utf16LeBytes(const QString& text)
{
    // Exactly two bytes per unit and no terminator; WaitForHello compares these bytes with the
    // HELLO payload.
    QByteArray bytes(text.size() * 2, '\0');
    PutText(bytes, 0, text);
    return bytes;
}

int32_t ReplyResult(const Frame& frame)
{
    return frame.payload.size() == 4 ? static_cast<int32_t>(GetU32(frame.payload, 0)) : 0;
}

Frame ReplyFrame(uint32_t code, int32_t result)
{
    QByteArray payload(4, '\0');
    PutU32(payload, 0, static_cast<uint32_t>(result));
    return Frame{FrameType::Reply, code, payload};
}

bool WriteFrame(int fd, const Frame& frame)
{
    const QByteArray bytes = EncodeFrame(frame);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. The loop
        // resends whatever part a partial send left over.
        const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send of 0 bytes counts as a failure, so the loop cannot spin without making progress.
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Once a frame has begun, the rest of it must follow within this time, so a
// frame is never left half read by a caller's timeout.
constexpr int kFrameCompletionMs = 10000;

// Waits until the descriptor is readable: 1, 0 on timeout, -1 on error.
int WaitReadable(int fd, int timeoutMs)
{
    // A negative timeout makes poll wait for ever. Otherwise the time left is recomputed after
    // each interrupted poll, so interrupts do not stretch the wait; a timeout of 0 checks once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
    }
}

// Fills the buffer. Closed only when the peer closed before the first byte;
// a close or a stall in the middle is Broken.
FrameReadResult ReadExactly(int fd, char* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        // Every wait for more bytes gets the full completion time anew, so a peer that stalls
        // mid-frame for longer than that gives Broken.
        const int ready = WaitReadable(fd, kFrameCompletionMs);
        if (ready <= 0)
            return FrameReadResult::Broken;
        const ssize_t got = ::recv(fd, buffer + done, count - done, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return FrameReadResult::Broken;
        // Closed only when the peer's end comes before any byte of this buffer; ReadFrame turns it
        // into Broken for the payload.
        if (got == 0)
            return done == 0 ? FrameReadResult::Closed : FrameReadResult::Broken;
        done += static_cast<size_t>(got);
    }
    return FrameReadResult::Ok;
}

}  // namespace

FrameReadResult ReadFrame(int fd, int timeoutMs, Frame* frame)
{
    // Only the start of a frame is waited for with the caller's timeout.
    const int ready = WaitReadable(fd, timeoutMs);
    if (ready < 0)
        return FrameReadResult::Broken;
    if (ready == 0)
        return FrameReadResult::Timeout;
    QByteArray header(kFrameHeaderBytes, '\0');
    // A Closed result here means the peer closed without starting another frame.
    FrameReadResult result = ReadExactly(fd, header.data(), size_t(kFrameHeaderBytes));
    if (result != FrameReadResult::Ok)
        return result;
    const uint32_t type = GetU32(header, 0);
    const uint32_t length = GetU32(header, 8);
    // Types outside Request..Hello, or lengths over 64 KiB, are rejected before allocating the
    // payload. The code field is not checked.
    if (type < uint32_t(FrameType::Request) || type > uint32_t(FrameType::Hello) || length > kMaxFramePayload)
        return FrameReadResult::Broken;
    QByteArray payload(static_cast<qsizetype>(length), '\0');
    if (length > 0) {
        result = ReadExactly(fd, payload.data(), length);
        if (result != FrameReadResult::Ok)
            return FrameReadResult::Broken;
    }
    // The caller's frame is written only on success and is left as it was on every failure.
    frame->type = static_cast<FrameType>(type);
    frame->code = GetU32(header, 4);
    frame->payload = payload;
    return FrameReadResult::Ok;
}
