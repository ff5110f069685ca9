// Recipients: the recipient table (subnode 0x692) read as a table context,
// and the byte scan kept for tables that cannot be decoded.
#include "recipients.h"

#include <QSet>
#include <algorithm>
#include <span>
#include <vector>

#include "contact_text.h"
#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "platform/codepage.h"
#include "pst_engine.h"
#include "table_context.h"

namespace {
// Far more recipients than any message carries; the table's bytes are capped
// alike.
constexpr size_t kMaxRecipients = 100000;
constexpr uint64_t kMaxTableBytes = 16u << 20;

QString Entry(const QString& name, const QString& address)
{
    return address.isEmpty() ? name : name + QLatin1Char('<') + address + QLatin1Char('>');
}

// 8-bit text from 'at' to its zero byte or the end of the data.
QString Text8(const QByteArray& bytes, qsizetype at, unsigned codePage)
{
    qsizetype end = at;
    while (end < bytes.size() && bytes[end] != 0)
        ++end;
    return DecodeCodePage(bytes.mid(at, end - at), codePage);
}

// An address in UTF-16: the printable ASCII units from 'at' on. The heap
// stores strings without terminators, so the next value may follow at once;
// blanks and control units end the address.
QString AddressText16(const QByteArray& bytes, qsizetype at)
{
    QString text;
    for (qsizetype i = at; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<uint8_t>(bytes[i]);
        if (bytes[i + 1] != 0 || lo <= 0x20 || lo >= 0x7F)
            break;
        text.append(QLatin1Char(static_cast<char>(lo)));
    }
    return text;
}

bool Matches(const QByteArray& bytes, qsizetype at, const char* pattern, qsizetype length)
{
    return at >= 0 && at + length <= bytes.size() && std::equal(pattern, pattern + length, bytes.constData() + at);
}
}  // namespace

namespace {
// Addresses already listed, compared without case. A message names a few
// recipients, looked for in a short list; a table of many is put in a set.
class SeenAddresses {
public:
    // False when the address was listed before.
    bool Insert(const QString& address)
    {
        const QString lower = address.toLower();
        if (m_set.isEmpty()) {
            if (std::find(m_few.begin(), m_few.end(), lower) != m_few.end())
                return false;
            if (m_few.size() < kFew) {
                m_few.push_back(lower);
                return true;
            }
            for (const QString& s : m_few)
                m_set.insert(s);
        }
        if (m_set.contains(lower))
            return false;
        m_set.insert(lower);
        return true;
    }

private:
    static constexpr size_t kFew = 16;
    std::vector<QString> m_few;
    QSet<QString> m_set;
};
}  // namespace

namespace {
QString RecipientList(const std::vector<CRecipient>& recipients, uint32_t type, QString CRecipient::*address);
}  // namespace

QString RecipientText(const std::vector<CRecipient>& recipients, uint32_t type)
{
    return RecipientList(recipients, type, &CRecipient::address);
}

QString RecipientMailText(const std::vector<CRecipient>& recipients, uint32_t type)
{
    return RecipientList(recipients, type, &CRecipient::mailAddress);
}

bool IsSmtpAddress(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at > 0 && at + 1 < address.size() && !address.startsWith(QLatin1Char('/')) &&
           !address.contains(QLatin1Char(' '));
}

bool IsX500Address(const QString& address)
{
    return address.startsWith(QLatin1String("/o="), Qt::CaseInsensitive);
}

QString EntryIdAddress(const QByteArray& entryId, unsigned codePage)
{
    // Flags (4 bytes), then the provider's UID (16).
    static constexpr uint8_t kExchangeProvider[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                                      0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};
    static constexpr uint8_t kOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                    0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    const ByteReader r(reinterpret_cast<const uint8_t*>(entryId.constData()), static_cast<size_t>(entryId.size()));
    const std::span<const uint8_t> provider = r.Bytes(4, 16);
    if (provider.empty())
        return QString();
    if (std::equal(provider.begin(), provider.end(), kOneOffProvider)) {
        QString name, type, address;
        return DecodeOneOffEntry(r, codePage, &name, &type, &address) ? address : QString();
    }
    if (!std::equal(provider.begin(), provider.end(), kExchangeProvider))
        return QString();
    // Then a version and a type (4 bytes each) and the X.500 address, ASCII
    // up to its NUL.
    constexpr qsizetype kAddressAt = 28;
    if (entryId.size() <= kAddressAt)
        return QString();
    const qsizetype end = entryId.indexOf('\0', kAddressAt);
    const QString address = QString::fromLatin1(entryId.mid(kAddressAt, (end < 0 ? entryId.size() : end) - kAddressAt));
    return IsX500Address(address) ? address : QString();
}

QString BestMailAddress(const QStringList& candidates)
{
    for (const QString& c : candidates) {
        if (IsSmtpAddress(c.trimmed()))
            return c.trimmed();
    }
    for (const QString& c : candidates) {
        if (IsX500Address(c.trimmed()))
            return c.trimmed();
    }
    return QString();
}

