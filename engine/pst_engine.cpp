// The engine object: construction, the working folder, opening the source
// file and reading its header.
#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "format/byte_reader.h"
#include "format/pst_layout.h"
#include "platform/dir_helpers.h"
#include "platform/new_file.h"
#include "platform/temp_root.h"
#include "pst_engine.h"

namespace {
constexpr size_t kHeaderBytesUsed = 514;
constexpr size_t kSampleWindow = 1u << 20;
constexpr int kSampleWindows = 32;

// The folder's name for lstat and open: without trailing slashes, which
// would have a symlink at that name followed.
QByteArray NativeFolderName(const QString& path)
{
    QByteArray native = QFile::encodeName(path);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    return native;
}

bool KnownVersion(uint16_t wVer)
{
    return wVer == 14 || wVer == 15 || wVer == 21 || wVer == 23 || wVer == 36;
}

// Counts the pages of the window that pass for B-tree pages of the layout.
int CountTreePages(const std::vector<uint8_t>& window, size_t bytes, const PstLayout& layout)
{
    int hits = 0;
    const ByteReader r(window.data(), std::min(bytes, window.size()));
    for (size_t at = 0; r.Has(at, PAGE_BYTES); at += PAGE_BYTES) {
        if (IsTreePageOf(r.Bytes(at, PAGE_BYTES).data(), layout))
            ++hits;
    }
    return hits;
}

// How many of the header's two B-tree roots, read where this layout keeps
// them, lead to a page of their own tree in this layout. The roots lie
// wherever the file was last written, so this does not depend on where the
// rest of the pages lie.
int RootsOfLayout(const ByteReader& header, const SourceFile& file, const PstLayout& layout)
{
    int found = 0;
    for (const bool bbt : {false, true}) {
        const uint64_t ib = layout.Id(header, bbt ? layout.headerBbtRootAt : layout.headerNbtRootAt);
        uint8_t page[PAGE_BYTES];
        if (ib == 0 || ib >= file.Size() || !file.ReadWhole(ib, page, PAGE_BYTES))
            continue;
        if (layout.PageType(page) == (bbt ? PTYPE_BBT : PTYPE_NBT) && IsTreePageOf(page, layout))
            ++found;
    }
    return found;
}

// A header too damaged to name its layout, and whose roots do not tell
// either: let the B-tree pages of the file tell, from windows spread over
// it. Ties keep the ANSI reading.
bool DetectAnsiLayout(const SourceFile& file)
{
    const uint64_t size = file.Size();
    std::vector<uint8_t> window(kSampleWindow);
    int ansi = 0, unicode = 0;
    const uint64_t windows = std::max<uint64_t>(1, std::min<uint64_t>(kSampleWindows, size / kSampleWindow));
    for (uint64_t w = 0; w < windows; ++w) {
        const uint64_t at = (size / windows) * w / PAGE_BYTES * PAGE_BYTES;
        std::fill(window.begin(), window.end(), 0);
        const int64_t got = file.ReadAt(at, window.data(), window.size());
        if (got <= 0)
            continue;
        ansi += CountTreePages(window, static_cast<size_t>(got), ANSI_LAYOUT);
        unicode += CountTreePages(window, static_cast<size_t>(got), UNICODE_LAYOUT);
    }
    return unicode <= ansi;
}
}  // namespace

CTempFolder::~CTempFolder()
{
    Forget();
}

void CTempFolder::Forget() const
{
    m_strCheckedPath.clear();
    m_emptier.Stop();
    if (m_nDirFd >= 0)
        RemoveOpenFolder(m_nDirFd);
    if (m_nDirFd >= 0)
        ::close(m_nDirFd);
    m_nDirFd = -1;
}

