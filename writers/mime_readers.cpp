#include "mime_readers.h"

#include <QFile>

#include "mime_message.h"

namespace {

// The helpers read whole files; a larger file is not a text file they serve.
constexpr qint64 kMaxTextFileBytes = 64 * 1024 * 1024;

bool ReadWhole(const QString& path, QByteArray* bytes, uint32_t* size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = file.size();
    // read(n) reserves n bytes whatever the file holds.
    *bytes = file.read(qMin(kMaxTextFileBytes, length));
    if (size)
        *size = static_cast<uint32_t>(qMin<qint64>(length, UINT32_MAX));
    return true;
}

QString Utf16Reading(const QByteArray& bytes)
{
    QString text;
    bool lineCut = false;  // a NUL was met; the rest of the line is dropped
    const qsizetype units = bytes.size() / 2;
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        if (unit == u'\n') {
            lineCut = false;
            continue;
        }
        if (unit == 0)
            lineCut = true;
        if (!lineCut)
            text.append(QChar(unit));
    }
    return text;
}

QString ByteReading(const QByteArray& bytes)
{
    QString text;
    bool lineCut = false;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        if (b == '\n' || (b == '\r' && i + 1 < n && bytes[i + 1] == '\n')) {
            if (b == '\r')
                ++i;
            lineCut = false;
            continue;
        }
        if (b == 0)
            lineCut = true;
        if (!lineCut)
            text.append(QChar(char16_t(b)));
    }
    return text;
}

}  // namespace

QString GetSenderFromHeaders(const QString& headers)
{
    if (headers.trimmed().isEmpty())
        return QString();
    const std::unique_ptr<MimeMessage> message = MimeMessage::FromHeaderText(headers);
    return message ? message->From() : QString();
}

void GetEmlAttachmentNames(const QString& emlPath, std::vector<QString>& names)
{
    const std::unique_ptr<MimeMessage> message = MimeMessage::LoadFromFile(emlPath);
    if (!message)
        return;
    for (const QString& name : message->AttachmentNames())
        names.push_back(name);
}

QString ReadTextFile8Bit(const QString& path, uint32_t* size)
{
    QByteArray bytes;
    if (!ReadWhole(path, &bytes, size))
        return QString();
    return ByteReading(bytes);
}

QString ReadTextFile(const QString& path, uint32_t* size)
{
    QByteArray bytes;
    if (!ReadWhole(path, &bytes, size))
        return QString();
    // Text in UTF-16 always holds zero bytes (a line feed is 0A 00); a file
    // without any is 8-bit, however its pairs of bytes would count.
    QString narrow = ByteReading(bytes);
    if (!bytes.contains('\0'))
        return narrow;
    const QString wide = Utf16Reading(bytes);
    return narrow.size() > wide.size() ? narrow : wide;
}
