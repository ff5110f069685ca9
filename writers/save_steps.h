#pragma once
// The per-item save steps: each message that a save listing hands over is
// opened in save mode and written to one of four outputs (a PST store or MSG
// files through the store writer, the mail store or EML files here). Store
// splitting, the output store name, folder kinds and the item counts live here
// too. The save driver (save_driver.h) sets the fields of the folder being
// saved and walks the folders.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "engine/item_types.h"
#include "engine/sinks.h"

class CPstEngine;
class CStoreFolder;
class CStoreWriterLink;

struct CSaveSettings {
    uint8_t m_bSaveToOutlook = 0;  // 1: PST store or MSG files through the store writer
    uint8_t m_bSaveToStore = 0;    // 1: one store (PST, mail-store folder); 0: one file per item
    QString m_strSavePath;         // destination folder, ending with '/'
    uint32_t m_nSplitOption = 0;   // 0..6, see SplitSizeOf
    QString m_strPrefix;           // put in front of the output store name
};

// The store size at which a new store is started, by split option: 1 GiB for
// option 1, then 0.5 GiB more for each option up to 3.5 GiB for option 6.
// 0 (never split) for option 0 and any other value.
int64_t SplitSizeOf(uint32_t option);
inline constexpr uint32_t kSplitOptionCount = 7;

// The folder kind the store writer gives a folder of that container class:
// the first of IPF.NOTE, IPF.TASK, IPF.CONTACT, IPF.APPOINT, IPF.STICKY,
// IPF.JOURNA that the upper-cased class contains; FOLDER_KIND_NOTE otherwise.
int FolderKindFromClass(const QString& folderClass);

// The store name made from the source path: the file name (after the last
// '/' or '\'), upper-cased, ".OST" made ".PST", with the prefix in front for
// Outlook output.
QString OutputStoreName(const QString& sourcePath, bool saveToOutlook, const QString& prefix);

// The description file's bytes: UTF-16LE, no byte-order mark.
QByteArray Utf16LeFileBytes(const QString& text);

// The system's text for an error number ("No space left on device").
QString SystemErrorText(int error);
// True for a system error that every later item written to the same folder
// would meet too: no space, no quota left, a read-only file system. Such an
// error stops the save; any other fails only the item that met it.
bool IsSaveWideError(int error);

// What became of one item handed to the save steps.
struct SaveItemReport {
    enum class Result { Saved, Skipped, Failed };
    Result result = Result::Skipped;
    ITEM_LOCATOR locator;
    QString folderPath;  // the folder being saved, tree texts joined with '/'
    QString subject;
    QString kindText;
    QString output;  // the file written (none when it failed), or the store (mail-store folder key, PST file)
    QString reason;  // why it was skipped or failed
    // The system's errno behind a failure (ENOSPC, EROFS, ...), 0 when the
    // failure was not a system call's: tells a full or read-only disk, which
    // every later item would meet too, from a fault of this item alone.
    int systemError = 0;
    // PST output: the store (1, 2, ... in this save) the item was sent to. Such
    // an item is counted saved by the host once its store is finished.
    int store = 0;
};

// Where the save reports go and where the store writer's size is kept.
class ISaveHost {
public:
    virtual ~ISaveHost() = default;
    // The store size the writer reported last, and its reset.
    virtual int64_t OutputSize() const = 0;
    virtual void SetOutputSize(int64_t size) = 0;
    // A message for the person saving (a failed split restart).
    virtual void Message(const QString& text) = 0;
    // One item's result. A saved item of a PST store (store > 0) is not yet
    // counted: the host counts it saved once the store is finished, else failed.
    virtual void ItemDone(const SaveItemReport& report) { (void)report; }
};

class CSaveSteps {
public:
    CSaveSteps(CPstEngine& engine, CStoreWriterLink& writer, ISaveHost& host);

