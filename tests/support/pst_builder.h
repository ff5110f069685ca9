#pragma once
// PST fixture builder: small, exact PST files for tests, in both layouts and
// all three encodings, with ways to damage them and to find out where
// everything went.
//
// Three levels, each usable alone:
//   * blocks and pages   Writer(): data blocks (encoded or as given), blocks
//                        under chosen BIDs, node data split over XBLOCK/XXBLOCK,
//                        subnode trees, NBT entries, and by hand:
//                          Writer().WriteInternalBlock(MakeXBlock(Format(), 1, total, {c1, c2}))
//                          Writer().WriteInternalBlock(MakeSlBlock(Format(), entries))
//                        (pst_writer.h; the encoders are in pst_format.h);
//   * nodes              AddNode(nid, parent, image) with a NodeImage from
//                        pst_ltp.h (BuildPropertyContext, BuildTableContext,
//                        PlainNode), or AddPropertyContext; the node's blocks
//                        and subnodes are written and it enters the NBT;
//   * mail store         AddStandardStore, AddFolder, AddMessage, AddNameToIdMap.
//
// Typical use:
//   pstfix::PstBuilder b({pstfix::Layout::Ansi, 1, {4, 4, 3}});  // layout, crypt, fan-out
//   auto store = b.AddStandardStore();
//   auto inbox = b.AddFolder(store.top, {.name = "Inbox"});
//   pstfix::MessagePlan m;  m.subject = "Hello";  m.body = "Hi";
//   uint64_t msg = b.AddMessage(inbox, m);
//   b.Build();
//   b.ZeroPage(b.NbtLeafOf(msg));               // damage the NBT leaf holding it
//   QByteArray bytes = b.Image();               // or b.WriteFile(path)
//
// Damage before the build: DropBbtEntry, blocks written as given, nodes or
// folders held back from the NBT (live = false, then NodeEntry), stale leaf
// pages (AddStale*). After it: PatchBytes/PatchU, ZeroRange/ZeroPage,
// Truncate, SetIntermediateEntryIb, SetHeaderRoot, WriteStale*/
// CopyPageToFreeSpace, and the Reseal* calls that make a patch look sound.
//
// Conventions: data blocks are encoded with the header's method (cyclic key =
// low 32 bits of the BID); internal blocks never are. Blocks are 64-byte
// aligned and at most 8192 bytes on disk; the file ends with its last AMap
// interval (at least 271,360 bytes). Folder NIDs start at index 0x400
// (0x8002, 0x8022 ...), message NIDs at index 0x10000 (0x200004 ...), value
// subnodes are NID type 0x1F, attachments NID type 5 from index 0x400.
// Strings go in as 0x001F in the Unicode layout and 0x001E (Latin-1) in the
// ANSI layout unless given as PropValues. Queries are valid after Build();
// damage calls change only the bytes they name.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/pst_format.h"
#include "tests/support/pst_ltp.h"
#include "tests/support/pst_writer.h"

