#pragma once
// The records that the program and the store writer (the companion program)
// exchange, byte for byte, and the frames that carry them over the private
// connection between the two processes.
//
// A record is little-endian; a text field is a fixed array of UTF-16LE units
// holding the text and a terminating NUL, so it holds at most N-1 units.
// Units after the NUL are ignored by the receiver; senders zero-fill.
//
// A frame is a 12-byte header (u32 type, u32 code, u32 payload length, all
// little-endian) followed by the payload:
//   REQUEST  program -> writer: code = record code, payload = the record
//   REPLY    writer -> program: code = the request's code, payload = INT32
//            result (nonzero = taken)
//   NOTIFY   writer -> program, never answered: code 3, 4 or 5, payload = record
//   CLOSE    program -> writer: finish and exit; answered by REPLY kCloseReplyCode
//   HELLO    writer -> program, the first frame: payload = the title (UTF-16LE)
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Record codes.
inline constexpr uint32_t CDS_STORE_SIZE = 3;
inline constexpr uint32_t CDS_STRING_PAIR = 4;
// From the writer, just before the string pair of a failure that a system
// call caused: INT32, that call's errno (ENOSPC, EROFS, ...).
inline constexpr uint32_t CDS_SYSTEM_ERROR = 5;
inline constexpr uint32_t CDS_START_STORE = 0x464;
inline constexpr uint32_t CDS_OPEN_FOLDER = 0x465;
inline constexpr uint32_t CDS_ADD_ITEM = 0x466;
// The code of the reply that answers CLOSE.
inline constexpr uint32_t kCloseReplyCode = 0x0010;

// Byte counts of the records.
inline constexpr int kStartRecordBytes = 3042;
inline constexpr int kFolderRecordBytes = 10004;
inline constexpr int kItemRecordBytes = 1280;
inline constexpr int kSizeRecordBytes = 8;
inline constexpr int kSystemErrorRecordBytes = 4;
inline constexpr int kStringPairRecordBytes = 1200;

// Units of each text field, the terminating NUL included.
inline constexpr int kStartPathUnits = 260;
inline constexpr int kStartExtraUnits = 500;
inline constexpr int kFolderPathUnits = 5000;
inline constexpr int kItemPathUnits = 300;
inline constexpr int kItemIdUnits = 40;
inline constexpr int kStringPairUnits = 300;

// Kinds of output folder, sent with each folder.
enum FolderKind : int32_t {
    FOLDER_KIND_NOTE = 1,
    FOLDER_KIND_TASK = 2,
    FOLDER_KIND_CONTACT = 3,
    FOLDER_KIND_APPOINTMENT = 4,
    FOLDER_KIND_STICKY = 5,
    FOLDER_KIND_JOURNAL = 6,
};

struct StoreStartRecord {
    QString outputFolder;
    QString storeName;
    QString text3;     // reserved, sent empty
    QString text4;     // reserved, sent empty
    uint8_t flag = 0;  // reserved, sent 0
};

struct StoreFolderRecord {
    QString folderPath;
    int32_t kind = FOLDER_KIND_NOTE;
};

// The item record: the two paths at offsets 0 and 600, then at 1200 the id
// of the item's description. The description file lies beside "EmlFile.Eml"
// in emlFolder and ends with the line DescriptionIdLine(itemId): the writer
// takes an item only with the description that was written for it.
struct StoreItemRecord {
    QString emlFolder;  // the folder holding "EmlFile.Eml" and the description, with its trailing '/'
    QString msgPath;    // "" = add to the open store
    QString itemId;     // fresh for every item sent
};

// The last line of an item description: "<ITEMID>" id "</ITEMID>" CR LF.
inline constexpr char kDescriptionIdOpen[] = "<ITEMID>";
inline constexpr char kDescriptionIdClose[] = "</ITEMID>";
QString DescriptionIdLine(const QString& itemId);

struct StoreStringPairRecord {
    QString first;
    QString second;
};

// The second texts of the writer's string pairs. A failure is "FAILED: "
// and the reason, with the item or store file as the first text.
namespace StorePairText {
inline constexpr char kFailedPrefix[] = "FAILED: ";
// The store file named first has been finished.
inline constexpr char kFinished[] = "OK";
// The store file named first has been made; the items of the store go there.
inline constexpr char kStarted[] = "STARTED";
// The MSG file of the item has been written under the name first holds
// (another than the one asked for when that was taken).
inline constexpr char kWritten[] = "WRITTEN";
}  // namespace StorePairText

// True when the text fits a field of that many units: at most units-1 UTF-16
// units and no NUL inside (a receiver would stop there and read another text).
bool FitsRecordField(const QString& text, int units);

// Encoders. False, with out untouched, when a text does not fit its field.
bool EncodeStartRecord(const StoreStartRecord& record, QByteArray* out);
bool EncodeFolderRecord(const StoreFolderRecord& record, QByteArray* out);
bool EncodeItemRecord(const StoreItemRecord& record, QByteArray* out);
bool EncodeStringPairRecord(const StoreStringPairRecord& record, QByteArray* out);
QByteArray EncodeSizeRecord(int64_t size);
QByteArray EncodeSystemErrorRecord(int32_t error);

// Decoders: nothing when the byte count is not the record's own.
std::optional<StoreStartRecord> DecodeStartRecord(const QByteArray& bytes);
std::optional<StoreFolderRecord> DecodeFolderRecord(const QByteArray& bytes);
std::optional<StoreItemRecord> DecodeItemRecord(const QByteArray& bytes);
std::optional<StoreStringPairRecord> DecodeStringPairRecord(const QByteArray& bytes);
std::optional<int64_t> DecodeSizeRecord(const QByteArray& bytes);
std::optional<int32_t> DecodeSystemErrorRecord(const QByteArray& bytes);

// The text of a field: the units up to the first NUL, never past the field
// (nor past the record, for a record shorter than it should be).
QString ReadRecordText(const QByteArray& record, int offset, int units);

// ---- Frames ----

enum class FrameType : uint32_t { Request = 1, Reply = 2, Notify = 3, Close = 4, Hello = 5 };

struct Frame {
    FrameType type = FrameType::Request;
    uint32_t code = 0;
    QByteArray payload;
};

inline constexpr int kFrameHeaderBytes = 12;
// Far above the largest record (10004 bytes); a longer length is a broken or
// hostile peer.
inline constexpr uint32_t kMaxFramePayload = 64 * 1024;

// The environment variable that names the writer's end of the connection.
inline constexpr char kWriterFdEnvironment[] = "PSTR_WRITER_FD";

QByteArray EncodeFrame(const Frame& frame);
// UTF-16LE units of a text, no terminator: the HELLO payload.
QByteArray Utf16LeBytes(const QString& text);
// The INT32 result of a REPLY frame; 0 when the payload is not 4 bytes.
int32_t ReplyResult(const Frame& frame);
Frame ReplyFrame(uint32_t code, int32_t result);

// Writes the whole frame to a stream socket (no SIGPIPE on a closed peer).
bool WriteFrame(int fd, const Frame& frame);

enum class FrameReadResult { Ok, Timeout, Closed, Broken };
// Reads one frame. timeoutMs < 0 waits for ever for the frame to begin;
// otherwise Timeout means no byte of a frame arrived within it, and the
// connection is still in step. Once a frame has begun, the rest must follow
// within ten seconds. Closed: the peer closed the connection before a frame
// began. Broken: a read error, a frame cut short or stalled, an unknown type
// or a payload over kMaxFramePayload; the connection is then given up.
FrameReadResult ReadFrame(int fd, int timeoutMs, Frame* frame);
