// A message's header fields and its body files: plain text, HTML and the RTF
// decompressed from PidTagRtfCompressed.
#include "message_body.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/mapi_tags.h"
#include "platform/guid.h"
#include "pst_engine.h"
#include "rtf_decompress.h"

namespace {
// The three places a plain-text body may be found, in the order tried.
constexpr uint16_t kPlainCandidates[] = {0x6619, 0x0002, PR_BODY};
// A compressed RTF stream is read whole; no real body comes near this.
constexpr qint64 kMaxRtfStreamBytes = 64 << 20;
// An item opened for the preview has its RTF body decoded this far: many
// times what the preview shows of it (a million characters of text, two of
// HTML), so a real body shows as it would whole, while a small stream that
// expands to hundreds of megabytes holds the window for no longer than
// decoding and reading this much takes. Saving decodes the whole body.
constexpr qsizetype kListingRtfBytes = (16 << 20) + 1;
// A body kept in a spill file is handed on as bytes up to this size; a larger
// one is read from its file by the composer.
constexpr off_t kMaxSpillBytesRead = 16 << 20;

QString NewBodyPath(const QString& folder, const char* extension)
{
    return folder + NewGuidText() + QLatin1String(extension);
}

bool IsStringType(uint16_t type)
{
    return type == PT_STRING8 || type == PT_UNICODE;
}

// Strings are often stored with their terminator; it is no part of the text.
QByteArray WithoutTerminator(QByteArray bytes, bool utf16)
{
    if (utf16) {
        while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
            bytes.chop(2);
    } else {
        while (!bytes.isEmpty() && bytes.back() == 0)
            bytes.chop(1);
    }
    return bytes;
}
}  // namespace

QString CodePageCharset(uint32_t codePage)
{
    if (codePage >= 1250 && codePage <= 1258)
        return QStringLiteral("windows-%1").arg(codePage);
    if (codePage >= 28591 && codePage <= 28606 && codePage != 28602)
        return QStringLiteral("iso-8859-%1").arg(codePage - 28590);
    switch (codePage) {
    case 874:
        return QStringLiteral("windows-874");
    case 932:
        return QStringLiteral("shift_jis");
    case 936:
        return QStringLiteral("gb2312");
    case 949:
        return QStringLiteral("ks_c_5601-1987");
    case 950:
        return QStringLiteral("big5");
    case 20127:
        return QStringLiteral("us-ascii");
    case 20866:
        return QStringLiteral("koi8-r");
    case 21866:
        return QStringLiteral("koi8-u");
    case 50220:
    case 50221:
    case 50222:
        return QStringLiteral("iso-2022-jp");
    case 50225:
        return QStringLiteral("iso-2022-kr");
    case 51932:
        return QStringLiteral("euc-jp");
    case 51949:
        return QStringLiteral("euc-kr");
    case 52936:
        return QStringLiteral("hz-gb-2312");
    case 54936:
        return QStringLiteral("gb18030");
    case 65000:
        return QStringLiteral("utf-7");
    case 65001:
        return QStringLiteral("utf-8");
    default:
        return QStringLiteral("windows-1252");
    }
}

QByteArray ReadSmallFile(const QString& path, int64_t limit, uint64_t* size)
{
    if (size)
        *size = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        return QByteArray();
    }
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    QByteArray bytes;
    if (st.st_size <= limit) {
        bytes = QByteArray(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // A file that changed under us is left to be read from the file.
        if (done != bytes.size())
            bytes = QByteArray();
    }
    ::close(fd);
    return bytes;
}

QString BodyFile(const CPropList& props, uint16_t id, const QString& path, uint64_t* size, bool* utf16,
                 QByteArray* bytes, bool* unwritten)
{
    *size = 0;
    *utf16 = false;
    *bytes = QByteArray();
    *unwritten = false;
    const CPropNode* node = props.Find(id);
    if (!node)
        return QString();
    *utf16 = node->type == PT_UNICODE;
    if (!node->path.isEmpty() && !node->spilled.isNull()) {
        // The spill's bytes are at hand (its file may not be made yet).
        if (node->spilled.isEmpty())
            return QString();
        *size = static_cast<uint64_t>(node->spilled.size());
        *bytes = node->spilled;
        *unwritten = node->unwritten;
        return node->path;
    }
    if (!node->path.isEmpty()) {
        // The spill file serves as the body; one that cannot be read is no
        // body. A small one is read here once, so the composer need not open
        // it again.
        *bytes = ReadSmallFile(node->path, kMaxSpillBytesRead, size);
        return *size == 0 ? QString() : node->path;
    }
    QByteArray value = node->data.left(static_cast<qsizetype>(node->size));
    if (IsStringType(node->type))
        value = WithoutTerminator(value, *utf16);
    if (value.isEmpty())
        return QString();
    *size = static_cast<uint64_t>(value.size());
    *bytes = value;
    *unwritten = true;
    return path;
}

