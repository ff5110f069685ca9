#pragma once
// The advance scan: every 512-byte page of the source file is examined and the
// entries of every page that passes for an NBT or BBT leaf are harvested into
// record lists, whether or not the live B-trees still reach it.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/source_file.h"
#include "record_list.h"
#include "sinks.h"

class CPieceReader;

// Memory for the scan's tables of many MB, each filled once: from 2 MB up
// it lies on 2 MB boundaries, rounded up to whole 2 MB, and asks for
// transparent huge pages, so that filling it takes a page fault per 2 MB
// rather than one per 4 KB (on some virtual machines the faults cost more
// than the filling). Only a hint: where huge pages are not granted, nothing
// else changes.
void* AllocateScanTable(size_t bytes);
void FreeScanTable(void* data, size_t bytes);
template <typename T>
struct ScanTableAllocator {
    using value_type = T;
    ScanTableAllocator() = default;
    template <typename U>
    explicit ScanTableAllocator(const ScanTableAllocator<U>&)
    {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateScanTable(n * sizeof(T))); }
    void deallocate(T* data, size_t n) { FreeScanTable(data, n * sizeof(T)); }
    bool operator==(const ScanTableAllocator&) const { return true; }
};
template <typename T>
using ScanTable = std::vector<T, ScanTableAllocator<T>>;
struct PstLayout;
struct NbtLeafEntry;

// The shape test every B-tree page must pass before its entries are used.
bool CheckBtPageShape(const uint8_t* page, const PstLayout& layout, bool isBbt, int* cEnt, int* cEntMax, int* cbEnt,
                      int* cLevel);
// Whether the page passes for a B-tree page of the layout: its type twice in
// its trailer and the shape of its tree and level.
bool IsTreePageOf(const uint8_t* page, const PstLayout& layout);
// Whether an NBT leaf entry can be what its NID type says: no NID has bits
// in the upper half of a Unicode entry's 64-bit field, a message lies in a
// folder, and a folder lies in a folder or in none. Entries of pages that
// other data has partly overwritten fail this and are passed over.
bool IsPlausibleNodeEntry(const NbtLeafEntry& entry);

class CPageScanner {
public:
    CPageScanner();
    virtual ~CPageScanner();

    // Wiring, set by the engine and the frame.
    IProgressSink* m_pProgress = nullptr;
    PUMPPROC m_pfnPump;
    const SourceFile* m_pFile = nullptr;
    // Told of each read of the file that failed (on the scan's thread).
    std::function<void(const SourceFile::ReadFault&)> m_onReadFault;
    uint32_t m_bAnsi = 1;
    const PstLayout& Layout() const;
    int64_t m_nChunkSize = 0x10000;
    int64_t m_nFileSize = 0;

    // The fourteen lists, in three groups of parallel lists plus "LPO".
    CRecordListFile folderNids{8, "SDNLListDId"};
    CRecordListFile folderDataBids{8, "SDNLListFOII"};
    CRecordListFile folderSubBids{8, "SDNLListFOIILD"};
    CRecordListFile folderParents{8, "SDNLListPID"};
    CRecordListFile folderSources{1, "SDNLID"};
    CRecordListFile messageNids{8, "SDNLListDId2"};
    CRecordListFile messageDataBids{8, "SDNLListFOII2"};
    CRecordListFile messageSubBids{8, "SDNLListFOIILD2"};
    CRecordListFile messageParents{8, "SDNLListPID2"};
    CRecordListFile messageSources{1, "SDNLID2"};
    CRecordListFile blockBids{8, "SONListID"};
    CRecordListFile blockOffsets{8, "SONListFO"};
    CRecordListFile blockSizes{2, "SONListS"};
    CRecordListFile walkedPages{8, "LPO"};
    // Blocks met by their trailers during the raw scan (BID, offset in the
    // low 48 bits and size in the high 16 of the second word): where a BBT
    // page that named a block is lost, its trailer still tells where it is.
    CRecordListFile trailerBlocks{16, "SONListTR"};

    // The raw scan starts reading and examining the file at once, beside
    // the B-tree walks, and takes what it read once ScanFile comes; a scan
    // that ends before that stops the reading.
    void StartReading();
    void StopReading();
    void ScanFile();
    // The trailers and then the pages of a buffer read at fileOffset.
    void ScanBuffer(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset);
    // Counts a B-tree page, and harvests it, or (while pages are deferred)
    // keeps its place for later and weighs it as a stand-in root.
    void ScanPage(const uint8_t* page, uint64_t offset = 0);
    void HarvestPage(const uint8_t* page);

    // Where the walks found no tree of a kind (its root is lost with the
    // header, or damaged), the newest tree the pages hold stands in for it:
    // what it indexes is live. Its pages must be walked before the rest are
    // harvested, as the live trees' are, so while deferring the raw scan
    // harvests no page; it keeps the places of the B-tree pages and, of each
    // kind, the newest root: the page of the highest level and, among those,
    // of the highest page BID (BIDs grow as the file is written, and a
    // tree's every change writes its root anew).
    void DeferPages(bool defer) { m_bDeferPages = defer; }
    // The newest root found of that tree; false when the pages held none.
    bool NewestRoot(bool bbt, uint64_t* offset) const;
    // Harvests the deferred pages that no walk read since, in file order,
    // and stops deferring.
    void HarvestDeferredPages();
    bool CheckPage(const uint8_t* page, int* cEnt, int* cEntMax, int* cbEnt, int* cLevel, bool bbt) const;
    void HarvestNbtLeaf(const uint8_t* page, uint8_t source);
    void HarvestBbtLeaf(const uint8_t* page);

