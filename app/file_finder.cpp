/*
 * Implements the finder. FindFiles clears the visited-folder set and calls FindIn, which first
 * recurses into each subfolder and then lists the folder's own entries against the mask. Each
 * entry goes through Passes, and matches are appended to the result list that all calls share. A
 * folder is identified by its device and inode, so one reached twice is announced but not listed
 * again. The callback gets FIND_FOLDER_DONE once per folder and MATCHED or REJECTED once per
 * listed entry.
 */
#include "app/file_finder.h"

#include "platform/fs_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {
// Deeper than any real tree; a bound on recursion whatever the file system does.
constexpr int kMaxDepth = 512;

// Fills id from stat's (device, inode) pair; returns false when stat fails, leaving id untouched.
bool FolderIdentity(const QString& path, std::pair<uint64_t, uint64_t>& id)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

// Both bounds are inclusive: 5 is in range for from 5 and to 10.
bool InRange(int64_t value, int64_t from, int64_t to)
{
    return from <= value && value <= to;
}
}  // namespace

void CFindOptions::Reset()
{
    baseFolder.clear();
    fileMask = QStringLiteral("*.*");
    subfolders = false;
    flags = 0;
    minSize = maxSize = 0;
    // All six date bounds start at the current second, so a date filter enabled without setting
    // them accepts only entries stamped in that second.
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    createdFrom = createdTo = modifiedFrom = modifiedTo = accessedFrom = accessedTo = now;
    attributes = 0;
}

CPathParser CFileFinder::GetResult(int index) const
{
    if (index < 0 || index >= m_results.size())
        return CPathParser(QString());
    return CPathParser(m_results.at(index));
}

void CFileFinder::Report(FindCode code)
{
    if (m_callback)
        m_callback(*this, code);
}

int CFileFinder::FindFiles(const CFindOptions& options)
{
    m_visited.clear();
    return FindIn(options, 0);
}

uint32_t CFileFinder::AttributesOf(const QFileInfo& info)
{
    // Writable entries whose names do not start with '.' and that are not directories get
    // FINDATTR_NORMAL alone (0x80).
    uint32_t attrs = 0;
    if (info.isDir())
        attrs |= FINDATTR_DIRECTORY;
    if (!info.isWritable())
        attrs |= FINDATTR_READONLY;
    if (info.fileName().startsWith(QLatin1Char('.')))
        attrs |= FINDATTR_HIDDEN;
    if (attrs == 0)
        attrs = FINDATTR_NORMAL;
    return attrs;
}

bool CFileFinder::Passes(const CFindOptions& o, const QFileInfo& info) const
{
    // Passes when the entry has any chosen bit: attributes 0x03 accepts an entry that is read-only
    // or hidden.
    if ((o.flags & FINDOPT_ATTRIBUTES) && (AttributesOf(info) & o.attributes) == 0)
        return false;
    if ((o.flags & FINDOPT_SIZE) && !InRange(info.size(), o.minSize, o.maxSize))
        return false;
    if ((o.flags & FINDOPT_MODIFIED) && !InRange(info.lastModified().toSecsSinceEpoch(), o.modifiedFrom, o.modifiedTo))
        return false;
    if (o.flags & FINDOPT_CREATED) {
        // Where the file system gives no birth time, the modification time stands in for creation.
        const QDateTime born = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
        if (!InRange(born.toSecsSinceEpoch(), o.createdFrom, o.createdTo))
            return false;
    }
    if ((o.flags & FINDOPT_ACCESSED) && !InRange(info.lastRead().toSecsSinceEpoch(), o.accessedFrom, o.accessedTo))
        return false;
    // The content test (FINDOPT_TEXT) accepts every file.
    return true;
}

int CFileFinder::FindIn(const CFindOptions& options, int depth)
{
    m_stop = false;
    QString base = options.baseFolder;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');

    std::pair<uint64_t, uint64_t> id;
    // An empty base folder means the current directory.
    const bool known = FolderIdentity(base.isEmpty() ? QStringLiteral(".") : base, id);
    // insert reports false for a folder already in the set; a folder stat cannot read also counts
    // as not first, so it is neither entered nor listed.
    const bool firstVisit = known && m_visited.insert(id).second;

    // Subfolders are searched before this folder's own entries, and never below kMaxDepth levels.
    if (options.subfolders && firstVisit && depth < kMaxDepth) {
        const QDir dir(base.isEmpty() ? QStringLiteral(".") : base);
        // NoSymLinks: a link to a folder is never entered, which also keeps a
        // link to an ancestor from looping.
        const QFileInfoList subs = dir.entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Unsorted);
        for (const QFileInfo& sub : subs) {
            if (m_stop)
                break;
            const QString path = base + sub.fileName();
            // Paths that IsPseudoFileSystem flags are skipped entirely.
            if (IsPseudoFileSystem(path))
                continue;
            CFindOptions child = options;
            child.baseFolder = path;
            FindIn(child, depth + 1);
        }
    }

    // Set before the report so the callback can read the folder through GetCurrentFolder.
    m_currentFolder = base;
    Report(FIND_FOLDER_DONE);
    if (!firstVisit)
        return GetResultCount();

    const QDir dir(base.isEmpty() ? QStringLiteral(".") : base);
    // Qt's name filters ignore letter case, so "*.pst" also finds "MAIL.PST";
    // "*.pst;*.ost" is two patterns.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::nameFiltersFromString(options.fileMask),
                          QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (m_stop)
            break;
        if (Passes(options, entry)) {
            // Folders get a trailing '/', which marks matched directories in the results.
            QString path = base + entry.fileName();
            if (entry.isDir())
                path += QLatin1Char('/');
            m_results.append(path);
            Report(FIND_MATCHED);
        } else {
            Report(FIND_REJECTED);
        }
    }
    return GetResultCount();
}
