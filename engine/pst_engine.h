#pragma once
// The recovery engine over one source PST: opens it, walks or rebuilds its
// B-trees, reads blocks, subnodes and property contexts, and rebuilds the
// folder tree. One object per scan; the frame creates and deletes it.
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "folder_tree_builder.h"
#include "item_support.h"
#include "item_types.h"
#include "page_cache.h"
#include "page_scanner.h"
#include "platform/dir_helpers.h"
#include "platform/source_file.h"
#include "prop_list.h"
#include "pst_types.h"
#include "read_fault_log.h"
#include "sinks.h"

struct ItemLabel;
struct PstLayout;
class NewFileWriter;

class CTempFolder {
public:
    CTempFolder() = default;
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    QString m_strPath;  // as the frame gave it, ending with '/'
    // The working folder, created (0700) when missing, with the checks the
    // source selection makes of it: it must be a real folder (never a
    // symlink), ours, and closed to everyone else. Empty when it is not, or
    // cannot be made (its parent must exist). With no path given, the private
    // fallback folder.
    QString GetPath() const;
    // Empties the working folder for the next item and returns its path (as
    // GetPath). The folder itself stays: it is made, checked and opened
    // (without following a symlink) once, and each clearing makes sure the
    // path still names that very folder, with the same owner and mode, before
    // it empties it through the open descriptor, by the names that appeared
    // in it since the last clearing (listed where those are not known for
    // sure, see FolderEmptier); anything else (gone, replaced) has it made
    // and checked again.
    QString Clear();

private:
    // The path whose folder passed the checks, that folder's identity, and
    // a descriptor open on it (-1 when none).
    mutable QString m_strCheckedPath;
    mutable uint64_t m_nCheckedDevice = 0;
    mutable uint64_t m_nCheckedInode = 0;
    mutable int m_nDirFd = -1;
    // Empties the open folder by the names that appeared in it since.
    mutable FolderEmptier m_emptier;
    void Forget() const;
};

class CPstFile {
public:
    virtual ~CPstFile() { Close(); }
    void Close() { m_file.Close(); }
    SourceFile m_file;
};

// What the engine drives and calls back while it scans, lists folders and
// opens items: handed in once, when the engine is made. Nothing here is
// owned; anything may be left out.
struct CEngineHooks {
    // The frame's message pump: true when the user asked the running step to stop.
    PUMPPROC pump = {};
    IProgressSink* progress = nullptr;
    // The folder tree's top item, the one that shows the source path.
    TreeItemId rootItem = TREE_ITEM_NONE;
    // The calendar of the item list.
    ICalendarSink* planner = nullptr;
    IPreviewSink* preview = nullptr;
    // Composes the items' documents; without it an item's document is its body file.
    IMimeServices* mime = nullptr;
    // Null: the process-wide sequence.
    CAppointmentColors* appointmentColors = nullptr;
};

class CPstEngine {
public:
    explicit CPstEngine(const QString& workFolder, CEngineHooks hooks = {});
    virtual ~CPstEngine();
    CPstEngine(const CPstEngine&) = delete;
    CPstEngine& operator=(const CPstEngine&) = delete;

    // ---- engine object
    // What it was handed when it was made.
    const CEngineHooks& Hooks() const { return m_hooks; }
    bool OpenSourceFile(const QString& path);
    QString GetLastErrorText() const { return m_strLastError; }
    uint32_t IsAnsiFile() const { return m_bAnsi; }
    uint32_t GetCryptMethod() const { return m_nCryptMethod; }
    const QString& SourcePath() const { return m_strSourcePath; }
    CTempFolder& TempFolder() { return m_tempFolder; }