namespace pstfix {

struct BuildOptions {
    Layout layout = Layout::Unicode;
    int cryptMethod = 0;  // bCryptMethod: 0 none, 1 permute, 2 cyclic
    Fanout fanout;        // max entries per NBT leaf / BBT leaf / intermediate page
};

// The NIDs of a standard store.
struct StoreNids {
    uint64_t store = NID_MESSAGE_STORE;
    uint64_t root = NID_ROOT_FOLDER;
    uint64_t top = 0;           // "Top of Personal Folders" (IPM subtree)
    uint64_t deletedItems = 0;  // "Deleted Items" under top (0 when not made)
};

struct StoreSpec {
    QString displayName = QStringLiteral("Personal Folders");
    QString topName = QStringLiteral("Top of Personal Folders");
    bool deletedItems = true;
    bool nameRootFolder = false;  // Outlook leaves the root folder nameless
};

// Every member has an initializer, so designated initializers may name only
// the members they set.
struct FolderSpec {
    QString name{};
    QString containerClass = QStringLiteral("IPF.Note");
    std::optional<uint32_t> contentCount{};    // default: messages added to it
    std::optional<uint32_t> unreadCount{};     // default: its unread messages
    std::optional<bool> hasSubfolders{};       // default: whether folders were added under it
    bool withTables = true;                    // hierarchy, contents and associated contents tables
    bool live = true;                          // false: blocks written, NBT entry held back (see NodeEntry)
    std::optional<uint64_t> nid{};             // default: the next folder NID
    std::optional<uint64_t> parentOverride{};  // NBT parent other than the folder it was added to
    std::vector<PropValue> extraProps{};
    bool omitDisplayName = false;
};

struct RecipientSpec {
    QString name{};
    QString email{};
    uint32_t type = 1;  // 1 To, 2 Cc, 3 Bcc
    QString addressType = QStringLiteral("SMTP");
    // 0x0FFF; the table has the column when any recipient has one.
    QByteArray entryId{};
    std::vector<PropValue> extraProps{};  // further columns of the recipient table
};

struct AttachmentSpec {
    QString fileName{};
    QByteArray data{};    // 0x3701; large data goes to a subnode (and an XBLOCK)
    uint32_t method = 1;  // 0x3705, 1 = by value
    std::vector<PropValue> extraProps{};
    bool omitData = false;
};

struct MessagePlan {
    QString messageClass = QStringLiteral("IPM.Note");
    QString subject{};
    QString senderName{}, senderEmail{};
    uint64_t submitTime = 0, deliveryTime = 0;  // FILETIMEs; 0 leaves them out
    QString body{};                             // 0x1000, left out when empty
    QByteArray html{};                          // 0x1013 (binary), left out when empty
    QByteArray rtfCompressed{};                 // 0x1009 as given, left out when empty
    bool read = true;                           // 0x0E07 MSGFLAG_READ
    std::vector<RecipientSpec> recipients{};    // recipient table subnode 0x692 (always made)
    std::vector<AttachmentSpec> attachments{};  // attachment table 0x671 and one subnode each
    std::vector<PropValue> extraProps{};
    PcOptions pc{};  // heap layout of the message's property context
    bool live = true;
    std::optional<uint64_t> nid{};
};

// A named property for the name-to-id map. kind: 1 PS_MAPI, 2
// PS_PUBLIC_STRINGS, 3 = the GUID given.
struct NamedProp {
    int kind = 3;
    uint8_t guid[16] = {};
    bool byName = false;
    uint32_t lid = 0;        // numeric id when not by name
    QString name;            // when by name
    uint16_t propIndex = 0;  // the property id is 0x8000 + propIndex
};
// 16 GUID bytes from the usual text form ("00062002-0000-0000-c000-000000000046").
void GuidFromText(const char* text, uint8_t out[16]);
// A named property known by its numeric id in the property set guid (text
// form), mapped to the property id propId (0x8000 and above).
NamedProp NamedById(const char* guid, uint32_t lid, uint16_t propId);
// The appointment's start and end and the contact's file-under name, mapped
// to the property ids given.
std::vector<NamedProp> StartEndFileUnderNames(uint16_t start, uint16_t end, uint16_t fileUnder);

// Where a node's pieces went.
struct WrittenNode {
    uint64_t nid = 0, parentNid = 0, dataBid = 0, subBid = 0;
    std::vector<SlEntry> subnodes;  // the node's direct subnodes
    bool live = true;
};

// Writes the pieces of a NodeImage (subnodes first) and returns {data BID,
// subnode BID}; the node's direct subnode entries go to `subnodes`.
std::pair<uint64_t, uint64_t> WriteNodeImage(PstWriter& writer, const NodeImage& image,
                                             std::vector<SlEntry>* subnodes = nullptr);

class PstBuilder {
public:
    explicit PstBuilder(const BuildOptions& options = {});
    // Streams to the sink instead of memory (for files larger than memory);
    // Image(), the damage calls and DataBlocksOf/NbtLeafOf then have nothing
    // to work on.
    PstBuilder(const BuildOptions& options, Sink* output);
    ~PstBuilder();
    PstBuilder(const PstBuilder&) = delete;
    PstBuilder& operator=(const PstBuilder&) = delete;

    const Fmt& Format() const { return m_writer->Format(); }
    int CryptMethod() const { return m_options.cryptMethod; }

    // ---- mail store
    StoreNids AddStandardStore(const StoreSpec& spec = {});
    uint64_t AddFolder(uint64_t parentNid, const FolderSpec& spec);
    uint64_t AddMessage(uint64_t folderNid, const MessagePlan& spec);
    // live = false writes the map but holds its NBT entry back (see NodeEntry).
    void AddNameToIdMap(const std::vector<NamedProp>& props, bool live = true);
    // The property a string becomes in this layout (0x001F or 0x001E).
    PropValue Text(uint16_t id, const QString& text) const;

    // ---- nodes
    uint64_t NextNid(uint32_t type);
    // Writes a node (its blocks and subnodes) and, when live, its NBT entry.
    WrittenNode AddNode(uint64_t nid, uint64_t parentNid, const NodeImage& image, bool live = true);
    WrittenNode AddPropertyContext(uint64_t nid, uint64_t parentNid, const std::vector<PropValue>& props,
                                   const PcOptions& options = {}, bool live = true);
    // Writes the pieces of a NodeImage; returns {data BID, subnode BID}.
    std::pair<uint64_t, uint64_t> WriteImage(const NodeImage& image, std::vector<SlEntry>* subnodes = nullptr);
    // Direct access to blocks and NBT entries (see pst_writer.h).
    PstWriter& Writer() { return *m_writer; }
    void DropBbtEntry(uint64_t bid) { m_writer->DropBbtEntry(bid); }