namespace {
QString RecipientList(const std::vector<CRecipient>& recipients, uint32_t type, QString CRecipient::*addressOf)
{
    QString text;
    SeenAddresses seen;
    const auto add = [&text](const QString& entry) {
        if (!text.isEmpty())
            text += QLatin1Char(';');
        text += entry;
    };
    for (const CRecipient& r : recipients) {
        if (r.type != type)
            continue;
        const QString& address = r.*addressOf;
        if (!address.isEmpty()) {
            if (seen.Insert(address))
                add(Entry(r.name, address));
        } else if (!r.name.isEmpty()) {
            add(r.name);
        }
    }
    return text;
}
}  // namespace

QString ScanRecipientBytes(const QByteArray& bytes, unsigned codePage)
{
    QStringList entries;
    QSet<QString> seen;
    const qsizetype n = bytes.size();
    // The nearest 01 10 pair before the position, kept up to date on the way
    // so the scan stays linear.
    qsizetype lastPair = -1;
    for (qsizetype p = 0; p < n; ++p) {
        if (p >= 2 && bytes[p - 1] == 0x01 && bytes[p] == 0x10)
            lastPair = p - 1;
        QString name, address;
        if (Matches(bytes, p, "\0SMTP\0", 6)) {
            address = Text8(bytes, p + 6, codePage);
        } else if (Matches(bytes, p, "\0EX\0", 4)) {
            address = Text8(bytes, p + 4, codePage);
        } else if (Matches(bytes, p, "S\0M\0T\0P\0", 8)) {
            address = AddressText16(bytes, p + 8);
        } else if (Matches(bytes, p, "E\0X\0/\0", 6)) {
            address = AddressText16(bytes, p + 4);
        } else {
            continue;
        }
        // 8-bit: the name begins after the nearest 01 10 pair before the marker
        // (the pair at bytes 1 and 2 at the earliest).
        if (bytes[p] == 0 && lastPair >= 1)
            name = Text8(bytes, lastPair + 2, codePage);
        address = address.toLower();
        if (address.isEmpty() || seen.contains(address))
            continue;
        seen.insert(address);
        entries << Entry(name, address);
    }
    return entries.join(QLatin1Char(';'));
}

std::vector<CRecipient> CPstEngine::ReadRecipientTable(const CSubnodeList& subnodes,
                                                       std::vector<std::vector<KeptProperty>>* kept)
{
    std::vector<CRecipient> recipients;
    for (size_t i = 0; i < subnodes.Count(); ++i) {
        if (subnodes.nids[i] != NID_RECIPIENT_TABLE)
            continue;
        // A table of many recipients has a heap of many blocks, well beyond
        // the 64 KB that other nodes are read up to.
        std::vector<uint8_t> data;
        CBlockSpans spans;
        // The blocks go straight into one buffer; a block that cannot be read
        // keeps its place with no bytes.
        VisitSubnodeData(NID_RECIPIENT_TABLE, &subnodes, kMaxTableBytes, nullptr,
                         [&data, &spans](const uint8_t* block, size_t size, uint64_t /*gap*/) {
                             spans.Append(static_cast<uint32_t>(data.size()), block ? static_cast<uint32_t>(size) : 0);
                             if (block)
                                 data.insert(data.end(), block, block + size);
                         });
        CSubnodeList own;
        ReadSubnodes(subnodes.subnodeBids[i] & ~uint64_t{1}, &own);
        CTableRows table;
        const auto blocks = [this, &own](uint32_t nid) { return ReadSubnodeBlocks(nid, &own, kMaxTableBytes); };
        if (!ParseTableContext(data.data(), data.size(), &spans, blocks, kMaxRecipients, &table))
            return recipients;
        for (const auto& row : table.rows) {
            if (kept)
                kept->push_back(kept::ObjectProperties(*row, m_keptNames, kept::Object::Recipient));
            CRecipient r;
            const uint32_t type = row->GetDword(PR_RECIPIENT_TYPE) & 0x0F;
            r.type = (type == RECIPIENT_CC || type == RECIPIENT_BCC) ? type : RECIPIENT_TO;
            r.name = row->GetString(PR_DISPLAY_NAME, false);
            r.address = row->GetString(PR_SMTP_ADDRESS, false);
            if (r.address.isEmpty())
                r.address = row->GetString(PR_EMAIL_ADDRESS, false);
            int length = 0;
            const QByteArray entryId = row->GetBytes(PR_ENTRYID, &length);
            r.mailAddress = BestMailAddress(
                {r.address, entryId.isNull() ? QString() : EntryIdAddress(entryId.left(length), AnsiCodePage())});
            if (!r.name.isEmpty() || !r.address.isEmpty())
                recipients.push_back(r);
        }
        return recipients;
    }
    return recipients;
}

QString CPstEngine::ReadRecipients(const CSubnodeList& subnodes)
{
    const QByteArray bytes = ReadSubnodeBytes(NID_RECIPIENT_TABLE, &subnodes, kMaxTableBytes, nullptr);
    return ScanRecipientBytes(bytes, AnsiCodePage());
}