    // ---- scan and folder tree
    // What a scan came to:
    //   Completed  it ran to its end;
    //   Stopped    the pump asked it to stop: the walk or page scan ended
    //              there, and the tree holds every folder found until then;
    //   NoPstData  (advance scan only) nothing was recovered: neither the
    //              file's header nor any of its pages is a PST structure, or
    //              the tree is left without a folder or item (a header alone,
    //              pages of no layout the scan could read), and
    //              GetLastErrorText() is kNoPstDataText.
    // A quick scan cannot tell a file without PST data from one whose trees
    // are lost; the advance scan that follows a fruitless quick scan does.
    enum class ScanOutcome { Completed, Stopped, NoPstData };
    static const char* const kNoPstDataText;
    ScanOutcome Scan(IFolderTreeSink* tree, uint8_t mode);
    uint8_t ScanMode() const { return m_nScanMode; }
    // The reads of the source that failed while it was opened and scanned
    // (since OpenSourceFile): B-tree pages, and the folders and items they
    // list, may be missing from the tree without anything else telling.
    const ReadFaultLog& ScanReadFaults() const { return m_scanReadFaults; }
    // Every read of the source that failed since OpenSourceFile: the scans',
    // and those of every listing and opening since.
    const ReadFaultLog& SourceReadFaults() const { return m_sourceReadFaults; }
    int FindFolderIndex(TreeItemId item) const { return m_tree.FindFolderIndex(item); }
    const CFolderTable& Folders() const { return m_folders; }

    // ======== items: folder listing, opening, item texts ========
    // Lists one folder into the grid: its rows (or contact cards) and
    // calendar entries. The grid is not kept. Always false.
    bool ListFolderItems(TreeItemId folderItem, IItemListSink* grid, int folderImage);
    // A save listing: each message of the folder goes to saveMessage, in
    // save mode; pump, when set, stands in for the engine's own until the
    // listing ends (the openings the save step makes pump it too), so that
    // it can answer the save's own stop. Always false.
    using SAVEPROC = std::function<void(const ITEM_LOCATOR& locator, uint8_t lost)>;
    struct CSaveListing {
        SAVEPROC saveMessage;
        PUMPPROC pump;
        // Whether opened items gather what they keep of their source (the
        // kept record): only a save through the store writer reads it.
        bool keepSource = true;
    };
    bool ListFolderItems(TreeItemId folderItem, int folderImage, const CSaveListing& save);

    // What opening (or composing) one message made: its document and what
    // the item holds beyond it.
    struct MessageDocument {
        MimeComposeResult document;  // path empty when no document could be made
        QString cc;
        CAttachmentSet attachments;
        // "html", "rtf", "plain" or "none": the body the preview shows; empty
        // when the message was not read.
        QString bodyKind;
        // Save mode: what the message keeps of its source beyond its document.
        KeptObject kept;
        // The system error of the first write into the working folder that
        // failed while the item was opened (0: none): the document then lacks
        // a part of the item, or is missing.
        int writeError = 0;
        // The source file was no longer the file the scan opened once the
        // item had been read (SourceChanged): what was read may be wrong.
        bool sourceChanged = false;
        // The first read of the item's data that the disk did not give (a
        // bad sector): the parts on those bytes are missing from the
        // document, so it is not the whole item. ReadFaultText says where.
        std::optional<SourceFile::ReadFault> readFault;
        // Opening an item: its summary, its To text, and its RTF body when
        // the preview shows that (else empty).
        CItemInfo info;
        QString to;
        QString rtfBodyPath;
    };
    static const char* const kSourceChangedText;
    // "Input/output error at offset N": the system error of a failed read
    // and where the file could not be read.
    static QString ReadFaultText(const SourceFile::ReadFault& fault);
    // "N areas of the file could not be read (Input/output error at offset
    // N, ...): the folders and items on them may be missing."; empty when
    // every read was whole.
    static QString ReadFaultsText(const ReadFaultLog& faults);
    // Opens one item into the working folder: its MIME document with its
    // summary, To text and RTF body, and in listing mode the preview. Without a
    // usable working folder nothing is written anywhere: the item is not
    // opened, and GetLastErrorText() is kNoWorkFolderText.
    MessageDocument OpenItem(const ITEM_LOCATOR& locator);
    // The same, returning the document's path (empty when none could be
    // made). The kind argument is ignored: the class decides. A null locator
    // only empties the working folder of what the item opened last left.
    QString OpenItem(int kindIgnored, const ITEM_LOCATOR* locator);
    static const char* const kNoWorkFolderText;

private:
    // The tests drive the reading steps one by one through this seam.
    friend class CPstEngineSeam;

