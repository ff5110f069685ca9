// The per-item save steps and store splitting.
#include "writers/save_steps.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/pst_engine.h"
#include "platform/free_name.h"
#include "platform/guid.h"
#include "platform/new_file.h"
#include "platform/temp_root.h"
#include "writers/item_text_rewrite.h"
#include "writers/mail_store.h"
#include "writers/store_writer_link.h"
#include "writers/store_writer_records.h"

namespace {

// Copies the file at from into the open descriptor, which stays open.
// Returns 0, or the system error of the first read or write that failed.
int CopyIntoDescriptor(const QString& from, int outFd)
{
    int error = 0;
    const auto fail = [&error](int e) {
        if (error == 0)
            error = e != 0 ? e : EIO;
    };
    const int inFd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (inFd < 0)
        fail(errno);
    if (inFd >= 0) {
        for (;;) {
            const ssize_t copied = ::copy_file_range(inFd, nullptr, outFd, nullptr, 1 << 30, 0);
            if (copied == 0)
                break;
            if (copied > 0)
                continue;
            if (errno == EINTR)
                continue;
            // A full disk, a quota or a file too large is the destination's
            // answer whatever way the bytes come: no copy could do better.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                fail(errno);
                break;
            }
            // Not offered between these two files: an ordinary copy.
            char buffer[1 << 16];
            for (;;) {
                const ssize_t n = ::read(inFd, buffer, sizeof buffer);
                if (n == 0)
                    break;
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    fail(errno);
                    break;
                }
                for (ssize_t done = 0; done < n && error == 0;) {
                    const ssize_t w = ::write(outFd, buffer + done, size_t(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        fail(w < 0 ? errno : ENOSPC);
                    done += w > 0 ? w : 0;
                }
                if (error != 0)
                    break;
            }
            break;
        }
        ::close(inFd);
    }
    return error;
}

bool IsRewrittenKind(const QString& kind)
{
    return kind == QLatin1String(ITEM_TEXT_JOURNAL) || kind == QLatin1String(ITEM_TEXT_TASK) ||
           kind == QLatin1String(ITEM_TEXT_CALENDER) || kind == QLatin1String(ITEM_TEXT_CONTACT);
}

}  // namespace

int64_t SplitSizeOf(uint32_t option)
{
    static constexpr int64_t kSizes[kSplitOptionCount] = {
        0, 0x40000000LL, 0x60000000LL, 0x80000000LL, 0xA0000000LL, 0xC0000000LL, 0xE0000000LL};
    return option < kSplitOptionCount ? kSizes[option] : 0;
}

int FolderKindFromClass(const QString& folderClass)
{
    static constexpr ClassWordRule rules[] = {
        {"IPF.NOTE", FOLDER_KIND_NOTE},       {"IPF.TASK", FOLDER_KIND_TASK},
        {"IPF.CONTACT", FOLDER_KIND_CONTACT}, {"IPF.APPOINT", FOLDER_KIND_APPOINTMENT},
        {"IPF.STICKY", FOLDER_KIND_STICKY},   {"IPF.JOURNA", FOLDER_KIND_JOURNAL},
    };
    return KindFromClassWords(folderClass, rules, FOLDER_KIND_NOTE);
}

QString OutputStoreName(const QString& sourcePath, bool saveToOutlook, const QString& prefix)
{
    const qsizetype cut = std::max(sourcePath.lastIndexOf(QLatin1Char('/')), sourcePath.lastIndexOf(QLatin1Char('\\')));
    QString name = sourcePath.mid(cut + 1).toUpper();
    name.replace(QLatin1String(".OST"), QLatin1String(".PST"));
    return saveToOutlook ? prefix + name : name;
}

QByteArray Utf16LeFileBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

CSaveSteps::CSaveSteps(CPstEngine& engine, CStoreWriterLink& writer, ISaveHost& host)
    : m_engine(engine), m_writer(writer), m_host(host)
{}

void CSaveSteps::NoteFailure(const SaveItemReport& report)
{
    if (!m_strFirstFailure.isEmpty())
        return;
    const QString subject = report.subject.isEmpty() ? QStringLiteral("(no subject)") : report.subject;
    m_strFirstFailure = report.folderPath + QStringLiteral(": \"") + subject + QStringLiteral("\": ") + report.reason;
}

