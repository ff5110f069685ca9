#pragma once
// Recipients of a message: the recipient table decoded, and a byte scan of it
// for tables too damaged to decode.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "item_support.h"

// "name<address>" for each recipient of the type (one entry per address),
// joined by ';'. A recipient without an address is its name alone.
QString RecipientText(const std::vector<CRecipient>& recipients, uint32_t type);
// The same with each recipient's mail address in place of its stored one.
QString RecipientMailText(const std::vector<CRecipient>& recipients, uint32_t type);

// Whether the text is an SMTP address ("local@domain"), not an X.500 one.
bool IsSmtpAddress(const QString& address);
// Whether the text is an X.500 (Exchange) address: "/o=..." and so on.
bool IsX500Address(const QString& address);
// The address an entry id names: the address of a one-off entry id, or the
// X.500 address of an Exchange address-book entry id ([MS-OXCDATA]); "" for
// any other or a damaged one. 8-bit texts are decoded in codePage.
QString EntryIdAddress(const QByteArray& entryId, unsigned codePage);
// The best of the addresses given, in order: the first SMTP address, else
// the first X.500 address; "" when there is neither.
QString BestMailAddress(const QStringList& candidates);

// Looks through raw recipient-table bytes for address-type markers: 8-bit
// "SMTP" and "EX" between zero bytes (the name after the nearest 01 10 pair
// before the marker), and UTF-16 "SMTP" or "EX" followed by the address.
// Addresses are lower-cased and each taken once; entries "name<address>"
// joined by ';'.
QString ScanRecipientBytes(const QByteArray& bytes, unsigned codePage);
