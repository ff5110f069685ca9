#pragma once
// One run of the store writer: the requests the program sends, answered as
// the contract between the two says.
//   START        remembers the output folder and store name; the store file is
//                made only when a store request needs it (the program also
//                sends START before MSG output)
//   OPEN_FOLDER  makes a folder of the store current
//   ADD_ITEM     reads "EmlFile.Eml" and the item description file of the
//                given working folder whole (refused when the description is
//                missing or its id is not the record's), then adds the item to the store (no
//                MSG path; a size notification precedes the reply) or writes
//                it as an MSG file at the given path (never over a file, and
//                only under the output folder of START)
//   Finish       (CLOSE, end of input, SIGTERM) completes the store and names
//                each store file with "OK" or "FAILED: reason" in a string pair;
//                a store that cannot be completed is removed, and one whose
//                file is no longer at its name (its folder gone) has failed
// A store file, once made, is named in a string pair (file name, "STARTED");
// an MSG file written is named in one (its path, "WRITTEN").
// A failure is a reply of 0 with a string pair that names the item or the
// store and "FAILED: reason", preceded by the errno (CDS_SYSTEM_ERROR) when a
// system call failed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "item_builder.h"
#include "store_output.h"
#include "writers/store_writer_records.h"

class CompanionSession {
public:
    using NotifyFn = std::function<void(uint32_t code, const QByteArray& record)>;

    // factory may be empty: store requests are then refused.
    CompanionSession(StoreFileFactory factory, NotifyFn notify);

    // The reply's result for one request record.
    int32_t Handle(uint32_t code, const QByteArray& record);
    void Finish();

    // The store's folder path as its components: '\'-separated display names;
    // a first component "Top of Personal Folders" or "IPM_SUBTREE" (any case)
    // stands for the subtree itself; empty components are dropped.
    static QStringList FolderComponents(const QString& path);
    // The store's file name: the name, with ".pst" added unless it already
    // ends so (any case).
    static QString StoreFileName(const QString& storeName);

private:
    int32_t Start(const QByteArray& record);
    int32_t OpenFolder(const QByteArray& record);
    int32_t AddItem(const QByteArray& record);
    bool EnsureStore(QString* error);
    void FinishStore();
    void SendPair(const QString& first, const QString& second);
    int32_t Fail(const QString& first, const QString& reason, int systemError = 0);
    // The store file this session made is still at its name.
    bool StillNamed() const;
    // Removes the store file this session made, when it still is that file.
    bool RemoveUnfinishedStore();
    bool ReadItemFiles(const StoreItemRecord& item, ItemFiles* files, QString* error) const;

    StoreFileFactory m_factory;
    NotifyFn m_notify;
    bool m_started = false;
    QString m_outputFolder;
    QString m_storeName;
    std::unique_ptr<IStoreFile> m_store;
    QString m_storePath;
    QString m_storeError;  // why the store could not be made; kept so later requests say the same
    int m_storeSystemError = 0;
    // The store file as made, so that only it is ever removed.
    uint64_t m_storeDevice = 0;
    uint64_t m_storeInode = 0;
    bool m_folderOpen = false;
};

// The reason store requests get when no store-file writer is built in.
inline constexpr char kNoStoreWriterReason[] = "PST output is not available: this program has no PST writer";
