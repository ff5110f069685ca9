#pragma once
// The item model the store writer builds from a saved item and hands to its
// output formats (MSG files, PST stores): a message as MAPI properties, with
// its recipients, its attachments and its embedded messages. Named
// properties carry their property set and name; each output format gives
// them ids of its own.
#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace mapi {

enum PropType : uint16_t {
    PT_SHORT = 0x0002,
    PT_LONG = 0x0003,
    PT_BOOLEAN = 0x000B,
    PT_OBJECT = 0x000D,
    PT_LONGLONG = 0x0014,
    PT_STRING8 = 0x001E,
    PT_UNICODE = 0x001F,
    PT_SYSTIME = 0x0040,
    PT_CLSID = 0x0048,
    PT_BINARY = 0x0102,
    PT_MV_BINARY = 0x1102,
};

// Property sets of the named properties the writer sets.
QUuid PsetidAddress();      // {00062004-0000-0000-C000-000000000046}, contacts
QUuid PsetidTask();         // {00062003-...}
QUuid PsetidAppointment();  // {00062002-...}
QUuid PsetidLog();          // {0006200A-...}, journal entries
QUuid PsMapi();             // {00020328-...}
QUuid PsPublicStrings();    // {00020329-...}

struct PropertyName {
    QUuid set;
    uint32_t lid = 0;  // numeric name
    QString name;      // string name, when isString
    bool isString = false;
    bool operator==(const PropertyName& other) const
    {
        return set == other.set && isString == other.isString && (isString ? name == other.name : lid == other.lid);
    }
};

struct Property {
    uint16_t id = 0;  // the tag's id; unused for a named property
    std::optional<PropertyName> name;
    uint16_t type = PT_LONG;
    int64_t integer = 0;             // PT_SHORT, PT_LONG, PT_BOOLEAN, PT_LONGLONG, PT_SYSTIME (FILETIME)
    QString text;                    // PT_UNICODE
    QByteArray bytes;                // PT_BINARY, PT_CLSID (16 bytes), PT_STRING8
    std::vector<QByteArray> values;  // PT_MV_BINARY

    bool Named() const { return name.has_value(); }
};

// Properties in the order they were first set; setting a property again
// replaces its value (and type).
class PropertyBag {
public:
    void SetInt(uint16_t id, uint16_t type, int64_t value);
    void SetLong(uint16_t id, int32_t value) { SetInt(id, PT_LONG, value); }
    void SetBool(uint16_t id, bool value) { SetInt(id, PT_BOOLEAN, value ? 1 : 0); }
    void SetTime(uint16_t id, int64_t fileTime) { SetInt(id, PT_SYSTIME, fileTime); }
    void SetText(uint16_t id, const QString& text);
    void SetBytes(uint16_t id, const QByteArray& bytes);
    // A named property: value carries type and value; its id and name are set here.
    void SetNamed(const PropertyName& name, Property value);

    const Property* Find(uint16_t id) const;
    const Property* FindNamed(const PropertyName& name) const;
    const std::vector<Property>& Properties() const { return m_properties; }
    bool Empty() const { return m_properties.empty(); }

private:
    void Put(Property property);
    std::vector<Property> m_properties;
};

struct Message;

struct Recipient {
    PropertyBag props;
};

struct Attachment {
    PropertyBag props;                  // PR_ATTACH_DATA_BIN holds the content of a file attachment
    std::shared_ptr<Message> embedded;  // PR_ATTACH_METHOD ATTACH_EMBEDDED_MSG
};

struct Message {
    PropertyBag props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
};

// Value constructors for PropertyBag::SetNamed.
Property IntValue(uint16_t type, int64_t value);
Property TextValue(const QString& text);
Property BinaryValues(const std::vector<QByteArray>& values);

// A one-off entry id ([MS-OXCDATA] 2.2.5.1) in Unicode: the form of a
// recipient or member given only by name, address type and address.
QByteArray OneOffEntryId(const QString& displayName, const QString& addressType, const QString& address);
// "ADDRTYPE:ADDRESS" upper-case with a NUL, as a search key holds it.
QByteArray SearchKey(const QString& addressType, const QString& address);

// FILETIME (100 ns since 1601) of a Unix time in seconds.
int64_t FileTimeFromUnix(int64_t seconds);

}  // namespace mapi

