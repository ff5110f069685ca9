/*
 * Delivers messages into a Maildir++ tree. The inbox is the root itself, and each subfolder is a
 * dot-named directory with its own cur, new and tmp. COutlookExpressStore opens the root once and
 * keeps its descriptor, and every later lookup is made relative to that descriptor with
 * O_NOFOLLOW. OpenFolder or MakeFolder produces a CStoreFolder, which holds the tmp and new
 * descriptors of one folder. Its CreateStream gives a CStoreStream, whose order of use is Write
 * any number of times, then exactly one Commit or Release. Commit syncs the file, moves it from
 * tmp to new without replacing anything, and syncs new. Failures leave errno or SetLastError set
 * for the caller.
 */
#include "mail_store.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/profile.h"

namespace {

// O_NOFOLLOW and O_DIRECTORY make opening fail when the name is a symlink or a plain file.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A name collision only happens when another writer produces the same unique name; 16 tries bounds
// the retry loop.
constexpr int kMaxNameTries = 16;
const char* const kMaildirParts[] = {"cur", "new", "tmp"};

// Atomic, so that two threads delivering in the same microsecond still get different names.
std::atomic<unsigned> g_deliveries{0};

int OpenDirectoryAt(int parent, const QByteArray& name)
{
    int fd;
    do {
        // Retried when a signal interrupts the call, so EINTR is never reported as a failure.
        fd = ::openat(parent, name.constData(), kDirectoryFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The subfolder, made (0700) when missing; a link or a file at its name is
// refused.
int EnsureDirectoryAt(int parent, const char* name)
{
    // An existing entry is accepted here; if it is not a real directory, the open that follows
    // fails.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return -1;
    return OpenDirectoryAt(parent, name);
}

// Makes the three parts of a Maildir; false with errno and the part that
// could not be had (when failedPart is given).
bool EnsureMaildir(int dir, const char** failedPart = nullptr)
{
    // The parts are made in the order cur, new, tmp, and each descriptor is closed straight away
    // because only their existence matters.
    for (const char* part : kMaildirParts) {
        const int fd = EnsureDirectoryAt(dir, part);
        if (fd < 0) {
            if (failedPart)
                *failedPart = part;
            return false;
        }
        ::close(fd);
    }
    return true;
}

bool IsMaildirAt(int parent, const QByteArray& name)
{
    const int dir = OpenDirectoryAt(parent, name);
    if (dir < 0)
        return false;
    struct stat st {};
    // A subfolder counts as a mailbox only if it has a real cur directory.
    const bool ok = ::fstatat(dir, "cur", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    ::close(dir);
    return ok;
}

// A key names a folder of the store only when it is a Maildir++ name: parts
// separated by '.', none empty, no '/', no control characters.
bool IsValidKey(const QString& key)
{
    // The check for empty input comes first, so "" is rejected before it can be split.
    if (key.isEmpty() || key.contains(u'/'))
        return false;
    for (QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    const QStringList parts = key.split(u'.');
    // Example: "a.b.c" has 3 parts and is refused when kMaxDepth is smaller than 3.
    if (parts.size() > COutlookExpressStore::kMaxDepth)
        return false;
    // Rejects empty parts, as in "a..b", ".a" or "a.".
    return std::none_of(parts.begin(), parts.end(), [](const QString& part) { return part.isEmpty(); });
}

// A unique Maildir name: seconds, microseconds, process, a counter and the
// host, with '/' and ':' in the host written as the format asks.
QString UniqueName()
{
    // The time, process id and counter make names unique within one host.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The rest of the array is zero-filled, so passing sizeof − 1 keeps a terminating zero even if
    // the host name is truncated.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    QString hostName = QString::fromLocal8Bit(host);
    // The host name is escaped so that it cannot add a path separator or the ':' that starts
    // Maildir flags.
    hostName.replace(u'/', QStringLiteral("\\057")).replace(u':', QStringLiteral("\\072"));
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(qint64(now.tv_sec))
        .arg(qint64(now.tv_usec))
        .arg(qint64(::getpid()))
        .arg(g_deliveries.fetch_add(1) + 1)
        .arg(hostName);
}

}  // namespace

// ---- CStoreStream ----

CStoreStream::CStoreStream(int tmpDir, int newDir, int fd, QString name)
    : m_tmpDir(tmpDir), m_newDir(newDir), m_fd(fd), m_name(std::move(name))
{}

CStoreStream::~CStoreStream()
{
    // A stream that was neither committed nor released is discarded together with its tmp file.
    if (!m_done)
        Release();
}

bool CStoreStream::Write(const char* data, qint64 size)
{
    // A finished stream refuses further writes, so nothing goes to a closed descriptor.
    if (m_done)
        return false;
    while (size > 0) {
        // Short writes are continued from where they stopped. A write that returns 0 is reported
        // as ENOSPC so that the caller has a reason.
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool CStoreStream::Commit()
{
    if (m_done)
        return false;
    const QByteArray name = QFile::encodeName(m_name);
    // The file data is flushed before the rename, so the name never appears in new/ ahead of its
    // content. An error from close counts as a failure just as an fsync error does.
    bool ok = ::fsync(m_fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    m_fd = -1;
    if (ok) {
        // Never over a message of the same name (which a unique name makes
        // impossible, unless something else put it there).
        ok = ::renameat2(m_tmpDir, name.constData(), m_newDir, name.constData(), RENAME_NOREPLACE) == 0;
        // Some file systems or kernels do not support RENAME_NOREPLACE. linkat then gives the same
        // no-replace guarantee, because it fails with EEXIST, and the tmp name is removed
        // afterwards.
        if (!ok && (errno == EINVAL || errno == ENOSYS)) {
            ok = ::linkat(m_tmpDir, name.constData(), m_newDir, name.constData(), 0) == 0;
            if (ok)
                ::unlinkat(m_tmpDir, name.constData(), 0);
        }
        if (!ok)
            error = errno;
    }
    // The message is delivered only once its name in new/ is on the disk: a
    // folder that cannot be synced takes it back, and the message fails with
    // the reason. (A file system that cannot sync folders says EINVAL: there
    // is nothing to wait for.)
    if (ok && ::fsync(m_newDir) != 0 && errno != EINVAL) {
        // The name in new/ is removed again, so a message that might be lost is never reported as
        // delivered.
        error = errno;
        ok = false;
        ::unlinkat(m_newDir, name.constData(), 0);
    }
    if (!ok)
        ::unlinkat(m_tmpDir, name.constData(), 0);
    // A stream can be committed only once; later calls to Write, Commit or Release do nothing.
    m_done = true;
    // The caller reads the reason of a failure in errno.
    errno = error;
    return ok;
}

void CStoreStream::Release()
{
    if (m_done)
        return;
    // The descriptor is closed before the tmp file is unlinked.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ::unlinkat(m_tmpDir, QFile::encodeName(m_name).constData(), 0);
    m_done = true;
}

// ---- CStoreFolder ----

CStoreFolder::CStoreFolder(QString key, int tmpDir, int newDir)
    : m_key(std::move(key)), m_tmpDir(tmpDir), m_newDir(newDir)
{}

CStoreFolder::~CStoreFolder()
{
    ::close(m_tmpDir);
    ::close(m_newDir);
}

std::unique_ptr<CStoreStream> CStoreFolder::CreateStream()
{
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        const QString name = UniqueName();
        // O_EXCL turns a name collision into EEXIST, and the loop then tries a freshly generated
        // name.
        const int fd = ::openat(m_tmpDir, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return std::unique_ptr<CStoreStream>(new CStoreStream(m_tmpDir, m_newDir, fd, name));
        if (errno != EEXIST && errno != EINTR)
            return nullptr;
    }
    return nullptr;
}

bool CStoreFolder::AddMessageFile(const QString& path, int* error)
{
    int ignored = 0;
    // failure refers either to the caller's int or to a local one, so the rest of the function can
    // set it without checking for null.
    int& failure = error ? *error : ignored;
    failure = 0;
    // Read with the system's own calls so that a document that cannot be
    // opened or read says why (its errno) to the save's item line.
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = errno;
        return false;
    }
    const auto fail = [&](CStoreStream* stream) {
        // errno is read before Release and close, which could change it.
        failure = errno;
        if (stream)
            stream->Release();
        ::close(fd);
        return false;
    };
    std::unique_ptr<CStoreStream> stream = CreateStream();
    if (!stream)
        return fail(nullptr);
    // The file is copied in 64 KiB chunks, so a message of any size uses the same bounded amount
    // of memory.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(stream.get());
        if (got == 0)
            break;
        if (!stream->Write(buffer.constData(), got))
            return fail(stream.get());
    }
    ::close(fd);
    // Commit leaves the reason for a failure in errno.
    if (stream->Commit())
        return true;
    failure = errno;
    return false;
}

// ---- COutlookExpressStore ----

COutlookExpressStore::COutlookExpressStore(const QString& root) : m_root(root)
{}

COutlookExpressStore::~COutlookExpressStore()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

QString COutlookExpressStore::DefaultRoot()
{
    return QDir::homePath() + QStringLiteral("/Maildir");
}

QString COutlookExpressStore::RootFromProfile(const AppProfile& profile)
{
    const QString root =
        profile.GetString(QLatin1String(ProfileNames::kMailStoreSection), QLatin1String(ProfileNames::kMailStoreRoot));
    // An empty profile value falls back to ~/Maildir.
    return root.isEmpty() ? DefaultRoot() : root;
}

bool COutlookExpressStore::Initialize()
{
    if (m_root.isEmpty())
        m_root = RootFromProfile(AppProfile());
    // Trailing slashes are removed, but "/" on its own is kept.
    while (m_root.size() > 1 && m_root.endsWith(u'/'))
        m_root.chop(1);
    // Calling Initialize again closes the old root and reopens it, for example after the root path
    // has changed.
    if (m_rootFd >= 0) {
        ::close(m_rootFd);
        m_rootFd = -1;
    }
    // The folder that could not be had, and the system's reason.
    const auto fail = [this](const QString& what) {
        SetLastError(QStringLiteral("Unable to initialize oe instance: ") + what);
        return false;
    };
    if (!m_root.startsWith(u'/'))
        return fail(QStringLiteral("the mail-store root is no absolute path: ") + m_root);
    const QByteArray native = QFile::encodeName(m_root);
    // Only the root itself is created; a missing parent directory makes this step fail with the
    // system's reason.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(m_root + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno)));
    m_rootFd = ::open(native.constData(), kDirectoryFlags);
    if (m_rootFd < 0)
        return fail(m_root + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno)));
    const char* part = "";
    if (!EnsureMaildir(m_rootFd, &part)) {
        const int error = errno;
        ::close(m_rootFd);
        m_rootFd = -1;
        return fail(m_root + u'/' + QLatin1String(part) + QStringLiteral(": ") +
                    QString::fromLocal8Bit(::strerror(error)));
    }
    return true;
}

std::vector<COutlookExpressStore::Folder> COutlookExpressStore::ListFolders() const
{
    std::vector<Folder> folders;
    if (m_rootFd < 0)
        return folders;
    // The inbox always comes first, at depth 0, even when nothing else can be listed.
    folders.push_back({QLatin1String(kInboxKey), QStringLiteral("Inbox"), 0});

    // The descriptor is duplicated because closedir closes the descriptor that fdopendir took, and
    // m_rootFd must stay open.
    const int listFd = ::dup(m_rootFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return folders;
    }
    std::vector<QStringList> keys;
    while (const dirent* entry = ::readdir(dir)) {
        // Stops reading once kMaxFolders subfolders have been collected.
        if (int(keys.size()) >= kMaxFolders)
            break;
        const QByteArray name(entry->d_name);
        // Only names starting with a dot and longer than one character are considered, and ".." is
        // skipped.
        if (name.size() < 2 || name[0] != '.' || name == "..")
            continue;
        const QString key = QFile::decodeName(name.mid(1));
        // A directory whose key equals the inbox key is skipped, so the inbox is never listed
        // twice.
        if (!IsValidKey(key) || key == QLatin1String(kInboxKey) || !IsMaildirAt(m_rootFd, name))
            continue;
        keys.push_back(key.split(u'.'));
    }
    ::closedir(dir);

    // Part by part, so each folder is followed by its subfolders.
    std::sort(keys.begin(), keys.end(), [](const QStringList& a, const QStringList& b) {
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
            // Case is ignored first, with case as the tie-breaker, so "a" sorts next to "A". A key
            // that is a prefix of another sorts first, so "Work" precedes "Work.x".
            const int order = a[i].compare(b[i], Qt::CaseInsensitive);
            if (order != 0)
                return order < 0;
            const int exact = a[i].compare(b[i]);
            if (exact != 0)
                return exact < 0;
        }
        return a.size() < b.size();
    });
    // A folder hangs under its nearest listed ancestor; the parts in between
    // stay in its name.
    QHash<QString, int> depthOf;
    for (const QStringList& parts : keys) {
        const QString key = parts.join(u'.');
        int ancestor = int(parts.size()) - 1;
        // Example: with "Work" and "Work.x.y" listed but not "Work.x", the search stops at "Work".
        // "Work.x.y" then gets depth 1 and the display name "x.y".
        while (ancestor > 0 && !depthOf.contains(parts.mid(0, ancestor).join(u'.')))
            --ancestor;
        const int depth = ancestor == 0 ? 0 : depthOf.value(parts.mid(0, ancestor).join(u'.')) + 1;
        depthOf.insert(key, depth);
        folders.push_back({key, parts.mid(ancestor).join(u'.'), depth});
    }
    return folders;
}

QString COutlookExpressStore::FolderPath(const QString& key) const
{
    // The inbox is the root itself; any other key becomes a dot directory under the root.
    return key == QLatin1String(kInboxKey) ? m_root : m_root + QStringLiteral("/.") + key;
}

std::unique_ptr<CStoreFolder> COutlookExpressStore::MakeFolder(const QString& key)
{
    if (m_rootFd < 0 && !Initialize())
        return nullptr;
    if (key == QLatin1String(kInboxKey))
        return OpenFolder(key);
    if (!IsValidKey(key)) {
        SetLastError(QStringLiteral("No mail-store folder can be named ") + key);
        return nullptr;
    }
    const QStringList parts = key.split(u'.');
    // Each ancestor is made first. For "a.b" that means ".a" and then ".a.b", each with its own
    // cur, new and tmp, so a list of folders always shows the parents.
    for (qsizetype depth = 1; depth <= parts.size(); ++depth) {
        const QByteArray name = QFile::encodeName(u'.' + parts.mid(0, depth).join(u'.'));
        // The name is checked against NAME_MAX before any system call sees it.
        if (name.size() > NAME_MAX) {
            SetLastError(QStringLiteral("The mail-store folder name is too long: ") + key);
            return nullptr;
        }
        const int fd = EnsureDirectoryAt(m_rootFd, name.constData());
        const bool made = fd >= 0 && EnsureMaildir(fd);
        // errno is saved before close can overwrite it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!made) {
            SetLastError(QStringLiteral("The mail-store folder cannot be made: ") + FolderPath(key) +
                         QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(error)));
            return nullptr;
        }
    }
    return OpenFolder(key);
}

std::unique_ptr<CStoreFolder> COutlookExpressStore::OpenFolder(const QString& key)
{
    if (m_rootFd < 0 && !Initialize())
        return nullptr;
    int folderFd = -1;
    if (key == QLatin1String(kInboxKey))
        folderFd = ::dup(m_rootFd);
    else if (IsValidKey(key))
        folderFd = OpenDirectoryAt(m_rootFd, QFile::encodeName(u'.' + key));
    int tmpDir = -1, newDir = -1;
    if (folderFd >= 0) {
        // Only tmp and new are needed for delivery; both are made if they are missing.
        tmpDir = EnsureDirectoryAt(folderFd, "tmp");
        newDir = EnsureDirectoryAt(folderFd, "new");
        ::close(folderFd);
    }
    if (tmpDir < 0 || newDir < 0) {
        if (tmpDir >= 0)
            ::close(tmpDir);
        if (newDir >= 0)
            ::close(newDir);
        SetLastError(QStringLiteral("The Outlook Express folder cannot be opened"));
        return nullptr;
    }
    return std::unique_ptr<CStoreFolder>(new CStoreFolder(key, tmpDir, newDir));
}
