#pragma once
// Recipients of a message: the recipient table decoded, and a byte scan of it
// for tables too damaged to decode.
#include <QByteArray>
#include <QString>
#include <vector>

#include "item_support.h"

// "name<address>" for each recipient of the type (one entry per address),
// joined by ';'. A recipient without an address is its name alone.
QString RecipientText(const std::vector<CRecipient>& recipients, uint32_t type);

// Looks through raw recipient-table bytes for address-type markers: 8-bit
// "SMTP" and "EX" between zero bytes (the name after the nearest 01 10 pair
// before the marker), and UTF-16 "SMTP" or "EX" followed by the address.
// Addresses are lower-cased and each taken once; entries "name<address>"
// joined by ';'.
QString ScanRecipientBytes(const QByteArray& bytes, unsigned codePage);