    // The save step of one listed message: open it in save mode, skip it or
    // save it, count it. Never throws: an exception while the item is opened
    // or written counts a failure, and the save goes on.
    void SaveMessage(const ITEM_LOCATOR& locator, uint8_t lost);
    // Writes the document through the store writer: into the open store, or
    // as an MSG file. output receives what was written; systemError the
    // errno behind a failure, when there is one.
    bool SaveItemToOutlook(const QString& document, QString* output, QString* reason, int* systemError);
    // Writes the document (rewritten first for journal entries, tasks,
    // appointments and contacts) into the mail-store folder or as an EML file.
    bool SaveItemToOutlookExpress(const QString& document, QString* output, QString* reason);
    bool AddEmlToStoreFolder(const QString& document, QString* reason);
    // Before a store-mode item is sent: when the store has reached the split
    // size, finishes it and starts the next one in the same folder. False
    // when the save stops instead: the store could not be finished and no
    // later one could be either (a full disk, a destination gone), or the
    // restart failed (its message is shown once).
    bool CheckSplit();
    // The store writer could not finish the store file (errno systemError,
    // 0 when none): a full disk, a used-up quota or a read-only file system,
    // and a destination folder that is gone, stop the save.
    void StoreFailed(const QString& file, int systemError);
    QString GetOutputStoreName() const;
    // The container class of the folder of that tree item ("" when unknown).
    QString GetFolderClass(TreeItemId item) const;
    // Writes the item's description file into folder (the working folder
    // that holds "EmlFile.Eml"), ending with the line of itemId; false, with
    // the reason and the errno, when it could not be written whole.
    bool WriteDescriptionFile(const QString& folder, const QString& itemId, QString* reason, int* systemError) const;

    // The summary of the item being saved, as opening it gave it.
    CItemInfo m_itemInfo;
    CSaveSettings m_saveSettings;
    uint32_t m_nSavedCount = 0;   // the number of the item being saved (file names)
    uint32_t m_nTotalToSave = 0;  // 0: no progress shown
    TreeItemId m_hSaveItem = TREE_ITEM_NONE;
    QString m_strOutputFolder;    // the folder path the store writer is sent
    QString m_strRelativeFolder;  // below m_strSavePath, "" or ending with '/'
    QString m_strFolderPath;      // the folder being saved, for the reports
    CStoreFolder* m_pStoreFolder = nullptr;
    IProgressSink* m_pProgress = nullptr;
    // A size in bytes used instead of the split option's (tests, the
    // inspection tool); 0: the option's.
    int64_t m_nSplitBytes = 0;

    // Counts of this save.
    uint32_t m_nSaved = 0;
    uint32_t m_nSkipped = 0;
    uint32_t m_nFailed = 0;
    // Set when the save must stop (failed split restart, store writer gone);
    // the save driver's pump tells the listing.
    bool m_bStop = false;
    QString m_strStopReason;
    // The store files started in this save.
    int m_nStoresStarted = 0;
    // The store file the writer is writing, as it named it ("" until then).
    QString m_strStoreFile;
    // The reason the store writer gave for refusing the item being sent, and
    // the errno behind it (0: none).
    QString m_strWriterReason;
    int m_nWriterSystemError = 0;
    // The MSG file the store writer wrote the item being sent as.
    QString m_strWriterOutput;

    static constexpr char kSplitFailedText[] = "Some problem occurs while saving";

    // The system error behind the failure of the item being saved (0: none
    // known), and the folder it was met in: the working folder, the
    // destination or the mail-store folder.
    int m_nItemError = 0;
    QString m_strItemErrorFolder;
    // The mail-store folder on disk, for the reports.
    QString m_strStoreFolderPath;
    // The first item that failed, with its reason, for the end message.
    QString m_strFirstFailure;
    // Keeps the first failure's folder, subject and reason for the end of the save.
    void NoteFailure(const SaveItemReport& report);

private:
    void SetItemError(int error, const QString& folder);
    // Stops the save with the reason (the first reason given stays).
    void Stop(const QString& reason);
    // After an item failed: stops the save when what it met will meet every
    // later item (see IsSaveWideError), or the destination folder is gone.
    void StopIfSaveWide();
    bool SaveOpenedItem(const QString& document, SaveItemReport& report);
    void Report(SaveItemReport& report, SaveItemReport::Result result);

    // The EML folder last looked at, and whether files can be moved into it.
    QString m_strMoveFolder;
    bool m_bMoveFolderTakesFiles = false;

    CPstEngine& m_engine;
    CStoreWriterLink& m_writer;
    ISaveHost& m_host;
};
