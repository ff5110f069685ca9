/*
 * Implements the property bag the message model is built from, plus the value constructors and
 * byte helpers the builders use. Every setter funnels into Put, which replaces an entry with the
 * same id (unnamed) or the same name (named) in place. A property therefore keeps the position
 * where it was first set. Lookups and removal are linear scans that treat named and unnamed
 * properties as separate spaces. The remaining helpers encode recipient identities, split stored
 * multi-valued data and convert Unix times.
 */
#include "item_model.h"

#include <span>

#include "format/multi_value.h"

namespace mapi {

namespace {
QUuid OutlookSet(uint16_t low)
{
    // Only the first field varies; the rest is shared by the four sets listed in the header.
    return QUuid(0x00060000u | low, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
}

void AppendUtf16Z(QByteArray& bytes, const QString& text)
{
    for (QChar c : text) {
        // Low byte first, giving UTF-16LE.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    // Two zero bytes end each string.
    bytes.append(2, '\0');
}
}  // namespace

QUuid PsetidAddress()
{
    return OutlookSet(0x2004);
}
QUuid PsetidTask()
{
    return OutlookSet(0x2003);
}
QUuid PsetidAppointment()
{
    return OutlookSet(0x2002);
}
QUuid PsetidLog()
{
    return OutlookSet(0x200A);
}
QUuid PsMapi()
{
    return QUuid(0x00020328, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}
QUuid PsPublicStrings()
{
    return QUuid(0x00020329, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}

void PropertyBag::Put(Property property)
{
    for (Property& existing : m_properties) {
        // A named property never matches an unnamed one carrying the same id, and the reverse
        // holds too.
        const bool same = property.Named() ? existing.Named() && *existing.name == *property.name
                                           : !existing.Named() && existing.id == property.id;
        if (same) {
            existing = std::move(property);
            return;
        }
    }
    m_properties.push_back(std::move(property));
}

void PropertyBag::Remove(uint16_t id)
{
    // Named properties stay even when their id field matches.
    std::erase_if(m_properties, [id](const Property& p) { return !p.Named() && p.id == id; });
}

void PropertyBag::SetInt(uint16_t id, uint16_t type, int64_t value)
{
    Property property = IntValue(type, value);
    property.id = id;
    Put(std::move(property));
}

void PropertyBag::SetText(uint16_t id, const QString& text)
{
    Property property = TextValue(text);
    property.id = id;
    Put(std::move(property));
}

void PropertyBag::SetBytes(uint16_t id, const QByteArray& bytes)
{
    Property property;
    property.id = id;
    property.type = PT_BINARY;
    property.bytes = bytes;
    Put(std::move(property));
}

void PropertyBag::SetNamed(const PropertyName& name, Property value)
{
    // The id is cleared because named properties are matched by name alone.
    value.id = 0;
    value.name = name;
    Put(std::move(value));
}

const Property* PropertyBag::Find(uint16_t id) const
{
    for (const Property& property : m_properties)
        if (!property.Named() && property.id == id)
            return &property;
    return nullptr;
}

const Property* PropertyBag::FindNamed(const PropertyName& name) const
{
    for (const Property& property : m_properties)
        if (property.Named() && *property.name == name)
            return &property;
    return nullptr;
}

bool StoredForm(uint16_t type)
{
    switch (type) {
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
        return true;
    default:
        // Multi-valued binary is excluded because it lives in values, not bytes.
        return (type & MV_FLAG) && type != PT_MV_BINARY;
    }
}

bool SplitMultiValue(uint16_t type, const QByteArray& stored, std::vector<QByteArray>* values)
{
    values->clear();
    const uint16_t single = type & ~MV_FLAG;
    int fixed = 0;
    switch (single) {
    case PT_SHORT:
        fixed = 2;
        break;
    case PT_LONG:
    case PT_FLOAT:
        fixed = 4;
        break;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_LONGLONG:
    case PT_SYSTIME:
        fixed = 8;
        break;
    case PT_CLSID:
        fixed = 16;
        break;
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
        break;
    default:
        return false;
    }
    // PT_MV_LONG with 12 bytes yields three 4-byte values; 10 bytes fails.
    if (fixed) {
        if (stored.size() % fixed)
            return false;
        for (qsizetype at = 0; at < stored.size(); at += fixed)
            values->push_back(stored.mid(at, fixed));
        return true;
    }
    // An empty variable-size store is an empty list, not an error.
    if (stored.isEmpty())
        return true;
    std::vector<std::span<const uint8_t>> split;
    if (!SplitOffsetValues({reinterpret_cast<const uint8_t*>(stored.constData()), size_t(stored.size())}, &split))
        return false;
    for (const std::span<const uint8_t> one : split)
        values->emplace_back(reinterpret_cast<const char*>(one.data()), qsizetype(one.size()));
    return true;
}

Property IntValue(uint16_t type, int64_t value)
{
    Property property;
    property.type = type;
    property.integer = value;
    return property;
}

Property TextValue(const QString& text)
{
    Property property;
    property.type = PT_UNICODE;
    property.text = text;
    return property;
}

Property BinaryValues(const std::vector<QByteArray>& values)
{
    Property property;
    property.type = PT_MV_BINARY;
    property.values = values;
    return property;
}

QByteArray OneOffEntryId(const QString& displayName, const QString& addressType, const QString& address)
{
    // Flags, the one-off provider's UID {812B1FA4-BEA3-1019-9D6E-00DD010F5402},
    // version 0, then MAPI_ONE_OFF_UNICODE | MAPI_ONE_OFF_NO_RICH_INFO.
    static const char kHeader[] = "\0\0\0\0"
                                  "\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02"
                                  "\0\0"
                                  "\x01\x90";
    // 24 fixed bytes, then the three strings, each NUL-terminated UTF-16LE.
    QByteArray id(kHeader, 24);
    AppendUtf16Z(id, displayName);
    AppendUtf16Z(id, addressType);
    AppendUtf16Z(id, address);
    return id;
}

QByteArray SearchKey(const QString& addressType, const QString& address)
{
    // "smtp" and "a@b" give "SMTP:A@B" followed by one zero byte.
    return (addressType + u':' + address).toUpper().toUtf8() + QByteArray(1, '\0');
}

int64_t FileTimeFromUnix(int64_t seconds)
{
    // Shifts the Unix epoch to the FILETIME epoch in seconds, then scales to 100 ns units; second
    // 0 gives 116444736000000000.
    return (seconds + 11644473600LL) * 10000000LL;
}

}  // namespace mapi