void CSaveSteps::Report(SaveItemReport& report, SaveItemReport::Result result)
{
    report.result = result;
    switch (result) {
    case SaveItemReport::Result::Saved:
        // An item in a PST store counts once the store is finished (the
        // host counts it then); every other output is whole on its own.
        if (report.store == 0)
            ++m_nSaved;
        break;
    case SaveItemReport::Result::Skipped:
        ++m_nSkipped;
        break;
    case SaveItemReport::Result::Failed:
        ++m_nFailed;
        NoteFailure(report);
        break;
    }
    m_host.ItemDone(report);
}

void CSaveSteps::SaveMessage(const ITEM_LOCATOR& locator, uint8_t /*lost*/)
{
    // After a stop the listing ends at its next pump call; nothing more is written.
    if (m_bStop)
        return;
    SaveItemReport report;
    report.locator = locator;
    report.folderPath = m_strFolderPath;
    try {
        const CPstEngine::MessageDocument opened = m_engine.OpenItem(locator);
        const QString& document = opened.document.path;
        m_itemInfo = opened.info;
        const CItemInfo& info = m_itemInfo;
        report.subject = info.m_strSubject;
        report.kindText = info.m_strKindText;
        // What was read from a file that changed under the save may be
        // another item's bytes, or zeros: it is not saved, nor anything after.
        if (opened.sourceChanged) {
            report.reason = QStringLiteral("the source file changed while the item was read");
            Report(report, SaveItemReport::Result::Failed);
            Stop(QLatin1String(CPstEngine::kSourceChangedText) + QStringLiteral(": ") + m_engine.SourcePath());
            return;
        }
        // A part of the item on bytes the disk would not give (a bad sector)
        // is missing from its document: it is not the item, and the items
        // after it are still read.
        if (opened.readFault) {
            report.reason = CPstEngine::ReadFaultText(*opened.readFault);
            Report(report, SaveItemReport::Result::Failed);
            return;
        }
        // A part of the item that could not be written into the working
        // folder is missing from its document (or the document is).
        if (opened.writeError != 0) {
            m_nItemError = opened.writeError;
            m_strItemErrorFolder = m_engine.TempFolder().GetPath();
            report.reason = QStringLiteral("a part of the item could not be written to the working folder ") +
                            m_strItemErrorFolder + QStringLiteral(": ") + SystemErrorText(m_nItemError);
            Report(report, SaveItemReport::Result::Failed);
            StopIfSaveWide();
            return;
        }
        if (document.isEmpty()) {
            if (m_engine.TempFolder().GetPath().isEmpty()) {
                report.reason = QLatin1String(CPstEngine::kNoWorkFolderText);
                Report(report, SaveItemReport::Result::Failed);
            } else {
                report.reason = QStringLiteral("no document could be made of the item");
                Report(report, SaveItemReport::Result::Skipped);
            }
            return;
        }
        // The empty rows a recovery turns up have no sender, subject or date;
        // an item with an item text or a body of its own (a contact without
        // a display name, a task without a subject) is kept.
        const bool hasBody = opened.bodyKind == QLatin1String("html") || opened.bodyKind == QLatin1String("rtf") ||
                             opened.bodyKind == QLatin1String("plain");
        if (info.m_strSender.isEmpty() && info.m_strSubject.isEmpty() && info.m_nDeliveryTime == 0 &&
            info.m_strExtraInfo.isEmpty() && !hasBody) {
            report.reason = QStringLiteral("empty item");
            Report(report, SaveItemReport::Result::Skipped);
            return;
        }
        ++m_nSavedCount;
        if (m_pProgress) {
            m_pProgress->SetItemText(info.m_strSubject);
            if (m_nTotalToSave != 0 && m_nSavedCount < m_nTotalToSave) {
                m_pProgress->SetSavingText(QString::asprintf("Saving %u of %u", m_nSavedCount, m_nTotalToSave));
                m_pProgress->SetProgressPos(int(uint64_t(m_nSavedCount) * 100 / m_nTotalToSave));
            }
        }
        if (!opened.document.ok) {
            report.reason = QStringLiteral("the item's document could not be made");
            Report(report, SaveItemReport::Result::Failed);
            return;
        }
        m_nItemError = 0;
        m_strItemErrorFolder.clear();
        const bool ok = m_saveSettings.m_bSaveToOutlook
                            ? SaveItemToOutlook(document, &report.output, &report.reason, &report.systemError)
                            : SaveItemToOutlookExpress(document, &report.output, &report.reason);
        // The store the item was sent to (a split before it started the
        // next one); an item that never went out names none.
        if (m_saveSettings.m_bSaveToOutlook && m_saveSettings.m_bSaveToStore && !report.output.isEmpty())
            report.store = m_nStoresStarted;
        // A file of its own that the item did not get is named nowhere: the
        // name it was to take may be another file's.
        if (!ok && !m_saveSettings.m_bSaveToStore)
            report.output.clear();
        Report(report, ok ? SaveItemReport::Result::Saved : SaveItemReport::Result::Failed);
        if (!ok)
            StopIfSaveWide();
    } catch (const std::exception& e) {
        report.reason = QString::fromLocal8Bit(e.what());
        Report(report, SaveItemReport::Result::Failed);
    } catch (...) {
        report.reason = QStringLiteral("the item could not be read");
        Report(report, SaveItemReport::Result::Failed);
    }
}