bool WriteRtfBody(const CPropList& props, uint16_t id, const QString& path, QByteArray* written, qsizetype limit)
{
    const CPropNode* node = props.Find(id);
    if (!node || node->type != PT_BINARY)
        return false;
    if (!node->path.isEmpty() && node->spilled.isNull() && QFileInfo(node->path).size() > kMaxRtfStreamBytes)
        return false;
    int length = 0;
    const QByteArray stream = props.GetBytes(id, &length);
    if (stream.isNull() || length == 0)
        return false;
    return DecompressRtf(reinterpret_cast<const uint8_t*>(stream.constData()), static_cast<size_t>(length), path,
                         written, limit);
}

void CPstEngine::ReadMessageParts(const CPropList& props, CMessageParts& parts)
{
    const QString folder = m_tempFolder.GetPath();
    parts.m_strSubject = props.GetString(PR_SUBJECT, true);
    parts.m_strDeliveryTimeText = props.GetTimeText(PR_MESSAGE_DELIVERY_TIME, false);
    parts.m_strBcc = props.GetString(PR_DISPLAY_BCC, false);
    parts.m_strCc = props.GetString(PR_DISPLAY_CC, false);
    parts.m_strTo = props.GetString(PR_DISPLAY_TO, false);
    parts.m_strHeaders = props.GetString(PR_TRANSPORT_HEADERS, false);
    parts.m_strSender = ResolveSender(props);

    CItemInfo& info = parts.m_info;
    info.m_strSubject = parts.m_strSubject;
    const CPropNode* delivery = props.Find(PR_MESSAGE_DELIVERY_TIME);
    info.m_nDeliveryTime = delivery && delivery->size == 8
                               ? props.GetInteger(PR_MESSAGE_DELIVERY_TIME)
                               : static_cast<int64_t>(props.GetDword(PR_MESSAGE_DELIVERY_TIME));
    info.m_strMessageClass = props.GetString(PR_MESSAGE_CLASS, false);
    info.m_nMessageFlags = props.GetDword(PR_MESSAGE_FLAGS);
    parts.m_nCodePage = props.GetDword(PR_INTERNET_CPID);
    if (parts.m_nCodePage == 0)
        parts.m_nCodePage = props.GetDword(PR_MESSAGE_CODEPAGE);
    if (folder.isEmpty())
        return;

    // The largest plain-text candidate wins, a later one on a tie. Only
    // strings qualify: 0x6619 and 0x0002 are binary and boolean properties in
    // most files.
    uint64_t best = 0;
    for (uint16_t id : kPlainCandidates) {
        const CPropNode* node = props.Find(id);
        if (!node || !IsStringType(node->type))
            continue;
        uint64_t size = 0;
        bool utf16 = false;
        QByteArray bytes;
        bool unwritten = false;
        const QString path = BodyFile(props, id, NewBodyPath(folder, ".txt"), &size, &utf16, &bytes, &unwritten);
        if (!path.isEmpty() && size >= best) {
            best = size;
            parts.m_strPlainBodyFile = path;
            parts.m_plainBodyBytes = bytes;
            parts.m_bBodyIsUtf16 = utf16 ? 1 : 0;
            if (unwritten)
                parts.m_unwrittenFiles.emplace_back(path, bytes);
        }
    }
    uint64_t size = 0;
    bool htmlUtf16 = false;
    bool htmlUnwritten = false;
    parts.m_strHtmlBodyFile = BodyFile(props, PR_HTML, NewBodyPath(folder, ".html"), &size, &htmlUtf16,
                                       &parts.m_htmlBodyBytes, &htmlUnwritten);
    parts.m_bHtmlIsUtf16 = htmlUtf16 ? 1 : 0;
    if (htmlUnwritten)
        parts.m_unwrittenFiles.emplace_back(parts.m_strHtmlBodyFile, parts.m_htmlBodyBytes);
    const QString rtfPath = NewBodyPath(folder, ".Rtf");
    if (WriteRtfBody(props, PR_RTF_COMPRESSED, rtfPath, &parts.m_rtfBodyBytes, IsSaveMode() ? 0 : kListingRtfBytes))
        parts.m_strRtfBodyFile = rtfPath;
}