    void SetLastErrorText(const QString& text) { m_strLastError = text; }
    void SetCryptMethod(uint32_t method) { m_nCryptMethod = method; }
    // Where the on-disk fields of this file's layout lie.
    const PstLayout& Layout() const;
    // Reads the file in that layout from now on: the encoding and the roots
    // as the header gives them there.
    void TakeLayout(uint32_t ansi);
    uint64_t NbtRoot() const { return m_ibNbtRoot; }
    uint64_t BbtRoot() const { return m_ibBbtRoot; }
    uint64_t FileSize() const { return m_file.m_file.Size(); }
    // True when the source file is no longer the file that was opened: its
    // size or change time differ, or a read inside the size it had came back
    // short. One fstat; checked after each item is read.
    bool SourceChanged() const { return m_file.m_file.Changed(); }
    // Calls the pump; true when the scan or listing that runs is to stop
    // (false without a pump). During a scan a stop, once asked for, holds to
    // its end; while the scan builds the tree of what it found, the pump is
    // still called but not obeyed.
    bool Pump();

    // ---- B-trees
    bool CheckPage(const uint8_t* page, int* cEnt, int* cEntMax, int* cbEnt, int* cLevel, bool isBbt) const;
    void WalkTrees(std::vector<uint64_t>& nids, std::vector<uint64_t>& dataBids, std::vector<uint64_t>& subBids,
                   std::vector<uint64_t>& parentNids);
    // Advance scan: walks the newest trees the page scan found in place of
    // those whose roots the walks could not read, then harvests the pages
    // the scan deferred.
    void WalkStandInTrees();
    bool LookupBlock(uint64_t pageOffset, uint64_t bid, uint64_t* offset, uint64_t* size);
    // With lookup set: the node whose NID is the key. With lookup clear: every
    // message (NID type 4) whose parent is the key goes to onMessage with its
    // NID, data BID and subnode BID (the quick-scan listing of a folder).
    using MessageCallback = std::function<void(uint64_t nid, uint64_t dataBid, uint64_t subBid)>;
    void SearchNbt(uint64_t pageOffset, uint64_t key, bool lookup, uint64_t* dataBid, uint64_t* subBid,
                   const MessageCallback& onMessage = {});

    // ---- blocks
    // Reads the raw bytes of a block by BID (up to 64 KB); false when the block
    // cannot be found, is too large or lies past the end of the file.
    bool ReadRawBlock(uint64_t bid, std::vector<uint8_t>& out);
    // Decodes one block in place, or assembles the data of an XBLOCK/XXBLOCK
    // into it; leaves it unchanged when nothing applies.
    void ReadBlock(std::vector<uint8_t>& data, uint64_t bid, CBlockSpans* spans);
    // Appends the data of the subnode with that NID to the output; hands out its
    // own subnode BID. Returns the number of bytes written. A data block that
    // cannot be read is written as zeros of the size it must have had, so what
    // follows it stays at its offset; with no block readable nothing is
    // written. The output ends at the XBLOCK's stated total, and within the
    // item's write budget.
    uint64_t WriteSubnodeData(uint64_t nid, const CSubnodeList* subnodes, QIODevice* output, uint64_t* subBid);
    // The same into a new file of the working folder: a write that fails ends
    // the writing, and the writer keeps its error.
    uint64_t WriteSubnodeData(uint64_t nid, const CSubnodeList* subnodes, NewFileWriter& output, uint64_t* subBid);
    // The data of the subnode with that NID as a value of a property list:
    // while it stays within keepLimit bytes it is only held in memory (bytes);
    // a larger one goes to a new file at path, made only then and written as
    // WriteSubnodeData writes it, and nothing is held. failed: the file could
    // not be made or written whole (it is gone; the item's watch has the
    // error), or a block of the value could not be read from the source (the
    // value is missing; the fault is noted).
    struct SpilledValue {
        QByteArray bytes;
        uint64_t size = 0;
        bool inFile = false;
        bool failed = false;
    };
    SpilledValue SpillSubnodeData(uint64_t nid, const CSubnodeList* subnodes, const QString& path, qsizetype keepLimit);

    // ---- subnodes
    void ReadSubnodes(uint64_t bid, CSubnodeList* list);
    void ParseSubnodeBlock(const uint8_t* block, uint32_t size, CSubnodeList* list);

    // ---- property contexts
    void LoadPropertyContext(uint64_t bid, CPropList* out, const CSubnodeList* subnodes, CBlockSpans* spans);
    void ParsePropertyContext(const uint8_t* data, uint64_t size, CPropList* out, const CSubnodeList* subnodes,
                              const CBlockSpans* spans, bool listMode, uint16_t listSubnodeId = 0);

