#include "session.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "msg_writer.h"
#include "platform/free_name.h"
#include "platform/temp_root.h"
#include "writers/store_writer_records.h"

namespace {

// Caps on what one item's files may hold; an item beyond them fails alone.
constexpr qint64 kMaxEmlBytes = qint64(1) << 30;
constexpr qint64 kMaxRtfBytes = qint64(256) << 20;
constexpr qint64 kMaxDescriptionBytes = qint64(64) << 20;

QString WithSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// An MSG target is a file under the output folder: an absolute path without
// "." or ".." components or doubled slashes, below the folder START named.
bool InsideFolder(const QString& path, const QString& folderWithSlash)
{
    return !folderWithSlash.isEmpty() && path.startsWith(folderWithSlash) && path.size() > folderWithSlash.size() &&
           !path.endsWith(u'/') && QDir::cleanPath(path) == path;
}

}  // namespace

CompanionSession::CompanionSession(StoreFileFactory factory, NotifyFn notify)
    : m_factory(std::move(factory)), m_notify(std::move(notify))
{}

QStringList CompanionSession::FolderComponents(const QString& path)
{
    QStringList components = path.split(u'\\', Qt::SkipEmptyParts);
    if (!components.isEmpty() &&
        (components.front().compare(QLatin1String("Top of Personal Folders"), Qt::CaseInsensitive) == 0 ||
         components.front().compare(QLatin1String("IPM_SUBTREE"), Qt::CaseInsensitive) == 0))
        components.removeFirst();
    return components;
}

QString CompanionSession::StoreFileName(const QString& storeName)
{
    return storeName.endsWith(QLatin1String(".pst"), Qt::CaseInsensitive) ? storeName
                                                                          : storeName + QStringLiteral(".pst");
}

int32_t CompanionSession::Handle(uint32_t code, const QByteArray& record)
{
    switch (code) {
    case CDS_START_STORE:
        return Start(record);
    case CDS_OPEN_FOLDER:
        return OpenFolder(record);
    case CDS_ADD_ITEM:
        return AddItem(record);
    default:
        return 0;
    }
}

void CompanionSession::SendPair(const QString& first, const QString& second)
{
    // A text too long for the record is cut: the pair only informs.
    QByteArray record;
    const StoreStringPairRecord pair{first.left(kStringPairUnits - 1), second.left(kStringPairUnits - 1)};
    if (EncodeStringPairRecord(pair, &record) && m_notify)
        m_notify(CDS_STRING_PAIR, record);
}

int32_t CompanionSession::Fail(const QString& first, const QString& reason, int systemError)
{
    // The errno goes ahead of the pair it explains: the program tells a full
    // or read-only disk, which every later item meets too, by it.
    if (systemError != 0 && m_notify)
        m_notify(CDS_SYSTEM_ERROR, EncodeSystemErrorRecord(systemError));
    SendPair(first, QLatin1String(StorePairText::kFailedPrefix) + reason);
    return 0;
}

int32_t CompanionSession::Start(const QByteArray& record)
{
    const auto start = DecodeStartRecord(record);
    if (!start)
        return 0;
    // A second START begins another store: the first one is finished now.
    FinishStore();
    m_started = true;
    m_outputFolder = WithSlash(start->outputFolder);
    m_storeName = start->storeName;
    m_storeError.clear();
    m_storeSystemError = 0;
    // The folder named, and the system's reason it cannot take a file.
    struct stat folder {};
    const QByteArray nativeFolder = QFile::encodeName(m_outputFolder);
    int folderError = 0;
    if (::stat(nativeFolder.constData(), &folder) != 0)
        folderError = errno;
    else if (!S_ISDIR(folder.st_mode))
        folderError = ENOTDIR;
    else if (::access(nativeFolder.constData(), W_OK | X_OK) != 0)
        folderError = errno;
    if (folderError != 0)
        return Fail(start->outputFolder,
                    QStringLiteral("the output folder cannot be written: ") + m_outputFolder + QStringLiteral(": ") +
                        QString::fromLocal8Bit(std::strerror(folderError)),
                    folderError);
    if (m_storeName.isEmpty() || m_storeName.contains(u'/'))
        return Fail(start->storeName, QStringLiteral("the store name is not a file name"));
    return 1;
}

bool CompanionSession::EnsureStore(QString* error)
{
    if (m_store)
        return true;
    if (!m_storeError.isEmpty()) {
        *error = m_storeError;
        return false;
    }
    if (!m_started) {
        *error = QStringLiteral("no store was started");
        return false;
    }
    if (!m_factory) {
        *error = m_storeError = QLatin1String(kNoStoreWriterReason);
        return false;
    }
    QString stem, extension;
    const QString fileName = StoreFileName(m_storeName);
    SplitFileName(fileName, &stem, &extension);
    QString path;
    const int fd = CreateFreeFile(m_outputFolder, stem, extension, &path);
    // The device and inode name this very file when an unfinished store is
    // removed later: without them the writer could not tell its own file
    // from one put there since, so the store is not begun.
    struct stat made {};
    if (fd < 0 || ::fstat(fd, &made) != 0) {
        m_storeSystemError = errno;
        if (fd >= 0) {
            ::unlink(QFile::encodeName(path).constData());
            ::close(fd);
        }
        *error = m_storeError = QStringLiteral("cannot create the store file in ") + m_outputFolder +
                                QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(m_storeSystemError));
        return false;
    }
    m_storeDevice = made.st_dev;
    m_storeInode = made.st_ino;
    m_storePath = path;
    // The program learns the file's real name now: should this writer stop
    // before the store is finished, it knows which file holds the items.
    SendPair(path.mid(m_outputFolder.size()), QLatin1String(StorePairText::kStarted));
    // The display name is the name without the ".pst" the file name carries.
    const QString displayName = fileName.left(fileName.size() - 4);
    QString reason;
    m_store = m_factory(fd, path, displayName, &reason);
    if (!m_store) {
        *error = m_storeError = reason.isEmpty() ? QStringLiteral("cannot start the store file") : reason;
        RemoveUnfinishedStore();
        return false;
    }
    return true;
}