bool CSaveSteps::WriteDescriptionFile(const QString& folder, const QString& itemId, QString* reason,
                                      int* systemError) const
{
    // Beside the item's document in this save's own working folder: no
    // other save ever reads or replaces it. A file left from the last item
    // goes first, so the writer can never find that one under this id.
    const QString path = folder + QLatin1String(kItemDescriptionFileName);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        *systemError = errno;
        *reason = QStringLiteral("the item description file could not be replaced: ") + SystemErrorText(errno);
        return false;
    }
    const QByteArray bytes = Utf16LeFileBytes(m_itemInfo.FormatInfoText() + DescriptionIdLine(itemId));
    NewFileWriter file(path);
    if (file.IsOpen() && file.Write(bytes.constData(), size_t(bytes.size())))
        file.Finish();
    if (const int error = file.Error(); error != 0) {
        *systemError = error;
        *reason = QStringLiteral("the item description file could not be written: ") + SystemErrorText(error);
        return false;
    }
    return true;
}

bool CSaveSteps::SaveItemToOutlook(const QString& document, QString* output, QString* reason, int* systemError)
{
    const QString work = m_engine.TempFolder().GetPath();
    if (work.isEmpty()) {
        *reason = QLatin1String(CPstEngine::kNoWorkFolderText);
        return false;
    }
    // The document already lies in the working folder and is not needed
    // under its own name again: renamed, it costs no copy; a copy is the
    // fallback.
    const QString eml = work + QLatin1String(kEmlFileName);
    bool handed = ::rename(QFile::encodeName(document).constData(), QFile::encodeName(eml).constData()) == 0;
    if (!handed) {
        QFile::remove(eml);
        handed = QFile::copy(document, eml);
    }
    if (!handed) {
        *reason = QStringLiteral("the item could not be handed to the store writer");
        return false;
    }
    // Without its own description the writer would make the item something
    // it is not (a contact saved as a mail): such an item fails.
    const QString itemId = NewGuidText();
    if (!WriteDescriptionFile(work, itemId, reason, systemError)) {
        SetItemError(*systemError, work);
        return false;
    }

    bool ok;
    if (m_saveSettings.m_bSaveToStore) {
        // A store that reached the split size is finished only now that
        // another item is to be saved: a split never ends with an empty store.
        if (!CheckSplit()) {
            *reason = m_strStopReason;
            *systemError = m_nItemError;
            return false;
        }
        *output = GetOutputStoreName();
        ok = m_writer.SendItem(work, QString(), itemId);
    } else {
        // The writer gives the file the first free name of "N.msg", "N(1).msg", ...
        // once it is whole, and names it back.
        *output = m_saveSettings.m_strSavePath + m_strRelativeFolder + QString::number(m_nSavedCount) +
                  QStringLiteral(".msg");
        ok = m_writer.SendItem(work, *output, itemId);
        if (ok && !m_strWriterOutput.isEmpty())
            *output = m_strWriterOutput;
    }
    if (!ok) {
        *reason = m_strWriterReason.isEmpty() ? m_writer.m_strLastError : m_strWriterReason;
        *systemError = m_nWriterSystemError;
        // The writer's errno tells a full or read-only destination, which
        // stops the save, from a fault of this item. What it was writing
        // is the store file (or, before that was made, the destination) or
        // the MSG file's folder.
        if (*systemError != 0)
            SetItemError(*systemError, !m_saveSettings.m_bSaveToStore
                                           ? m_saveSettings.m_strSavePath + m_strRelativeFolder
                                       : m_strStoreFile.isEmpty() ? m_saveSettings.m_strSavePath
                                                                  : m_strStoreFile);
        if (!m_writer.IsConnected()) {
            // The writer is gone: every further item would fail the same way.
            m_bStop = true;
            m_strStopReason = QStringLiteral("The store writer stopped: ") + m_writer.m_strLastError;
        }
    }
    m_strWriterReason.clear();
    m_strWriterOutput.clear();
    m_nWriterSystemError = 0;
    return ok;
}