    // ---- named properties
    void BuildNamedPropMaps();
    void ParseNameIdEntries(const uint8_t* bytes, size_t length, const std::vector<QString>& guids);
    CNamedPropMap m_mapAppointment, m_mapJournal, m_mapTask, m_mapContact, m_mapNote;
    // The id this file gave the categories (PS_PUBLIC_STRINGS "Keywords");
    // 0 when it has none.
    uint16_t m_nKeywordsId = 0;
    KeptNames m_keptNames;

    bool ProcessMessage(uint64_t dataBid, uint64_t nid, uint64_t subBid, uint8_t lost);
    bool AddMessageRow(uint64_t offset, uint64_t size, uint64_t dataBid, uint64_t subBid, uint64_t nid, uint8_t lost);
    // The row of one message's properties; false when the row is discarded.
    bool MakeItemRow(const CPropList& props, const ITEM_LOCATOR& locator, uint8_t lost, ItemRow* row);
    // The recurrence of a listed appointment, when it has one this engine can expand.
    bool ReadRecurrence(const CPropList& props, AppointmentRecurrence* out) const;
    // The calendar entry of an appointment's properties; false when it has
    // no usable start.
    bool MakeCalendarEntry(const CPropList& props, uint64_t* startUtc, uint64_t* endUtc) const;
    // The sender as rows, the preview and the save steps show it.
    QString ResolveSender(const CPropList& props);
    // The sender as a mail document names it: resolved (ResolveSender's) when
    // that has an SMTP address, else the name with the best address the item
    // holds for its sender (an SMTP one, its entry ids' too, else an X.500
    // one).
    QString SenderMailbox(const CPropList& props, const QString& resolved) const;

    // Listing and save mode. A save listing switches to save mode for its
    // duration; a save step that opens items on its own uses the guard.
    bool IsSaveMode() const { return m_nItemMode == ItemTextMode::Save; }
    bool KeepsSource() const { return IsSaveMode() && m_bKeepSource; }
    class CSaveModeGuard {
    public:
        explicit CSaveModeGuard(CPstEngine& engine, ItemTextMode mode = ItemTextMode::Save)
            : m_engine(engine), m_previous(engine.m_nItemMode)
        {
            engine.m_nItemMode = mode;
        }
        ~CSaveModeGuard() { m_engine.m_nItemMode = m_previous; }
        CSaveModeGuard(const CSaveModeGuard&) = delete;
        CSaveModeGuard& operator=(const CSaveModeGuard&) = delete;

    private:
        CPstEngine& m_engine;
        ItemTextMode m_previous;
    };

    void ReadMessageParts(const CPropList& props, CMessageParts& parts);
    // Recipients from the recipient table (subnode 0x692); empty when the
    // table cannot be decoded.
    // kept, when given, gets every row's properties as the saved item keeps them.
    std::vector<CRecipient> ReadRecipientTable(const CSubnodeList& subnodes,
                                               std::vector<std::vector<KeptProperty>>* kept = nullptr);
    // The byte scan of the recipient table: "name<address>" entries joined by ';'.
    QString ReadRecipients(const CSubnodeList& subnodes);

    // Item text lines and the builders of the labelled texts.
    static QString AddByteLine(QString text, uint8_t value, const QString& label, ItemTextMode mode);
    static QString AddIntLine(QString text, int32_t value, const QString& label, ItemTextMode mode);
    static QString AddStringLine(QString text, const QString& value, const QString& label, ItemTextMode mode);
    QString BuildContactText(const CPropList& props, ItemTextMode mode) const;
    QString BuildTaskText(const CPropList& props, ItemTextMode mode) const;
    QString BuildJournalText(const CPropList& props, ItemTextMode mode) const;
    static QString BuildLabelRows(std::span<const ItemLabel> rows, const CNamedPropMap& map, const CPropList& props,
                                  ItemTextMode mode);
    QString BuildAppointmentText(const CPropList& props, ItemTextMode mode);

    // What the item opened last left behind.
    CItemInfo m_itemInfo;
    QString m_strTo;
    QString m_strRtfBodyPath;  // its RTF body when the preview shows that, else empty
    int64_t m_nAppointmentStart = 0;
    int m_nFolderImage = 0;