    // A page that a tree walk read and used; the raw scan passes over it.
    void RecordWalkedPage(uint64_t offset);
    bool WasWalked(uint64_t offset) const;

    // The harvested entry of the BID (bit 0 of the BID sought is ignored):
    // of several, the first whose block trailer names the BID, else the first.
    bool FindBlock(uint64_t bid, uint64_t* offset, uint64_t* size) const;
    bool FindBlockToLists(uint64_t bid, std::vector<uint64_t>& offsets, std::vector<uint64_t>& sizes) const;

    // The newest harvested NBT entry of the name-to-id map, if any.
    bool FindNameToIdMap(uint64_t* dataBid, uint64_t* subBid) const;

    // Pages of the raw scan that passed the B-tree page checks, leaves or not.
    uint64_t TreePagesSeen() const { return m_treePages; }
    // Set before the scan starts reading: the pages of both layouts are
    // counted, for a layout that was only guessed.
    bool m_bCountLayouts = false;
    // Pages of the whole file (walked or not) that pass for B-tree pages of
    // the layout scanned in (other false) or of the other layout, when they
    // are counted. Only a scan that ran to its end has counted them all.
    uint64_t LayoutTreePages(bool other) const { return m_layoutTreePages[other ? 1 : 0]; }
    // Forgets everything harvested, walked and counted, for a scan anew.
    void Reset();

    // Distinct BIDs harvested so far.
    uint64_t BlockCount() const
    {
        MergeBlockIndex();
        const auto& table = m_blockIndex.sorted;
        uint64_t distinct = 0;
        for (size_t i = 0; i < table.size(); ++i)
            distinct += i == 0 || table[i].bid != table[i - 1].bid;
        return distinct;
    }

private:
    struct BlockSlot {
        uint64_t bid;
        uint64_t offset;
        uint32_t size;
    };
    // Harvested BBT entries by BID, every distinct location of a BID in
    // harvest order (FindBlock chooses among them). The three
    // block lists already hold every entry in harvest order; before a lookup
    // the entries harvested since the last one are read back from them,
    // sorted and merged, so the table is built with one exact allocation
    // rather than grown entry by entry. A B-tree walk delivers its entries in
    // BID order already, and the raw scan's stale copies are few.
    struct BlockIndex {
        ScanTable<BlockSlot> sorted;
        uint64_t merged = 0;  // list records already in the table
    };
    void MergeBlockIndex() const;
    void NoteReadFault(const SourceFile::ReadFault& fault);
    // Reads one page whole; a read that fails is noted, and is no page.
    bool ReadPage(uint64_t offset, uint8_t* page);
    // Whether the trailer of the block at offset states this size and BID.
    bool TrailerNamesBlock(uint64_t bid, uint64_t offset, uint64_t size) const;
    // The trailers of the buffer's 64-byte units whose signature matches
    // their place and BID go to trailerBlocks.
    void HarvestTrailers(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset);
    // The B-tree pages of the buffer that no walk read are harvested.
    void ScanPages(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset);
    bool FindBlockByTrailer(uint64_t bid, uint64_t* offset, uint64_t* size) const;
    // A record of trailerBlocks as stored: the BID, then the block's offset
    // in the low 48 bits and its size in the high 16.
    struct TrailerSlot {
        uint64_t bid;
        uint64_t place;
        uint64_t Offset() const { return place & ((uint64_t{1} << 48) - 1); }
        uint64_t Size() const { return place >> 48; }
    };
    static_assert(sizeof(TrailerSlot) == 16);
    struct TrailerIndex {
        ScanTable<TrailerSlot> sorted;
        uint64_t merged = 0;  // list records already in the table
    };
    std::unique_ptr<CPieceReader> m_reader;  // between StartReading and ScanFile
    bool m_bDeferPages = false;
    CRecordListFile m_deferredPages{8, "SDPAGES"};
    struct RootCandidate {
        uint64_t offset = 0;
        uint64_t bid = 0;
        int level = -1;
    };
    RootCandidate m_newestRoot[2];  // the node tree's, the block tree's
    mutable TrailerIndex m_trailerIndex;
    mutable BlockIndex m_blockIndex;
    std::vector<uint64_t> m_walkedBits;  // one bit per 512-byte page
    uint64_t m_treePages = 0;
    uint64_t m_layoutTreePages[2] = {0, 0};
    // Every distinct (data BID, subnode BID) harvested for the name-to-id
    // map, up to a bound that no sound file comes near.
    static constexpr size_t kMaxNameMapVersions = 4096;
    std::vector<std::pair<uint64_t, uint64_t>> m_nameMaps;
};
