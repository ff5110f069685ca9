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

#include "format/mapi_tags.h"
#include "format/prop_types.h"

namespace mapi {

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
    int64_t integer = 0;  // PT_SHORT, PT_LONG, PT_BOOLEAN, PT_LONGLONG, PT_SYSTIME (FILETIME)
    QString text;         // PT_UNICODE
    // PT_BINARY, PT_CLSID (16 bytes), PT_STRING8; for the types of
    // StoredForm, the value as a PST stores it.
    QByteArray bytes;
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
    // A property as given: its id, or its name, decides what it replaces.
    void Set(Property property) { Put(std::move(property)); }
    void Remove(uint16_t id);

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
    PropertyBag props;                  // PR_ATTACH_DATA holds the content of a file attachment
    std::shared_ptr<Message> embedded;  // PR_ATTACH_METHOD ATTACH_EMBEDDED_MSG
};

struct Message {
    PropertyBag props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
};

// The types the model holds in Property::bytes as a PST stores them: the
// floating-point, currency, application time and error values (little-endian,
// 4 or 8 bytes) and the multi-valued types but PT_MV_BINARY (fixed-size
// values one after another; strings and binaries as a count, each value's
// offset from the start, then the values).
bool StoredForm(uint16_t type);
// The values of a multi-valued property in its stored form; false when the
// bytes are not one.
bool SplitMultiValue(uint16_t type, const QByteArray& stored, std::vector<QByteArray>* values);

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

// Values of properties the writer sets (the property ids: format/mapi_tags.h).
namespace tags {
inline constexpr int32_t MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3;
inline constexpr int32_t ATTACH_BY_VALUE = 1, ATTACH_EMBEDDED_MSG = 5;
inline constexpr int32_t ATT_MHTML_REF = 0x4;  // PR_ATTACH_FLAGS: shown by the HTML body
inline constexpr int32_t MSGFLAG_READ = 0x1, MSGFLAG_UNSENT = 0x8, MSGFLAG_HASATTACH = 0x10;
inline constexpr int32_t MAPI_MAILUSER = 6, MAPI_ATTACH = 7, DT_MAILUSER = 0;
inline constexpr int32_t STORE_UNICODE_OK = 0x00040000;
}  // namespace tags
