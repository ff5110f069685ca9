#pragma once
// The save driver: saves the checked folders of a scanned file with the save
// wizard's answers. It fills the save settings, plans an output folder for
// every checked folder (names from the file are sanitised and stay inside the
// destination), checks every text the store writer is sent before anything is
// written, starts and closes the store writer for Outlook output, opens the
// mail-store folder, and lists each folder in save mode so that every message
// passes through the save steps. The window and the inspection tool use the
// same driver.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>
#include <vector>

#include "engine/sinks.h"
#include "writers/save_options.h"
#include "writers/save_steps.h"
#include "writers/store_writer_link.h"

class CPstEngine;

// What the folder tree shows: texts, images and check boxes, taken when the
// save starts, so that nothing the person does during the save changes it.
class SaveFolderTree {
public:
    struct Node {
        TreeItemId parent = TREE_ITEM_NONE;
        QString text;
        int image = 0;
        bool checked = false;
        std::vector<TreeItemId> children;  // in tree order
    };

    // Adds an item below parent (TREE_ITEM_NONE for the top item), after its
    // existing children.
    void Add(TreeItemId id, TreeItemId parent, const QString& text, int image, bool checked);
    const Node* Find(TreeItemId id) const;
    TreeItemId Top() const { return m_top; }

private:
    std::map<TreeItemId, Node> m_nodes;
    TreeItemId m_top = TREE_ITEM_NONE;
};

// True when a child of the item, or any item below a child, is checked, or
// the item itself is checked and is not the top item showing the source path.
bool HasCheckedFolder(const SaveFolderTree& tree, TreeItemId item, const QString& sourcePath);

// A folder name from the file made safe as one path component: '/', '\', NUL
// and every other control, format or bidirectional character (and half a
// surrogate pair) become '_', blanks and trailing dots are trimmed, a leading
// '.' or '-' becomes '_', "." and ".." (and names left empty) become "_", and
// the name is cut to fit 255 bytes of UTF-8 with room for a " (n)" suffix.
QString CleanFolderName(const QString& name);
// The name, or "name (2)", "name (3)", ... : the first not in used (which
// receives it).
QString UniqueFolderName(const QString& name, QStringList& used);

// One checked folder and where its items go.
struct SaveFolderPlan {
    TreeItemId item = TREE_ITEM_NONE;
    int image = 0;
    QString displayPath;     // tree texts joined with '/', for the reports
    QString outputFolder;    // the folder path sent to the store writer ('\' between names)
    QString relativeFolder;  // below the destination: "" or ending with '/'
    // The Maildir++ key of the mail-store folder its items go to, below the
    // chosen one (planned with a store key and the hierarchy only; empty:
    // the chosen folder itself).
    QString storeKey;
};

// What a save came to.
struct SaveOutcome {
    bool started = false;    // the checks passed and the save ran
    bool cancelled = false;  // stopped by the person
    bool stopped = false;    // stopped by a failure (failed split restart, writer gone)
    QString error;           // why the save did not start, or why it stopped
    uint32_t saved = 0;
    uint32_t skipped = 0;
    uint32_t failed = 0;
    QString destination;  // the folder, or the mail-store folder key
    QString location;     // the folder on disk that holds the output
    QStringList stores;   // PST files finished by the store writer
    // Stores the writer could not finish, "file: reason"; their items are
    // counted failed, and the unfinished file is removed (the reason says so).
    QStringList storeErrors;
    QString firstFailure;  // the first item that failed: its folder, subject and reason
};

class CSaveDriver : public ISaveHost {
public:
    explicit CSaveDriver(CPstEngine& engine);
    ~CSaveDriver() override;

    // The store writer's program (tests, the inspection tool); empty: the
    // one beside the running program.
    void SetWriterExecutable(const QString& path) { m_writerExecutable = path; }
    void SetWriterTiming(const CStoreWriterLink::Timing& timing)
    {
        m_timing = timing;
        m_haveTiming = true;
    }
    // The mail store's root; empty: the profile's (or ~/Maildir).
    void SetMailStoreRoot(const QString& root) { m_mailStoreRoot = root; }
    // A split size in bytes in place of the option's (0: the option's).
    void SetSplitBytes(int64_t bytes) { m_splitBytes = bytes; }
    void SetProgress(IProgressSink* progress) { m_pProgress = progress; }
    // Puts the files saved into a folder on the disk (false: they may not be
    // there). One-file-per-item outputs are synced folder by folder before
    // the save reports its end; the default syncs the folder's file system.
    using SyncFolderFn = std::function<bool(const QString& folder)>;
    void SetSyncFolder(SyncFolderFn sync) { m_syncFolder = std::move(sync); }
    static bool SyncFileSystemOf(const QString& folder);