// Property ids the writer sets.
namespace tags {
inline constexpr uint16_t PR_MESSAGE_CLASS = 0x001A;
inline constexpr uint16_t PR_SUBJECT = 0x0037;
inline constexpr uint16_t PR_CLIENT_SUBMIT_TIME = 0x0039;
inline constexpr uint16_t PR_SENT_REPRESENTING_SEARCH_KEY = 0x003B;
inline constexpr uint16_t PR_SUBJECT_PREFIX = 0x003D;
inline constexpr uint16_t PR_SENT_REPRESENTING_ENTRYID = 0x0041;
inline constexpr uint16_t PR_SENT_REPRESENTING_NAME = 0x0042;
inline constexpr uint16_t PR_SENT_REPRESENTING_ADDRTYPE = 0x0064;
inline constexpr uint16_t PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065;
inline constexpr uint16_t PR_CONVERSATION_TOPIC = 0x0070;
inline constexpr uint16_t PR_TRANSPORT_MESSAGE_HEADERS = 0x007D;
inline constexpr uint16_t PR_SENDER_ENTRYID = 0x0C19;
inline constexpr uint16_t PR_SENDER_NAME = 0x0C1A;
inline constexpr uint16_t PR_SENDER_SEARCH_KEY = 0x0C1D;
inline constexpr uint16_t PR_SENDER_ADDRTYPE = 0x0C1E;
inline constexpr uint16_t PR_SENDER_EMAIL_ADDRESS = 0x0C1F;
inline constexpr uint16_t PR_RECIPIENT_TYPE = 0x0C15;
inline constexpr uint16_t PR_DISPLAY_BCC = 0x0E02;
inline constexpr uint16_t PR_DISPLAY_CC = 0x0E03;
inline constexpr uint16_t PR_DISPLAY_TO = 0x0E04;
inline constexpr uint16_t PR_MESSAGE_DELIVERY_TIME = 0x0E06;
inline constexpr uint16_t PR_MESSAGE_FLAGS = 0x0E07;
inline constexpr uint16_t PR_NORMALIZED_SUBJECT = 0x0E1D;
inline constexpr uint16_t PR_RTF_IN_SYNC = 0x0E1F;
inline constexpr uint16_t PR_ATTACH_SIZE = 0x0E20;
inline constexpr uint16_t PR_ATTACH_NUM = 0x0E21;
inline constexpr uint16_t PR_OBJECT_TYPE = 0x0FFE;
inline constexpr uint16_t PR_ENTRYID = 0x0FFF;
inline constexpr uint16_t PR_BODY = 0x1000;
inline constexpr uint16_t PR_RTF_COMPRESSED = 0x1009;
inline constexpr uint16_t PR_HTML = 0x1013;
inline constexpr uint16_t PR_INTERNET_MESSAGE_ID = 0x1035;
inline constexpr uint16_t PR_INTERNET_REFERENCES = 0x1039;
inline constexpr uint16_t PR_IN_REPLY_TO_ID = 0x1042;
inline constexpr uint16_t PR_ROWID = 0x3000;
inline constexpr uint16_t PR_DISPLAY_NAME = 0x3001;
inline constexpr uint16_t PR_ADDRTYPE = 0x3002;
inline constexpr uint16_t PR_EMAIL_ADDRESS = 0x3003;
inline constexpr uint16_t PR_SEARCH_KEY = 0x300B;
inline constexpr uint16_t PR_STORE_SUPPORT_MASK = 0x340D;
inline constexpr uint16_t PR_ATTACH_DATA_BIN = 0x3701;  // also PR_ATTACH_DATA_OBJ (PT_OBJECT)
inline constexpr uint16_t PR_ATTACH_EXTENSION = 0x3703;
inline constexpr uint16_t PR_ATTACH_FILENAME = 0x3704;
inline constexpr uint16_t PR_ATTACH_METHOD = 0x3705;
inline constexpr uint16_t PR_ATTACH_LONG_FILENAME = 0x3707;
inline constexpr uint16_t PR_RENDERING_POSITION = 0x370B;
inline constexpr uint16_t PR_ATTACH_MIME_TAG = 0x370E;
inline constexpr uint16_t PR_ATTACH_CONTENT_ID = 0x3712;
inline constexpr uint16_t PR_DISPLAY_TYPE = 0x3900;
inline constexpr uint16_t PR_SMTP_ADDRESS = 0x39FE;
inline constexpr uint16_t PR_TRANSMITABLE_DISPLAY_NAME = 0x3A20;
inline constexpr uint16_t PR_INTERNET_CPID = 0x3FDE;
inline constexpr uint16_t PR_SENDER_SMTP_ADDRESS = 0x5D01;
inline constexpr uint16_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;

inline constexpr int32_t MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3;
inline constexpr int32_t ATTACH_BY_VALUE = 1, ATTACH_EMBEDDED_MSG = 5;
inline constexpr int32_t MSGFLAG_READ = 0x1, MSGFLAG_UNSENT = 0x8, MSGFLAG_HASATTACH = 0x10;
inline constexpr int32_t MAPI_MAILUSER = 6, MAPI_ATTACH = 7, DT_MAILUSER = 0;
inline constexpr int32_t STORE_UNICODE_OK = 0x00040000;
}  // namespace tags