    // ---- stale pages (written into free space at Build)
    // The NBT entry of a node, live or held back.
    NbtEntry NodeEntry(uint64_t nid) const;
    BbtEntry BlockEntry(uint64_t bid) const;  // valid for blocks written so far
    void AddStaleNbtLeaf(const std::vector<NbtEntry>& entries) { m_writer->AddStaleNbtLeaf(entries); }
    void AddStaleBbtLeaf(const std::vector<BbtEntry>& entries) { m_writer->AddStaleBbtLeaf(entries); }

    // After Build: stale pages placed into free space of the image (not
    // marked in the AMap), sealed for their new place. Returns the offset.
    uint64_t WriteStaleNbtLeaf(const std::vector<NbtEntry>& entries);
    uint64_t WriteStaleBbtLeaf(const std::vector<BbtEntry>& entries);
    // A copy of a built page, e.g. of a live leaf before its entries are altered.
    uint64_t CopyPageToFreeSpace(uint64_t pageOffset);
    // The entries of a leaf page in the image.
    std::vector<NbtEntry> ReadNbtLeaf(uint64_t pageOffset) const;
    std::vector<BbtEntry> ReadBbtLeaf(uint64_t pageOffset) const;

    // ---- build and output
    bool Build();
    bool IsBuilt() const { return m_built; }
    QByteArray Image() const;
    bool WriteFile(const QString& path) const;

    // ---- what was built
    uint64_t NbtRootOffset() const { return m_writer->Header().nbtRootIb; }
    uint64_t BbtRootOffset() const { return m_writer->Header().bbtRootIb; }
    // Pages of one tree; level -1 for all levels. Stale copies are included
    // (PageRecord::stale) unless live-only is asked for.
    std::vector<PageRecord> Pages(bool nbt, int level = -1, bool liveOnly = false) const;
    struct BlockPlace {
        uint64_t ib = 0, diskSize = 0;
        uint16_t cb = 0;
    };
    std::optional<BlockPlace> Block(uint64_t bid) const;
    const std::vector<NbtEntry>& Nodes() const { return m_writer->Nodes(); }
    const WrittenNode* Node(uint64_t nid) const;
    // The data blocks (in order) behind a data BID: itself, or the children
    // of its XBLOCK/XXBLOCK.
    std::vector<uint64_t> DataBlocksOf(uint64_t bid) const;
    // The NBT leaf page (offset) that holds the NID, 0 when none.
    uint64_t NbtLeafOf(uint64_t nid) const;

    // ---- damage (after Build)
    void PatchBytes(uint64_t offset, const QByteArray& bytes);
    void PatchU(uint64_t offset, uint64_t value, int width);
    void ZeroRange(uint64_t offset, uint64_t length);
    void ZeroPage(uint64_t offset) { ZeroRange(offset, PAGE_BYTES); }
    void Truncate(uint64_t length);
    // The child offset of entry `index` of an intermediate page.
    void SetIntermediateEntryIb(uint64_t pageOffset, int index, uint64_t ib, bool reseal = true);
    // The header's root pointer of one tree (BID too when given).
    void SetHeaderRoot(bool nbt, uint64_t ib, std::optional<uint64_t> bid = {}, bool reseal = true);
    void ResealPage(uint64_t pageOffset);  // page CRC (and signature) after a patch
    void ResealBlock(uint64_t bid);        // block CRC after a patch
    void ResealHeader();

private:
    struct PendingFolder {
        uint64_t nid, parent;
        FolderSpec spec;
        std::vector<uint64_t> messages;
        uint32_t unread = 0;
        std::vector<uint64_t> children;
    };
    void WriteFolder(PendingFolder& f);
    uint64_t PlaceStalePage(const Bytes& page, uint8_t ptype);
    std::vector<uint64_t> DataBlocksOf(uint64_t bid, int depth) const;
    const uint8_t* ImageAt(uint64_t offset, uint64_t size) const;
    NodeImage HierarchyTable(const PendingFolder& f) const;
    NodeImage ContentsTable(const PendingFolder& f) const;
    std::vector<PropValue> StoreProps(const StoreSpec& spec, const StoreNids& nids) const;

    BuildOptions m_options;
    MemorySink m_sink;
    Sink* m_output;  // m_sink or the caller's
    std::unique_ptr<PstWriter> m_writer;
    bool m_built = false;
    QByteArray m_image;
    std::map<uint32_t, uint32_t> m_nextIndex;
    std::map<uint64_t, WrittenNode> m_written;
    std::vector<NbtEntry> m_heldBack;
    std::vector<PendingFolder> m_folders;
    std::map<uint64_t, std::vector<PropValue>> m_contentsRows;  // what contents tables list, by message
    StoreSpec m_storeSpec;
    std::optional<StoreNids> m_store;
};

}  // namespace pstfix