    // What a save says when the scan (of that mode) recovered no folder at
    // all, in place of asking for folders to be checked.
    static QString NothingRecoveredText(uint8_t scanMode);

    // The plan of the checked folders in tree order (depth first). With
    // maxRelativeUnits, folder names are cut (on a character boundary, still
    // unique among their siblings) as far as needed for every relative folder
    // to fit that many UTF-16 units; paths that cannot fit are left whole.
    // With storeKey (the chosen mail-store folder) and the hierarchy, each
    // plan's storeKey is the Maildir++ folder that keeps the tree below it,
    // names cut the same way where a folder's name on disk would be longer
    // than the file system takes.
    static std::vector<SaveFolderPlan> PlanFolders(const SaveFolderTree& tree, bool hierarchy,
                                                   qsizetype maxRelativeUnits = 0, const QString& storeKey = QString());

    // Saves every checked folder of the tree.
    SaveOutcome Run(const SaveWizardOptions& options, const SaveFolderTree& tree);

    // The link of the save that runs (records from it are this save's).
    const CStoreWriterLink* Link() const { return m_link.get(); }

    // ISaveHost: the store size is kept here unless a host of its own takes
    // the records (the window does).
    int64_t OutputSize() const override { return m_outputSize; }
    void SetOutputSize(int64_t size) override { m_outputSize = size; }
    void Message(const QString& text) override { m_messages << text; }
    // Each record the store writer sends, as it arrives.
    virtual void OnWriterRecord(const CStoreWriterLink* link, uint32_t code, const QByteArray& bytes);

    // Receives each item's result, in the order the items were saved. For PST
    // output a result is handed on once the writer has finished the store the
    // item went to, or failed to, with that store's file ("stem(k).pst" when
    // the name was taken) as its output; an item of a store that was not
    // finished is failed with the store's reason. Results are held only while
    // a receiver is set; the counts never wait for one.
    using ItemReportFn = std::function<void(const SaveItemReport&)>;
    void SetItemReport(ItemReportFn receiver) { m_itemReport = std::move(receiver); }
    void ItemDone(const SaveItemReport& report) final;

    QStringList m_messages;  // messages of the save that runs (without a window)

private:
    // The plan with every cleaned name cut to nameUnits (0: not cut).
    static std::vector<SaveFolderPlan> PlanFoldersWithNamesCut(const SaveFolderTree& tree, bool hierarchy,
                                                               const QString& storeKey, qsizetype nameUnits);
    QString CheckTexts(const SaveWizardOptions& options, const std::vector<SaveFolderPlan>& plans,
                       const QString& savePath, const QString& storeName) const;
    QString MakeOutputFolders(const QString& savePath, const std::vector<SaveFolderPlan>& plans) const;
    // A PST store of this save (numbered 1, 2, ... as started) and what
    // became of it; its saved items are counted once that is known.
    struct StoreRecord {
        enum class State { Open, Finished, Failed };
        QString file;  // the file the writer made
        // That file's identity when the writer named it (identified).
        bool identified = false;
        dev_t device = 0;
        ino_t inode = 0;
        State state = State::Open;
        QString reason;
        int systemError = 0;
        uint32_t waiting = 0;  // items sent to it, not yet counted
    };
    void HandleRecord(uint32_t code, const QByteArray& bytes);
    // Why the writer refused the record just sent: its own reason, else the link's.
    QString WriterReason(CSaveSteps& steps) const;
    void SettleStore(int store, StoreRecord::State state, const QString& reason, int systemError);
    // Fails every store not yet finished, removing what the writer left of it.
    void SettleUnfinishedStores(const QString& why);
    // Hands on the held results whose store file is known (all of them when
    // the save is over: a store the writer never named keeps its requested name).
    void PassReports(bool all);
    // The folder's files did not reach the disk: its items saved since
    // savedBefore count as failed, and their held reports say why.
    void FailUnsyncedItems(CSaveSteps& steps, uint32_t savedBefore, const QString& folder, int error);

    CPstEngine& m_engine;
    std::unique_ptr<CStoreWriterLink> m_link;
    CSaveSteps* m_pSteps = nullptr;  // of the save that runs
    SaveOutcome* m_pOutcome = nullptr;
    QString m_writerExecutable;
    CStoreWriterLink::Timing m_timing;
    bool m_haveTiming = false;
    QString m_mailStoreRoot;
    int64_t m_splitBytes = 0;
    int64_t m_outputSize = 0;
    IProgressSink* m_pProgress = nullptr;
    ItemReportFn m_itemReport;
    SyncFolderFn m_syncFolder = SyncFileSystemOf;
    std::deque<SaveItemReport> m_heldReports;
    bool m_holdUnsynced = false;  // reports of EML and MSG files wait for their folder's sync
    std::map<int, StoreRecord> m_stores;
    int m_writerSystemError = 0;  // the errno the writer sent ahead of its next string pair
};