bool CSaveSteps::SaveItemToOutlookExpress(const QString& document, QString* output, QString* reason)
{
    const CItemInfo& info = m_itemInfo;
    // A journal entry, task, appointment or contact reads as a message of its
    // own once rewritten; a mail goes out byte for byte. A rewrite that fails
    // leaves the document as it was, which is still saved.
    // A rewrite that could not be written (a full disk) would save the item
    // without its details: the item fails instead.
    if (IsRewrittenKind(info.m_strKindText)) {
        NewFileWriteWatch writes;
        RewriteNonMailEml(document, info.m_strExtraInfo, info.m_strRtfBodyFile, info.m_nDeliveryTime,
                          info.m_strKindText);
        if (writes.Error() != 0) {
            SetItemError(writes.Error(), m_engine.TempFolder().GetPath());
            *reason = QStringLiteral("the item's details could not be written to the working folder ") +
                      m_strItemErrorFolder + QStringLiteral(": ") + SystemErrorText(m_nItemError);
            return false;
        }
    }
    if (m_saveSettings.m_bSaveToStore) {
        if (!AddEmlToStoreFolder(document, reason))
            return false;
        *output = m_pStoreFolder->Key();
        return true;
    }
    // The document is not needed in the working folder again: moved into
    // the output where both share a file system, else copied.
    // Whether the folder takes moved files is looked at once per folder.
    const QString folder = m_saveSettings.m_strSavePath + m_strRelativeFolder;
    if (folder != m_strMoveFolder) {
        m_strMoveFolder = folder;
        m_bMoveFolderTakesFiles = FolderTakesMovedFiles(folder);
    }
    if (m_bMoveFolderTakesFiles &&
        MoveIntoCheckedFolder(document, folder, QString::number(m_nSavedCount), QStringLiteral(".eml"), output))
        return true;
    // The copy is made under no name of its own and takes the first free
    // name only once it is whole: a save that is killed, or a disk that
    // fills up, never leaves part of a message under a message's name.
    PrivateNewFile file;
    int error = 0;
    if (!file.Create(folder, QString::number(m_nSavedCount) + QStringLiteral(".eml"), &error)) {
        SetItemError(error, folder);
        *reason = QStringLiteral("no new file could be made in ") + folder + QStringLiteral(": ") +
                  SystemErrorText(m_nItemError);
        return false;
    }
    error = CopyIntoDescriptor(document, file.fd);
    QString named;
    if (error == 0 && !file.PublishAtFreeName(folder, QString::number(m_nSavedCount), QStringLiteral(".eml"),
                                              kMaxFreeNameNumber, &named))
        error = errno != 0 ? errno : EIO;
    if (error == 0)
        *output = named;
    if (::close(file.fd) != 0 && error == 0) {
        error = errno;
        // The name was given a moment ago to this file: it goes, unless
        // another file has taken the name since.
        file.Withdraw(*output);
    }
    if (error != 0) {
        file.Discard();
        SetItemError(error, folder);
        *reason = QStringLiteral("the file could not be written: ") + (output->isEmpty() ? folder : *output) +
                  QStringLiteral(": ") + SystemErrorText(error);
        return false;
    }
    return true;
}

bool CSaveSteps::AddEmlToStoreFolder(const QString& document, QString* reason)
{
    if (!m_pStoreFolder) {
        *reason = QStringLiteral("The Outlook Express folder cannot be opened");
        return false;
    }
    int error = 0;
    if (!m_pStoreFolder->AddMessageFile(document, &error)) {
        *reason = QStringLiteral("the message could not be added to the mail store");
        if (error != 0) {
            SetItemError(error, m_strStoreFolderPath);
            *reason += QStringLiteral(": ") + SystemErrorText(error);
        }
        return false;
    }
    return true;
}

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool IsSaveWideError(int error)
{
    // A full disk, a used-up quota and a read-only file system answer every
    // later write in that folder the same way.
    return error == ENOSPC || error == EDQUOT || error == EROFS;
}

