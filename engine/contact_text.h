#pragma once
// The member list of a distribution list: one-off entry ids ([MS-OXCDATA])
// in a multi-valued binary property.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "prop_list.h"

class ByteReader;

// The display name, address type and address of one one-off entry id (its
// 24-byte header, then the three strings, 8-bit ones decoded in codePage);
// false unless all three are there.
bool DecodeOneOffEntry(const ByteReader& entry, unsigned codePage, QString* name, QString* type, QString* address);

// Appends the members of a PT_MV_BINARY value whose display name, address
// type and address are all present; 8-bit entries are decoded in codePage.
// True when at least one member was appended.
bool DecodeOneOffMembers(const QByteArray& value, unsigned codePage, std::vector<QString>& names,
                         std::vector<QString>& types, std::vector<QString>& addresses);

// The same for a property of the list (read from its spill file when the
// value lives in a subnode); false when it is missing or of another type.
bool GetOneOffMembers(const CPropList& props, uint16_t id, std::vector<QString>& names, std::vector<QString>& types,
                      std::vector<QString>& addresses);
