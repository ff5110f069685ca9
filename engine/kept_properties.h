#pragma once
// What a saved item keeps of its source beyond its MIME document: the item's
// own submit, creation and modification times and its search key, the
// recurrence of an appointment (its pattern and the named properties that
// mark it recurring), and for each attachment whether it is hidden and which
// exception of a series it stands for, with the same for an attached
// message. The engine gathers them when it opens an item for saving; the
// store writer sets them on the message it builds from the document, so PST
// and MSG output carry them as the source did.
//
// The record travels as bytes (little-endian):
//   object     := u16 count, count x property, u16 count, count x attachment
//   property   := u16 id, u16 type, u32 LID (0: id is a tag), [16-byte set
//                 when LID != 0], u32 size, size bytes as the file stores them
//   attachment := u16 name length, UTF-16 name, u8 flags (1: attached
//                 message follows), object of the attachment's properties
//                 (no attachments of its own), [object of the message]
#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <vector>

class CPropList;
struct CNamedPropMap;

struct KeptProperty {
    uint16_t id = 0;  // the tag's id; 0 for a named property
    uint16_t type = 0;
    QUuid set;         // named: property set and LID
    uint32_t lid = 0;  // 0: not named
    QByteArray value;  // as the file stores it; strings without their terminator

    bool Named() const { return lid != 0; }
};

struct KeptAttachment;

struct KeptObject {
    std::vector<KeptProperty> props;
    std::vector<KeptAttachment> attachments;

    bool Empty() const { return props.empty() && attachments.empty(); }
};

struct KeptAttachment {
    QString name;  // the attachment's name in the document
    std::vector<KeptProperty> props;
    std::shared_ptr<KeptObject> message;  // the attached message's own record
};

namespace kept {

// Property sets of the named properties kept.
QUuid PsetidAppointment();  // {00062002-0000-0000-C000-000000000046}
QUuid PsetidMeeting();      // {6ED8DA90-450B-101B-98DA-00AA003F1305}

// Bounds on what one record may hold; a value beyond them is not kept.
inline constexpr int kMaxDepth = 8;
inline constexpr qsizetype kMaxValueBytes = qsizetype(1) << 20;
inline constexpr qsizetype kMaxRecordBytes = qsizetype(8) << 20;

// The kept properties of a message: its times, search key and transport
// headers (and its class and delivery time when it is an attached message),
// and the recurrence and exception
// properties the file's name map gives ids to.
std::vector<KeptProperty> MessageProperties(const CPropList& props, const CNamedPropMap& appointment, bool attached);
// The kept properties of an attachment object: hidden, exception flags,
// times and link id, contact photo. Whether the body shows a picture is the
// document's to say, not the source's.
std::vector<KeptProperty> AttachmentProperties(const CPropList& props);

// The size of a value of a fixed-size type the record carries (a short, a
// long, a boolean, a time); 0 for the others, whose size is their own.
int FixedSize(uint16_t type);

QByteArray Encode(const KeptObject& object);
// False when the bytes are no whole record (cut, too deep, sizes that do not
// fit); the object is then left empty.
bool Decode(const QByteArray& bytes, KeptObject* object);

}  // namespace kept
