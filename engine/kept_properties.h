#pragma once
// What a saved item keeps of its source beyond its MIME document: every
// property of the message as the file stores it (named ones with their names),
// every recipient row, and every property of each attachment and of each
// attached message (an exception of a series is one), but for the values a
// store makes for itself (entry and record keys, sizes, table row ids) and the
// attachments' data, which the document carries. The engine gathers them when
// it opens an item for saving; the store writer takes them over what it
// builds from the document, so PST and MSG output carry the source's own
// values.
//
// The record travels as bytes (little-endian):
//   object     := u16 count, count x property, u16 count, count x recipient,
//                 u16 count, count x attachment
//   recipient  := u16 count, count x property
//   property   := u16 id, u16 type, u8 form, [name], u32 size, size bytes
//                 form: low bits 0 a tag, 1 named by number, 2 named by
//                 string; bit 0x80 the bytes are the name of a file in the
//                 item's working folder that holds the value
//                 name: 16-byte set, then a u32 LID or a u16 length and
//                 UTF-16 string
//                 values as the file stores them, strings without their
//                 terminator, multi-valued ones in the file's own form
//   attachment := u16 name length, UTF-16 name, u8 flags (1: attached
//                 message follows), u16 count, count x property, [object of
//                 the message]
#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <vector>

class CPropList;

struct KeptProperty {
    enum class Kind : uint8_t { Tag, Numbered, Stringed };
    uint16_t id = 0;  // the tag's id; 0 for a named property
    uint16_t type = 0;
    Kind kind = Kind::Tag;
    QUuid set;         // named: property set and LID or string name
    uint32_t lid = 0;  // numbered
    QString name;      // stringed
    QByteArray value;  // as the file stores it; strings without their terminator
    // The name of the file in the item's working folder that holds the value
    // (value is then empty); "" when the value is here.
    QString file;

    bool Named() const { return kind != Kind::Tag; }
};

// A property name of the file's name-to-id map.
struct KeptName {
    bool known = false;
    QUuid set;
    bool isString = false;
    uint32_t lid = 0;
    QString name;
};
// The file's named properties by id (0x8000 + index), as its name-to-id map
// gives them; ids the map does not name are unknown.
using KeptNames = std::vector<KeptName>;

struct KeptAttachment;

struct KeptObject {
    std::vector<KeptProperty> props;
    std::vector<std::vector<KeptProperty>> recipients;  // the recipient table's rows
    std::vector<KeptAttachment> attachments;

    bool Empty() const { return props.empty() && recipients.empty() && attachments.empty(); }
};

struct KeptAttachment {
    QString name;  // the attachment's name in the document
    std::vector<KeptProperty> props;
    std::shared_ptr<KeptObject> message;  // the attached message's own record
};

namespace kept {

// Bounds on what one record may hold. A value larger than kMaxInlineBytes
// goes to a file of its own; values in files, the largest first, make room
// when the record would grow past kMaxRecordBytes. A value larger than
// kMaxFileBytes, or whose file cannot be written, is left out alone.
inline constexpr int kMaxDepth = 8;
inline constexpr qsizetype kMaxInlineBytes = qsizetype(8) << 10;
inline constexpr qsizetype kMaxFileBytes = qsizetype(256) << 20;
inline constexpr qsizetype kMaxRecordBytes = qsizetype(8) << 20;

// The names of the file's name-to-id map from its GUID, entry and string
// streams; entries that point outside the streams stay unknown.
KeptNames ReadNames(const QByteArray& guids, const QByteArray& entries, const QByteArray& strings);

// Every property of a message, a recipient row or an attachment as the file
// stores it, but for those a store makes for itself and an attachment's data;
// named properties the map does not name are left out.
// A message's own entry id and record key are the store's; a recipient's are
// its address book entry's.
enum class Object { Message, Recipient, Attachment };
std::vector<KeptProperty> ObjectProperties(const CPropList& props, const KeptNames& names, Object object);

// Moves values too large for the record into new files of the folder (made
// with names of their own) until the record fits its bound; a value that
// cannot be written is left out. What is left always fits.
void FitRecord(KeptObject* object, const QString& folder);

// Whether the record carries properties of the type: the single and
// multi-valued types a PST stores for a message (not objects, which are the
// attachments and attached messages themselves, nor restrictions and rule
// actions).
bool KeptType(uint16_t type);

// The size of a value of a fixed-size type (a short, a long, a float, a
// double, a boolean, a time, a class id...); 0 for the others, whose size is
// their own.
int FixedSize(uint16_t type);

QByteArray Encode(const KeptObject& object);
// False when the bytes are no whole record (cut, too deep, sizes that do not
// fit); the object is then left empty.
bool Decode(const QByteArray& bytes, KeptObject* object);

}  // namespace kept