    // The data of one subnode, in memory and at most cap bytes, with blocks
    // that cannot be read as zeros in their place; its own subnode BID goes
    // to subBid.
    QByteArray ReadSubnodeBytes(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap, uint64_t* subBid);
    // The same, as the subnode's data blocks in order; a block that cannot be
    // read is an empty entry in its place.
    std::vector<QByteArray> ReadSubnodeBlocks(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap);
    // The node data of a data BID (an XBLOCK assembled, at most 64 KB), with
    // the spans of its blocks.
    bool LoadNodeData(uint64_t dataBid, std::vector<uint8_t>& data, CBlockSpans* spans);

    // B-tree helpers
    // keep: through the page cache, for pages that lookups read again;
    // otherwise through the block window, for a walk that reads each once.
    bool ReadPage(uint64_t offset, uint8_t* page, bool isBbt, int* cEnt, int* cbEnt, int* cLevel, bool keep = true);
    void WalkNbt(uint64_t offset, std::vector<uint64_t>* lists[4], int depth, std::unordered_set<uint64_t>& visited);
    void WalkBbt(uint64_t offset, int depth, std::unordered_set<uint64_t>& visited, uint64_t& pages);
    void ScanNbtLeaf(const uint8_t* page, int cEnt, int cbEnt, uint64_t key, bool lookup, uint64_t* dataBid,
                     uint64_t* subBid, const MessageCallback& onMessage);
    // False when the block lies past the end of the file, is too large, or
    // could not be read whole (the fault is noted): zeros read in place of
    // a bad sector's bytes are never data.
    bool ReadBlockAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out);
    // Keeps the first fault since the item's opening began, and counts them;
    // the scan's record and the source's take it too.
    void NoteReadFault(const SourceFile::ReadFault& fault);
    bool IsHeapBlock(const uint8_t* data, size_t size) const;
    bool AssembleInternal(const std::vector<uint8_t>& raw, uint64_t bid, std::vector<uint8_t>& out, CBlockSpans* spans);
    void DecodeWith(uint32_t method, uint8_t* data, size_t size, uint64_t bid) const;
    bool DecodeAsHeap(std::vector<uint8_t>& block, uint64_t bid, uint32_t* method) const;

    // The data blocks of one node's data, in order. A block that cannot be
    // found keeps its place: found is false and size is what it must have held.
    struct DataPiece {
        uint64_t bid = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        bool found = false;
    };
    struct DataPlan {
        std::vector<DataPiece> pieces;
        uint64_t stated = 0;     // the XBLOCK's total, 0 for a single block
        uint64_t cap = 0;        // what may be delivered of the data
        bool truncated = false;  // planning stopped at its limit
        bool AnyFound() const;
    };
    enum class NodeKind { ByBid, Internal, Data };
    DataPiece LocateBlock(uint64_t bid);
    uint64_t BlockDataBytes() const;
    DataPlan PlanNodeData(uint64_t dataBid, uint64_t budget, NodeKind kind = NodeKind::ByBid);
    DataPlan PlanFromXBlock(const std::vector<uint8_t>& raw, uint64_t limit);
    // Hands at most limit bytes of a node's data over block by block: the
    // decoded bytes of a block read, or (data null) the size of a gap. What
    // is handed over is charged to the item's budget. Returns its size.
    using PieceVisitor = std::function<void(const uint8_t* data, size_t size, uint64_t gap)>;
    uint64_t VisitNodeData(uint64_t dataBid, uint64_t limit, const PieceVisitor& visit,
                           NodeKind kind = NodeKind::ByBid);
    uint64_t VisitSubnodeData(uint64_t nid, const CSubnodeList* subnodes, uint64_t limit, uint64_t* subBid,
                              const PieceVisitor& visit);

    // Folder tree helpers
    QString ReadFolderProps(uint64_t dataBid, QString& cls, uint32_t& count);
    void BuildFolderTree(const std::vector<uint64_t>& nids, const std::vector<uint64_t>& dataBids,
                         const std::vector<uint64_t>& subBids, const std::vector<uint64_t>& parentNids);
    void RebuildFolderTree();
    // Puts the folder table into the tree (pruned after an advance scan).
    void InsertTree();

    CTempFolder m_tempFolder;
    QString m_strLastError;
    uint32_t m_bAnsi = 0;
    uint32_t m_nCryptMethod = 0;
    CPstFile m_file;
    uint64_t m_ibBbtRoot = 0;
    uint64_t m_ibNbtRoot = 0;
    CFolderTable m_folders;
    CFolderTreeBuilder m_tree{m_folders};
    IFolderTreeSink* m_pTree = nullptr;
    QString m_strSourcePath;
    CPageScanner m_scanner;
    uint8_t m_nScanMode = SCAN_MODE_QUICK;
    // The table entry of the nameless root folder that the file's own line
    // stands for (advance scan), else -1.
    int m_nFileLineIndex = -1;

    bool m_bScanning = false;     // a scan runs
    bool m_bScanStopped = false;  // the pump asked this scan to stop
    bool m_bFinishing = false;    // the scan builds the tree of what it found
    bool m_bHeaderIsPst = false;  // the file begins with a PST header
    // The header's version field did not name the layout, nor did its roots:
    // the layout was guessed from samples of the file, which the advance
    // scan checks against all of it.
    bool m_bLayoutGuessed = false;
    std::vector<uint8_t> m_header;  // the bytes of the header the engine reads
    // The walk from the header's root of that tree read no page of it.
    bool m_bNbtRootLost = false;
    bool m_bBbtRootLost = false;
    BtreePageCache m_pageCache;  // B-tree pages read so far
    // Reads the disk did not give: the first since the item opened last, and
    // how many so far (a value read while the count grew is not whole).
    std::optional<SourceFile::ReadFault> m_firstReadFault;
    uint64_t m_nReadFaults = 0;
    ReadFaultLog m_scanReadFaults;
    ReadFaultLog m_sourceReadFaults;
    BlockReadWindow m_blockWindow;  // blocks are read through it

    // ======== items: folder listing, opening, item texts ========
    CAppointmentColors& AppointmentColors();
    // Nested embedded messages: how deep, and which nodes are on the chain.
    struct ComposeChain {
        int depth = 0;
        std::vector<std::pair<uint64_t, uint64_t>> nodes;  // data BID, subnode BID
        int composed = 0;                                  // attached messages rebuilt for this item so far
        int examined = 0;                                  // subnodes looked at as attachment objects so far
    };
    // The document of one message (top level or embedded).
    MessageDocument ComposeMessage(CPropList& props, const CSubnodeList& subnodes, bool topLevel, ComposeChain& chain);
    MessageDocument OpenLocated(const ITEM_LOCATOR* locator);
    void ExtractAttachments(const CSubnodeList& subnodes, CAttachmentSet& set, ComposeChain& chain);
    // written: the file's bytes when they were written from memory; kept:
    // what the attachment (and an attached message) keeps of its source.
    // With unwritten also given, data whose bytes are at hand gets no file:
    // the path names a file still to be made from written (unwritten true).
    QString ExtractAttachment(uint64_t nid, QString& name, const CSubnodeList& subnodes, QString& contentType,
                              QString& contentId, ComposeChain& chain, QByteArray* written = nullptr,
                              KeptAttachment* kept = nullptr, bool* unwritten = nullptr);
    QString ComposeEmbedded(uint64_t dataBid, uint64_t subBid, ComposeChain& chain, KeptObject* kept = nullptr);
    void FlushRows(bool force);
    void ListAdvanceMode(uint64_t folderNid);
    // Whether two versions of one message (data and subnode BIDs) hold the
    // same item: the same subnodes, and node data alike byte for byte but
    // for the read flag. Anything unreadable counts as different.
    bool SameMessageContent(uint64_t dataA, uint64_t subA, uint64_t dataB, uint64_t subB);

    CEngineHooks m_hooks;
    // The save step of the save listing that runs, else empty.
    SAVEPROC m_pfnSaveMessage;
    bool ListFolder(TreeItemId folderItem, IItemListSink* grid, int folderImage);

    ItemTextMode m_nItemMode = ItemTextMode::Listing;
    bool m_bKeepSource = true;         // CSaveListing::keepSource of the listing under way
    IItemListSink* m_pGrid = nullptr;  // the grid of the listing that runs, else null
    std::vector<ItemRow> m_pendingRows;
    int64_t m_lastRowFlushMs = 0;
    bool m_bStopListing = false;  // the pump asked to stop during this listing
    // What opening one item (or reading the name map) may still write of node
    // data; unlimited otherwise. Damaged subnodes and property contexts can
    // name the same data any number of times, while all of a sound item lies
    // in the file once (and some of it is read twice).
    uint64_t m_itemWriteBudget = UINT64_MAX;
    uint64_t NodeWriteBudget() const { return 4 * FileSize() + (16u << 20); }
};