void CSaveSteps::SetItemError(int error, const QString& folder)
{
    m_nItemError = error != 0 ? error : EIO;
    m_strItemErrorFolder = folder;
}

void CSaveSteps::Stop(const QString& reason)
{
    m_bStop = true;
    if (m_strStopReason.isEmpty())
        m_strStopReason = reason;
}

void CSaveSteps::StopIfSaveWide()
{
    if (m_bStop)
        return;
    QString folder = m_strItemErrorFolder;
    if (m_nItemError != 0 && IsSaveWideError(m_nItemError)) {
        Stop(QStringLiteral("Nothing more can be written to ") + folder + QStringLiteral(": ") +
             SystemErrorText(m_nItemError));
        return;
    }
    // Files of one per item go into the destination: once that folder is
    // gone, no later item has anywhere to go.
    if (m_saveSettings.m_bSaveToStore)
        return;
    folder = m_saveSettings.m_strSavePath + m_strRelativeFolder;
    struct stat st {};
    if (!m_saveSettings.m_strSavePath.isEmpty() &&
        (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
        Stop(QStringLiteral("The destination folder is gone: ") + folder);
}

bool CSaveSteps::CheckSplit()
{
    const int64_t size = m_nSplitBytes > 0 ? m_nSplitBytes : SplitSizeOf(m_saveSettings.m_nSplitOption);
    if (size <= 0 || m_host.OutputSize() < size)
        return true;
    // The host hears how the store ended while it closes, and stops the save
    // when no later store could be written either (see StoreFailed).
    const bool closed = m_writer.Close(m_host.OutputSize());
    // The next store starts empty: a size left from the finished store
    // would split again after every item.
    m_host.SetOutputSize(0);
    if (!closed)
        Stop(QStringLiteral("The store writer did not finish its store: ") + m_writer.m_strLastError);
    if (m_bStop)
        return false;
    // The new store's number is taken before its folder is sent: the writer
    // names the store file it makes then.
    m_strStoreFile.clear();
    m_strWriterReason.clear();
    m_nWriterSystemError = 0;
    if (m_writer.Start(m_saveSettings.m_strSavePath, GetOutputStoreName(), QString(), QString(), {}, 0)) {
        ++m_nStoresStarted;
        if (m_writer.SendFolder(m_strOutputFolder, FolderKindFromClass(GetFolderClass(m_hSaveItem))))
            return true;
    }
    // The writer's own reason (a destination it cannot write, a store file
    // it cannot make) says more than that it refused.
    const QString error = m_strWriterReason.isEmpty() ? m_writer.m_strLastError : m_strWriterReason;
    if (m_nWriterSystemError != 0)
        SetItemError(m_nWriterSystemError, m_strStoreFile.isEmpty() ? m_saveSettings.m_strSavePath : m_strStoreFile);
    m_strWriterReason.clear();
    m_nWriterSystemError = 0;
    m_host.Message(QLatin1String(kSplitFailedText));
    m_writer.Close();
    Stop(QLatin1String(kSplitFailedText) + QStringLiteral(": ") + error);
    return false;
}

void CSaveSteps::StoreFailed(const QString& file, int systemError)
{
    if (IsSaveWideError(systemError)) {
        Stop(QStringLiteral("Nothing more can be written to ") + file + QStringLiteral(": ") +
             SystemErrorText(systemError));
        return;
    }
    // A store whose folder is gone has no name left: neither has any later one.
    struct stat st {};
    if (!m_saveSettings.m_strSavePath.isEmpty() &&
        (::stat(QFile::encodeName(m_saveSettings.m_strSavePath).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
        Stop(QStringLiteral("The destination folder is gone: ") + m_saveSettings.m_strSavePath);
}

QString CSaveSteps::GetOutputStoreName() const
{
    return OutputStoreName(m_engine.SourcePath(), m_saveSettings.m_bSaveToOutlook != 0, m_saveSettings.m_strPrefix);
}

QString CSaveSteps::GetFolderClass(TreeItemId item) const
{
    const int index = m_engine.FindFolderIndex(item);
    return index < 0 ? QString() : m_engine.Folders().classes[size_t(index)];
}