int32_t CompanionSession::OpenFolder(const QByteArray& record)
{
    const auto folder = DecodeFolderRecord(record);
    if (!folder)
        return 0;
    m_folderOpen = false;
    QString error;
    if (!EnsureStore(&error))
        return Fail(m_storePath.isEmpty() ? m_outputFolder + StoreFileName(m_storeName) : m_storePath, error,
                    m_storeSystemError);
    if (!m_store->OpenFolder(FolderComponents(folder->folderPath), folder->kind, &error))
        return Fail(folder->folderPath, error, m_store->SystemError());
    m_folderOpen = true;
    return 1;
}

bool CompanionSession::ReadItemFiles(const StoreItemRecord& item, ItemFiles* files, QString* error) const
{
    if (!ReadWhole(WithSlash(item.emlFolder) + QLatin1String(kEmlFileName), kMaxEmlBytes, &files->eml)) {
        *error = QStringLiteral("cannot read the item's document");
        return false;
    }
    // The description decides what the item becomes (its class, kind, dates
    // and details): only the one written for this very item will do.
    QByteArray description;
    if (!ReadWhole(WithSlash(item.emlFolder) + QLatin1String(kItemDescriptionFileName), kMaxDescriptionBytes,
                   &description)) {
        *error = QStringLiteral("cannot read the item's description");
        return false;
    }
    files->description = ParseItemDescription(description);
    files->folder = WithSlash(item.emlFolder);
    if (item.itemId.isEmpty() || files->description.itemId != item.itemId) {
        *error = QStringLiteral("the item's description was not written for this item");
        return false;
    }
    // An RTF body that cannot be read leaves the document's own bodies.
    if (!files->description.rtfPath.isEmpty() && !ReadWhole(files->description.rtfPath, kMaxRtfBytes, &files->rtf))
        files->rtf.clear();
    return true;
}

int32_t CompanionSession::AddItem(const QByteArray& record)
{
    const auto item = DecodeItemRecord(record);
    if (!item)
        return 0;
    const bool storeMode = item->msgPath.isEmpty();
    const QString name = storeMode ? item->emlFolder : item->msgPath;

    if (!storeMode && !(m_started && InsideFolder(item->msgPath, m_outputFolder)))
        return Fail(name, QStringLiteral("the MSG file is not inside the output folder"));

    ItemFiles files;
    mapi::Message message;
    QString error;
    bool ok = ReadItemFiles(*item, &files, &error) && BuildItemMessage(files, &message, &error);

    if (!storeMode) {
        QString written;
        int systemError = 0;
        if (ok)
            ok = WriteMsgFile(message, item->msgPath, &written, &error, &systemError);
        if (!ok)
            return Fail(name, error, systemError);
        SendPair(written, QLatin1String(StorePairText::kWritten));
        return 1;
    }

    int systemError = 0;
    if (ok && !m_folderOpen) {
        ok = false;
        error = EnsureStore(&error) ? QStringLiteral("no folder of the store is open") : error;
        systemError = m_storeSystemError;
    }
    if (ok && !m_store->AddMessage(message, &error)) {
        ok = false;
        systemError = m_store->SystemError();
    }
    // The size follows every store item, written or not, before the reply.
    if (m_notify)
        m_notify(CDS_STORE_SIZE, EncodeSizeRecord(m_store ? m_store->Size() : 0));
    return ok ? 1 : Fail(name, error, systemError);
}

void CompanionSession::FinishStore()
{
    if (!m_store) {
        // A store file made but never started is no store.
        m_storePath.clear();
        return;
    }
    QString error;
    bool ok = m_store->Finish(&error);
    int systemError = ok ? 0 : m_store->SystemError();
    m_store.reset();
    // A store whose name is gone (its folder removed, or the file renamed or
    // replaced meanwhile) is written whole into a file nobody can find: it
    // is no saved store.
    if (ok && !StillNamed()) {
        ok = false;
        systemError = ENOENT;
        error = QStringLiteral("the store file is no longer in its folder: ") +
                QString::fromLocal8Bit(std::strerror(systemError));
    }
    if (ok) {
        SendPair(m_storePath, QLatin1String(StorePairText::kFinished));
    } else {
        // A file that looks like a store and is none would be taken for the
        // saved mail: it goes, and the reason says so.
        if (RemoveUnfinishedStore())
            error += QStringLiteral(" (the unfinished file was removed)");
        Fail(m_storePath, error, systemError);
    }
    m_storePath.clear();
    m_folderOpen = false;
}

bool CompanionSession::StillNamed() const
{
    return StillNames(m_storePath, m_storeDevice, m_storeInode);
}

bool CompanionSession::RemoveUnfinishedStore()
{
    // Only the very file this writer made: a file put at its name since stays.
    return RemoveIfStillNamed(m_storePath, m_storeDevice, m_storeInode);
}

void CompanionSession::Finish()
{
    FinishStore();
}