QString CTempFolder::GetPath() const
{
    if (m_strPath.isEmpty())
        return FallbackWorkFolder();
    if (!m_strCheckedPath.isEmpty() && m_strCheckedPath == m_strPath)
        return m_strPath;
    Forget();
    struct stat st {};
    if (!EnsurePrivateDirectory(m_strPath, true) || ::lstat(NativeFolderName(m_strPath).constData(), &st) != 0)
        return QString();
    // The descriptor must be the folder just checked, not one swapped in
    // between.
    const int fd = ::open(NativeFolderName(m_strPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        if (fd >= 0)
            ::close(fd);
        return QString();
    }
    m_nDirFd = fd;
    m_emptier.Watch(fd);
    AddOpenFolder(m_strPath, fd);
    m_strCheckedPath = m_strPath;
    m_nCheckedDevice = st.st_dev;
    m_nCheckedInode = st.st_ino;
    return m_strPath;
}

QString CTempFolder::Clear()
{
    if (m_strPath.isEmpty()) {
        QString fallback = FallbackWorkFolder();
        if (fallback.isEmpty())
            return fallback;
        DeleteDirectoryTree(fallback);
        return FallbackWorkFolder();
    }
    // Two rounds at most: the folder checked before, else one made and
    // checked now. The path must still name the open folder (lstat does not
    // follow a symlink put in its place), and the folder must still be ours
    // and closed to everyone else.
    static const uid_t uid = ::getuid();
    for (int round = 0; round < 2; ++round) {
        if (GetPath().isEmpty())
            return QString();
        struct stat st {};
        const bool same = m_nDirFd >= 0 && ::lstat(NativeFolderName(m_strPath).constData(), &st) == 0 &&
                          S_ISDIR(st.st_mode) && st.st_dev == m_nCheckedDevice && st.st_ino == m_nCheckedInode &&
                          st.st_uid == uid && (st.st_mode & 077) == 0;
        if (same) {
            m_emptier.Empty(m_nDirFd);
            return m_strPath;
        }
        Forget();
    }
    return QString();
}

CPstEngine::CPstEngine(const QString& workFolder, CEngineHooks hooks) : m_hooks(std::move(hooks))
{
    m_tempFolder.m_strPath = workFolder;
    if (!m_tempFolder.m_strPath.isEmpty() && !m_tempFolder.m_strPath.endsWith(QLatin1Char('/')))
        m_tempFolder.m_strPath += QLatin1Char('/');
}

CPstEngine::~CPstEngine()
{
    m_file.Close();
    if (!m_tempFolder.m_strPath.isEmpty())
        DeleteDirectoryTree(m_tempFolder.m_strPath);
}

const PstLayout& CPstEngine::Layout() const
{
    return LayoutOf(m_bAnsi != 0);
}

bool CPstEngine::Pump()
{
    const bool asked = m_hooks.pump && m_hooks.pump();
    if (!m_bScanning)
        return asked;
    if (asked)
        m_bScanStopped = true;
    return m_bScanStopped && !m_bFinishing;
}

bool CPstEngine::OpenSourceFile(const QString& path)
{
    m_strSourcePath = path;
    m_file.Close();
    m_pageCache.Clear();
    m_blockWindow.Clear();
    if (!m_file.m_file.Open(path)) {
        SetLastErrorText(QStringLiteral("Unable to open sorce file"));
        return false;
    }
    m_scanner.m_pFile = &m_file.m_file;
    m_scanner.m_onReadFault = [this](const SourceFile::ReadFault& fault) { NoteReadFault(fault); };
    m_scanReadFaults.Clear();
    m_sourceReadFaults.Clear();

    // A file shorter than the header reads as zeros past its end: no B-tree
    // roots, and the advance scan still reads every page there is. A header
    // the disk does not give is as lost as a zeroed one, and is told.
    std::vector<uint8_t> header(kHeaderBytesUsed, 0);
    if (SourceFile::ReadFault fault; !m_file.m_file.ReadWhole(0, header.data(), header.size(), &fault)) {
        m_scanReadFaults.Note(fault);
        m_sourceReadFaults.Note(fault);
    }
    const ByteReader h(header.data(), kHeaderBytesUsed);

    const uint16_t wVer = h.U16(HEADER_VERSION_AT);
    m_bAnsi = (wVer == 21 || wVer == 23) ? 0 : 1;
    m_bLayoutGuessed = false;
    if (!KnownVersion(wVer)) {
        // A damaged version field: the layout whose reading of the header
        // finds its roots is the file's.
        const int ansiRoots = RootsOfLayout(h, m_file.m_file, ANSI_LAYOUT);
        const int unicodeRoots = RootsOfLayout(h, m_file.m_file, UNICODE_LAYOUT);
        if (ansiRoots != unicodeRoots) {
            m_bAnsi = ansiRoots > unicodeRoots ? 1 : 0;
        } else {
            m_bAnsi = DetectAnsiLayout(m_file.m_file) ? 1 : 0;
            m_bLayoutGuessed = true;
        }
    }
    m_header.assign(header.begin(), header.begin() + kHeaderBytesUsed);
    m_bHeaderIsPst = m_file.m_file.Size() >= kHeaderBytesUsed &&
                     std::equal(HEADER_MAGIC, HEADER_MAGIC + 4, header.begin() + HEADER_MAGIC_AT);
    TakeLayout(m_bAnsi);
    return true;
}

void CPstEngine::TakeLayout(uint32_t ansi)
{
    m_bAnsi = ansi;
    m_scanner.m_bAnsi = m_bAnsi;
    const PstLayout& layout = Layout();
    const ByteReader h(m_header.data(), m_header.size());
    SetCryptMethod(h.U8(layout.headerCryptMethodAt));
    m_ibNbtRoot = layout.Id(h, layout.headerNbtRootAt);
    m_ibBbtRoot = layout.Id(h, layout.headerBbtRootAt);
    if (m_file.m_file.Size() < kHeaderBytesUsed) {
        m_ibNbtRoot = 0;
        m_ibBbtRoot = 0;
    }
}
