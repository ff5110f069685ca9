// The fixture builder's output, read back by the independent test reader
// (mini_reader.h) and, where installed, by pffexport: what it writes has to be
// a PST as the published format describes it, in both layouts and with all
// three encodings.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

#include "tests/support/mini_reader.h"
#include "tests/support/pst_builder.h"

using namespace pstfix;

namespace {

// Reads the builder's current image, so each call sees every patch applied to the builder since
// Build.
minipst::Reader Read(const PstBuilder& b)
{
    minipst::Reader r;
    const QByteArray img = b.Image();
    r.LoadBytes(reinterpret_cast<const uint8_t*>(img.constData()), static_cast<size_t>(img.size()));
    return r;
}

// Keeps only the low byte of each character, taking every second byte when utf16 is set, so it
// gives the right text for ASCII only.
std::string Str(const std::vector<uint8_t>& v, bool utf16)
{
    std::string s;
    for (size_t i = 0; i < v.size(); i += utf16 ? 2 : 1)
        s.push_back(static_cast<char>(v[i]));
    return s;
}

// Checks the map bit of every 64-byte slot the range covers. The slot's map page is the interval
// start at or below it; the bits begin 4 bytes into the page in ANSI files and at its start in
// Unicode ones, most significant bit first. Example: a slot 640 bytes past its map page is slot
// 10, so bitmap byte 1 with mask 0x80 >> 2 = 0x20.
bool Allocated(const minipst::Reader& r, uint64_t ib, uint64_t size)
{
    for (uint64_t at = ib; at < ib + size; at += 64) {
        const uint64_t amap = FIRST_AMAP_AT + (at - FIRST_AMAP_AT) / AMAP_INTERVAL_BYTES * AMAP_INTERVAL_BYTES;
        const uint64_t slot = (at - amap) / 64;
        const uint8_t byte = r.file[amap + (r.unicode ? 0 : 4) + slot / 8];
        if (!(byte & (0x80 >> (slot % 8))))
            return false;
    }
    return true;
}

struct Fixture {
    StoreNids store;
    uint64_t inbox = 0, sub = 0;
    std::vector<uint64_t> messages;
};

// A store with two folders and a handful of messages; small fan-out makes
// both trees three levels deep.
Fixture Populate(PstBuilder& b, int messages = 10)
{
    Fixture fx;
    fx.store = b.AddStandardStore();
    FolderSpec in;
    in.name = "Inbox";
    fx.inbox = b.AddFolder(fx.store.top, in);
    FolderSpec sub;
    sub.name = "Projects";
    sub.containerClass = "IPF.Task";
    fx.sub = b.AddFolder(fx.inbox, sub);
    // Odd-numbered messages go to Projects and even ones to Inbox, 5 each for the default 10.
    for (int i = 0; i < messages; ++i) {
        MessagePlan m;
        m.subject = QString("Message %1").arg(i);
        m.senderName = "Alice";
        m.body = QString("line %1\n").arg(i).repeated(i * 400 + 1);  // the later ones spill into subnodes
        m.deliveryTime = FileTimeFromUnix(1700000000 + i);
        m.recipients.push_back({"Bob", "bob@example.com", 1});
        // Messages 0, 3, 6 and 9 get one attachment of i*4000+7 bytes: 7, 12007, 24007 and 36007.
        if (i % 3 == 0)
            m.attachments.push_back({"data.bin", QByteArray(i * 4000 + 7, static_cast<char>('a' + i)), 1, {}, false});
        fx.messages.push_back(b.AddMessage(i % 2 ? fx.sub : fx.inbox, m));
    }
    return fx;
}

struct Variant {
    Layout layout;
    int crypt;
};
const Variant kVariants[] = {{Layout::Ansi, 0},    {Layout::Ansi, 1},    {Layout::Ansi, 2},
                             {Layout::Unicode, 0}, {Layout::Unicode, 1}, {Layout::Unicode, 2}};

std::string Name(const Variant& v)
{
    return std::string(v.layout == Layout::Unicode ? "unicode" : "ansi") + "/crypt" + std::to_string(v.crypt);
}

TEST(PstBuilder, WritesSoundFilesInEveryLayoutAndEncoding)
{
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(Name(v));
        // Leaf pages are capped at 3 entries and intermediate pages at 2, so a few dozen entries
        // already give several levels; the cEnt bound checked below is 2 for intermediate pages in
        // every variant.
        PstBuilder b({v.layout, v.crypt, {3, 3, v.crypt == 0 ? 1 : 2}});  // 1 is taken as 2
        const Fixture fx = Populate(b);
        ASSERT_TRUE(b.Build());
        const minipst::Reader r = Read(b);
        EXPECT_TRUE(r.problems.empty()) << r.problems.front();
        EXPECT_EQ(r.unicode, v.layout == Layout::Unicode);
        EXPECT_EQ(r.crypt, v.crypt);
        // fileEof in the header must equal the image size exactly.
        EXPECT_EQ(r.fileEof, r.file.size());
        EXPECT_EQ(r.amapValid, 2);
        EXPECT_EQ(r.nbtRoot, b.NbtRootOffset());

        // Both trees got deep from the small fan-out, and every level's pages are full up to it.
        int nbtDepth = 0, bbtDepth = 0;
        for (const minipst::PageInfo& p : r.pages) {
            (p.nbt ? nbtDepth : bbtDepth) = std::max(p.nbt ? nbtDepth : bbtDepth, p.level);
            EXPECT_LE(p.cEnt, p.level ? 2 : 3);
        }
        EXPECT_GE(nbtDepth, 2);
        EXPECT_GE(bbtDepth, 2);

        // NBT: the fixed nodes and the folder hierarchy.
        ASSERT_NE(r.Node(NID_MESSAGE_STORE), nullptr);
        ASSERT_NE(r.Node(NID_ROOT_FOLDER), nullptr);
        EXPECT_EQ(r.Node(NID_ROOT_FOLDER)->parent, NID_ROOT_FOLDER);
        EXPECT_EQ(r.Node(fx.store.top)->parent, NID_ROOT_FOLDER);
        EXPECT_EQ(r.Node(fx.sub)->parent, fx.inbox);
        EXPECT_EQ(r.Node(fx.messages[1])->parent, fx.sub);
        // A NID holds its type in the low 5 bits, as the & 0x1F checks show, so the first message
        // carries index 0x10000 above them (0x10000 << 5 = 0x200000).
        EXPECT_EQ(fx.messages[0], 0x200004u);
        EXPECT_EQ(fx.inbox & 0x1F, NID_TYPE_NORMAL_FOLDER);

        // Data blocks decode (with their own BID as cyclic key) to heaps;
        // internal blocks are stored plain; everything is allocated in the AMap.
        const minipst::NodeRef* folder = r.Node(fx.inbox);
        const std::vector<uint8_t> plain = r.Plain(folder->data);
        ASSERT_GE(plain.size(), 4u);
        EXPECT_EQ(plain[2], 0xEC);
        EXPECT_EQ(plain[3], 0xBC);
        // Only an encoded file stores bytes that differ from the decoded heap; with crypt 0 raw
        // and plain are the same.
        if (v.crypt != 0) {
            EXPECT_NE(r.Raw(folder->data)[2], 0xEC);
        }
        for (const auto& [bid, ref] : r.blocks) {
            // BIDs with bit 2 set are internal blocks, stored unencoded, whose first byte is the
            // block type: 1 for XBLOCK and XXBLOCK, 2 for SLBLOCK and SIBLOCK, as the split and
            // subnode tests check.
            if (bid & 2) {
                const uint8_t btype = r.Raw(bid)[0];
                EXPECT_TRUE(btype == 1 || btype == 2) << bid;
            }
            // Every slot of each block's on-disk size, derived from its data size cb, must be
            // marked in the map, and so must all 512 bytes of each B-tree page.
            EXPECT_TRUE(Allocated(r, ref.ib, BlockDiskSize(b.Format(), ref.cb))) << bid;
        }
        for (const minipst::PageInfo& p : r.pages)
            EXPECT_TRUE(Allocated(r, p.ib, 512));

        // Folder properties as the engine reads them.
        const auto props = r.ReadPc(fx.sub);
        const bool u = v.layout == Layout::Unicode;
        ASSERT_TRUE(props.count(0x3001));
        EXPECT_EQ(props.at(0x3001).type, u ? PT_UNICODE : PT_STRING8);
        EXPECT_EQ(Str(props.at(0x3001).value, u), "Projects");
        EXPECT_EQ(Str(props.at(0x3613).value, u), "IPF.Task");
        // Five, because the odd-numbered messages 1, 3, 5, 7 and 9 went to Projects; the 4-byte
        // value is little-endian.
        EXPECT_EQ(props.at(0x3602).value, (std::vector<uint8_t>{5, 0, 0, 0}));  // the odd messages
        EXPECT_EQ(r.ReadPc(fx.inbox).at(0x360A).value[0], 1);                   // has a subfolder
    }
}

TEST(PstBuilder, AllocationMapsSitAtTheirIntervalsAndMapOnlyWhatIsUsed)
{
    PstBuilder b({Layout::Unicode, 0, {}});
    const Fixture fx = Populate(b, 2);
    // Enough data to need a second AMap interval.
    MessagePlan big;
    big.subject = "big";
    // A 300000-byte attachment pushes the file past the start of the third map interval, which the
    // ASSERT_GE below requires.
    big.attachments.push_back({"big.bin", QByteArray(300000, 'z'), 1, {}, false});
    b.AddMessage(fx.inbox, big);
    // An NBT entry for folder index 0x7000 that no live leaf holds; it reaches the file only
    // through the stale leaf page.
    NbtEntry ghost{MakeNid(NID_TYPE_NORMAL_FOLDER, 0x7000), 0x1234, 0, fx.inbox};
    b.AddStaleNbtLeaf({ghost});
    ASSERT_TRUE(b.Build());
    const minipst::Reader r = Read(b);
    EXPECT_TRUE(r.problems.empty());
    ASSERT_GE(r.file.size(), AMapOffset(2));
    // amapLast is the map page of interval size / AMAP_INTERVAL_BYTES - 1: a file 2.5 intervals
    // long would give AMapOffset(1).
    EXPECT_EQ(r.amapLast, AMapOffset(r.file.size() / AMAP_INTERVAL_BYTES - 1));
    for (uint64_t n = 0; AMapOffset(n) < r.file.size(); ++n) {
        const uint8_t* page = &r.file[AMapOffset(n)];
        // In this Unicode file each map page has its page type at byte 496 and a CRC of its first
        // 496 bytes at offset 500.
        EXPECT_EQ(page[496], PTYPE_AMAP);
        EXPECT_EQ(page[0], 0xFF);  // maps itself
        if (n % 8 == 0) {
            EXPECT_EQ(page[1], 0xFF);  // the PMap after it
        }
        EXPECT_EQ(minipst::Crc(page, 496), minipst::U32At(page + 500));
    }
    // The stale page lies in space the AMap calls free and still reads as an NBT leaf.
    const std::vector<PageRecord> stale = [&] {
        std::vector<PageRecord> s;
        for (const PageRecord& p : b.Pages(true))
            if (p.stale)
                s.push_back(p);
        return s;
    }();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_FALSE(Allocated(r, stale[0].ib, 512));
    EXPECT_EQ(r.file[stale[0].ib + 496], PTYPE_NBT);
    // The leaf's first 4 bytes are the key of its first entry, here the ghost's NID.
    EXPECT_EQ(minipst::U32At(&r.file[stale[0].ib]), ghost.nid);
    EXPECT_EQ(r.Node(ghost.nid), nullptr);  // not reachable from the root
    // Free space adds up.
    uint64_t freeSlots = 0;
    // Counts clear bits in all 496 bitmap bytes of every map page; each clear bit is 64 free
    // bytes, so the header's free total must equal freeSlots * 64.
    for (uint64_t n = 0; AMapOffset(n) < r.file.size(); ++n)
        for (int i = 0; i < 496 * 8; ++i)
            freeSlots += !(r.file[AMapOffset(n) + i / 8] & (0x80 >> (i % 8)));
    EXPECT_EQ(r.amapFree, freeSlots * 64);
}

TEST(PstBuilder, PropertyContextsHoldEveryKindOfValue)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Unicode ? "unicode" : "ansi");
        PstBuilder b({layout, 1, {}});
        const QByteArray big(5000, 'B');
        // One value of each property type, plus a 5000-byte binary too big to stay in the heap.
        std::vector<PropValue> props{PropValue::Int32(0x0E07, 5),
                                     PropValue::Int16(0x0017, -2),
                                     PropValue::Bool(0x0E1B, true),
                                     PropValue::Int64(0x0E08, 0x1122334455667788LL),
                                     PropValue::Systime(0x0039, FileTimeFromUnix(0)),
                                     PropValue::Unicode(0x0037, "Hi"),
                                     PropValue::String8(0x0E1D, QByteArray("\x01\x05subject", 9)),
                                     PropValue::Binary(0x1009, big),
                                     PropValue::MvInt32(0x6800, {1, 2}),
                                     PropValue::MvUnicode(0x6801, {"a", "bc"})};
        const uint64_t plainNid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000);
        b.AddPropertyContext(plainNid, NID_ROOT_FOLDER, props);
        // The same properties spread over heap blocks of 64 bytes, with a BTH index level.
        PcOptions spread;
        // Heap blocks of at most 64 bytes force the values over many blocks.
        spread.maxHeapBlock = 64;
        spread.forceBthIndex = true;
        const uint64_t spreadNid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10001);
        b.AddPropertyContext(spreadNid, NID_ROOT_FOLDER, props, spread);
        ASSERT_TRUE(b.Build());
        const minipst::Reader r = Read(b);
        EXPECT_TRUE(r.problems.empty());

        for (uint64_t nid : {plainNid, spreadNid}) {
            const auto p = r.ReadPc(nid);
            ASSERT_EQ(p.size(), props.size()) << nid;
            EXPECT_EQ(p.at(0x0E07).value, (std::vector<uint8_t>{5, 0, 0, 0}));
            // A 16-bit value is stored in 4 bytes: -2 as FE FF followed by two zero bytes.
            EXPECT_EQ(p.at(0x0017).value, (std::vector<uint8_t>{0xFE, 0xFF, 0, 0}));
            EXPECT_EQ(p.at(0x0E1B).value, (std::vector<uint8_t>{1, 0, 0, 0}));
            EXPECT_EQ(p.at(0x0E08).value, (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
            EXPECT_EQ(p.at(0x0039).value.size(), 8u);
            // FileTimeFromUnix(0) gives the FILETIME of the Unix epoch, 116444736000000000 ticks
            // of 100 ns.
            EXPECT_EQ(minipst::U64At(p.at(0x0039).value.data()), 116444736000000000ULL);
            EXPECT_EQ(p.at(0x0037).value, (std::vector<uint8_t>{'H', 0, 'i', 0}));
            EXPECT_EQ(Str(p.at(0x0E1D).value, false), std::string("\x01\x05subject", 9));
            EXPECT_EQ(p.at(0x6800).value, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
            // The value begins with a count of 2 and two 4-byte offsets, 4 + 2*4 = 12 bytes, so
            // "a" starts at 12 and, 2 bytes later, "bc" at 14.
            EXPECT_EQ(p.at(0x6801).value,
                      (std::vector<uint8_t>{2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}));
            // Too large for the heap: a subnode of NID type 0x1F, its data in an XBLOCK.
            const minipst::Reader::Prop& rtf = p.at(0x1009);
            EXPECT_EQ(rtf.hnid & 0x1F, NID_TYPE_LTP);
            EXPECT_EQ(rtf.value, std::vector<uint8_t>(big.begin(), big.end()));
        }
        // The spread heap really spans blocks: an XBLOCK node whose records
        // name HIDs in later blocks, and one index level in its BTH.
        const minipst::NodeRef* n = r.Node(spreadNid);
        // Bit 2 of the data BID marks an internal block, so the spread heap sits under an XBLOCK.
        EXPECT_TRUE(n->data & 2);
        const minipst::Reader::Heap heap = r.LoadHeap(n->data);
        EXPECT_GT(heap.spans.size(), 3u);
        EXPECT_EQ(minipst::Reader::ReadBth(heap, heap.userRoot).levels, 1);
        int laterBlocks = 0;
        // A heap id has 0 in its low 5 bits and the heap block's index in its upper 16 bits, so a
        // nonzero index means the value lives past the first block.
        for (const auto& [id, prop] : r.ReadPc(spreadNid))
            laterBlocks += (prop.hnid & 0x1F) == 0 && (prop.hnid >> 16) > 0;
        EXPECT_GT(laterBlocks, 0);
        // The plain one: the BTH header is the heap's first allocation.
        const minipst::Reader::Heap flat = r.LoadHeap(r.Node(plainNid)->data);
        EXPECT_EQ(flat.userRoot, 0x20u);
        EXPECT_EQ(minipst::Reader::ReadBth(flat, flat.userRoot).levels, 0);
    }
}

TEST(PstBuilder, SplitsLargeNodeDataOverXblocksAndXxblocks)
{
    struct Case {
        // Unicode blocks hold 8176 data bytes and ANSI ones 8180, so each size sits on one side of
        // a limit; 1021 * 8176 + 1 is one byte more than 1021 full Unicode blocks, more than one
        // XBLOCK lists here, so it needs an XXBLOCK.
        Layout layout;
        size_t size;
        int level;  // 0 data block, 1 XBLOCK, 2 XXBLOCK
    } cases[] = {{Layout::Unicode, 8176, 0},
                 {Layout::Unicode, 8177, 1},
                 {Layout::Ansi, 8180, 0},
                 {Layout::Ansi, 3 * 8180 + 5, 1},
                 {Layout::Unicode, 1021 * 8176 + 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        PstBuilder b({c.layout, 2, {}});
        Bytes data(c.size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 8176);
        const uint64_t bid = b.Writer().WriteNodeData(data);
        b.Writer().AddNode({MakeNid(NID_TYPE_INTERNAL, 0x500), bid, 0, 0});
        ASSERT_TRUE(b.Build());
        const minipst::Reader r = Read(b);
        EXPECT_TRUE(r.problems.empty());
        EXPECT_EQ(r.NodeData(bid), data);
        if (c.level == 0) {
            EXPECT_FALSE(bid & 2);
            continue;
        }
        const std::vector<uint8_t> x = r.Raw(bid);
        EXPECT_EQ(x[0], 1);
        EXPECT_EQ(x[1], c.level);
        // Bytes 4 to 7 of an XBLOCK or XXBLOCK hold the total data size of the node.
        EXPECT_EQ(minipst::U32At(&x[4]), c.size);  // lcbTotal
        // One data block per MaxBlockData bytes, rounded up: 3 * 8180 + 5 ANSI bytes take 4
        // blocks.
        EXPECT_EQ(b.DataBlocksOf(bid).size(), (c.size + b.Format().MaxBlockData() - 1) / b.Format().MaxBlockData());
    }
}

TEST(PstBuilder, SubnodeTreesGrowAnSiblockWhenOneLeafIsFull)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        PstBuilder b({layout, 0, {}});
        std::vector<SlEntry> entries;
        // NIDs are given in falling index order, 1000 down to 1, so the lowest NID comes first
        // only if WriteSubnodes sorts them.
        for (uint32_t i = 0; i < 1000; ++i)
            entries.push_back({MakeNid(NID_TYPE_LTP, 1000 - i), b.Writer().WriteDataBlock({1, 2, 3}), 0});
        const uint64_t sub = b.Writer().WriteSubnodes(entries);
        b.Writer().AddNode({MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000), b.Writer().WriteDataBlock({0}), sub, 0});
        ASSERT_TRUE(b.Build());
        const minipst::Reader r = Read(b);
        const std::vector<uint8_t> top = r.Raw(sub);
        // Type 2 at level 1 is an SIBLOCK: 1000 entries do not fit one SLBLOCK in either layout.
        EXPECT_EQ(top[0], 2);
        EXPECT_EQ(top[1], 1);  // SIBLOCK
        const auto all = r.Subnodes(sub);
        ASSERT_EQ(all.size(), 1000u);
        // After sorting, the first entry is index 1, the last one added.
        EXPECT_EQ(all.begin()->first, MakeNid(NID_TYPE_LTP, 1));
        EXPECT_EQ(r.Plain(all.begin()->second.first), (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(PstBuilder, MessagesCarryTablesAttachmentsAndNamedProperties)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Unicode ? "unicode" : "ansi");
        const bool u = layout == Layout::Unicode;
        PstBuilder b({layout, 1, {}});
        const StoreNids store = b.AddStandardStore();
        MessagePlan m;
        m.subject = "Report";
        m.html = "<p>hi</p>";
        m.rtfCompressed = QByteArray("\x2d\x00\x00\x00", 4);
        for (int i = 0; i < 200; ++i)  // a table too large for one heap allocation
            m.recipients.push_back({QString("R%1").arg(i), QString("r%1@example.com").arg(i), i % 2 ? 2u : 1u});
        m.attachments.push_back({"small.txt", "tiny", 1, {}, false});
        m.attachments.push_back({"large.bin", QByteArray(20000, 'L'), 1, {}, false});
        const uint64_t msg = b.AddMessage(store.top, m);
        NamedProp appt;
        GuidFromText("00062002-0000-0000-c000-000000000046", appt.guid);
        appt.lid = 0x8205;
        appt.propIndex = 0x1A;
        NamedProp byName;
        byName.kind = 2;
        byName.byName = true;
        byName.name = "X-Tag";
        byName.propIndex = 0x1B;
        b.AddNameToIdMap({appt, byName});
        ASSERT_TRUE(b.Build());
        const minipst::Reader r = Read(b);
        EXPECT_TRUE(r.problems.empty());

        const minipst::NodeRef* n = r.Node(msg);
        const auto p = r.ReadPc(msg);
        EXPECT_EQ(Str(p.at(0x0037).value, u), "Report");
        EXPECT_EQ(Str(p.at(0x1013).value, false), "<p>hi</p>");
        EXPECT_EQ(p.at(0x1009).value.size(), 4u);
        EXPECT_EQ(p.at(0x0E07).value[0] & 0x10, 0x10);

        const auto subs = r.Subnodes(n->sub);
        ASSERT_TRUE(subs.count(NID_RECIPIENT_TABLE));
        ASSERT_TRUE(subs.count(NID_ATTACHMENT_TABLE));
        const auto& rt = subs.at(NID_RECIPIENT_TABLE);
        const auto rows = r.ReadTc(rt.first, rt.second);
        ASSERT_EQ(rows.size(), 200u);
        // Row 1 came from i = 1, which is odd, so its 0x0C15 value is 2.
        EXPECT_EQ(rows[1].at(0x0C150003), (std::vector<uint8_t>{2, 0, 0, 0}));
        // The string column's tag ends in 001F in Unicode files and 001E in ANSI ones; TcValue
        // turns the cell into the string's bytes.
        EXPECT_EQ(Str(r.TcValue(rt.first, rows[7].at(u ? 0x3001001F : 0x3001001E)), u), "R7");

        const auto& at = subs.at(NID_ATTACHMENT_TABLE);
        const auto arows = r.ReadTc(at.first, at.second);
        ASSERT_EQ(arows.size(), 2u);
        // Column 0x67F2 of the second attachment row gives the NID under which that attachment's
        // properties are found among the message's subnodes.
        const uint32_t secondNid = minipst::U32At(arows[1].at(0x67F20003).data());
        ASSERT_TRUE(subs.count(secondNid));
        const auto ap = r.ReadPcAt(subs.at(secondNid).first, subs.at(secondNid).second);
        EXPECT_EQ(ap.at(0x3701).value, std::vector<uint8_t>(20000, 'L'));
        // At 20000 bytes the attachment data is too large for the heap, so it is kept in a subnode
        // of NID type 0x1F.
        EXPECT_EQ(ap.at(0x3701).hnid & 0x1F, NID_TYPE_LTP);
        EXPECT_EQ(Str(ap.at(0x3704).value, u), "large.bin");

        // Name-to-id map streams, as the engine's named-property reader expects them.
        const auto nm = r.ReadPc(NID_NAME_TO_ID_MAP);
        EXPECT_EQ(nm.at(0x0002).value,
                  (std::vector<uint8_t>{0x02, 0x20, 0x06, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}));
        EXPECT_EQ(nm.at(0x0003).value,
                  (std::vector<uint8_t>{0x05, 0x82, 0, 0, 6, 0, 0x1A, 0, 0, 0, 0, 0, 5, 0, 0x1B, 0}));
        EXPECT_EQ(nm.at(0x0004).value,
                  (std::vector<uint8_t>{10, 0, 0, 0, 'X', 0, '-', 0, 'T', 0, 'a', 0, 'g', 0, 0, 0}));
    }
}

TEST(PstBuilder, DamageHooksChangeOnlyWhatTheyAimAt)
{
    // Every page type is capped at 2 entries, so even 4 messages give several tree levels.
    PstBuilder b({Layout::Ansi, 1, {2, 2, 2}});
    const Fixture fx = Populate(b, 4);
    FolderSpec gone;
    gone.name = "Old folder";
    gone.live = false;
    const uint64_t goneNid = b.AddFolder(fx.store.top, gone);
    ASSERT_TRUE(b.Build());
    const QByteArray before = b.Image();

    // The deleted folder's blocks exist, its NBT entry is only ours to place.
    EXPECT_EQ(b.NbtLeafOf(goneNid), 0u);
    const NbtEntry goneEntry = b.NodeEntry(goneNid);
    EXPECT_EQ(goneEntry.nid, goneNid);
    EXPECT_TRUE(b.Block(goneEntry.dataBid).has_value());

    // Redirecting an intermediate entry: exactly its 4 bytes and the page trailer change.
    const PageRecord inter = b.Pages(true, 1).front();
    b.SetIntermediateEntryIb(inter.ib, 1, 0x7FFFFE00);
    const QByteArray after = b.Image();
    int changed = 0;
    for (int i = 0; i < before.size(); ++i)
        changed += before[i] != after[i];
    EXPECT_LE(changed, 4 + 8);
    // In this ANSI file an intermediate entry takes 12 bytes with its page offset at +8, so entry
    // 1's offset sits at ib + 12 + 8.
    EXPECT_EQ(minipst::U32At(reinterpret_cast<const uint8_t*>(after.constData()) + inter.ib + 12 + 8), 0x7FFFFE00u);
    minipst::Reader r = Read(b);
    EXPECT_FALSE(r.problems.empty());  // the walk now meets a page past the end
    // The patched page still passes its own check: the CRC over its first 500 bytes, stored at
    // 508, was recomputed.
    EXPECT_EQ(minipst::Crc(&r.file[inter.ib], 500), minipst::U32At(&r.file[inter.ib + 508]));

    // Header root: resealed by default, or left with a stale CRC.
    b.SetHeaderRoot(false, 0x4400);
    r = Read(b);
    EXPECT_EQ(r.bbtRoot, 0x4400u);
    EXPECT_EQ(std::count(r.problems.begin(), r.problems.end(), "header partial CRC"), 0);
    // With resealing turned off, patching the NBT root field to a page 512 bytes on leaves the
    // header's CRC stale, which the reader reports exactly once.
    b.SetHeaderRoot(true, b.NbtRootOffset(), {}, false);
    b.PatchU(HeaderFieldOffsets(b.Format()).nbtIb, b.NbtRootOffset() + 512, 4);
    r = Read(b);
    EXPECT_EQ(std::count(r.problems.begin(), r.problems.end(), "header partial CRC"), 1);

    // Zeroed pages and truncation.
    const uint64_t leaf = b.NbtLeafOf(fx.inbox);
    b.ZeroPage(leaf);
    EXPECT_EQ(b.Image().mid(static_cast<int>(leaf), 512), QByteArray(512, '\0'));
    // Truncating cuts the image to 0x5000 bytes.
    b.Truncate(0x5000);
    EXPECT_EQ(b.Image().size(), 0x5000);
}

TEST(PstBuilder, StaleLeafCopiesLandInFreeSpaceWithTheirOwnEntries)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        // Leaves are capped at 3 entries; the 0 leaves intermediate pages as full as a page holds.
        PstBuilder b({layout, 1, {3, 3, 0}});
        const Fixture fx = Populate(b, 3);
        FolderSpec old;
        old.name = "Deleted long ago";
        old.live = false;
        const uint64_t oldNid = b.AddFolder(fx.store.top, old);
        ASSERT_TRUE(b.Build());
        // An older version of the leaf holding the inbox: the deleted folder added.
        const uint64_t leaf = b.NbtLeafOf(fx.inbox);
        std::vector<NbtEntry> entries = b.ReadNbtLeaf(leaf);
        ASSERT_FALSE(entries.empty());
        // Replacing the last entry keeps the leaf's size but makes it name the deleted folder,
        // which no live leaf holds.
        entries.back() = b.NodeEntry(oldNid);
        const uint64_t stale = b.WriteStaleNbtLeaf(entries);
        // Copies the first BBT leaf to free space as a second stale page.
        const uint64_t copy = b.CopyPageToFreeSpace(b.Pages(false, 0).front().ib);
        const minipst::Reader r = Read(b);
        EXPECT_TRUE(r.problems.empty());  // the live trees are untouched
        for (uint64_t at : {stale, copy}) {
            // Both pages are 512-aligned, inside the file and unmarked in the map; the CRC covers
            // 496 bytes stored at 500 in Unicode files, and 500 bytes stored at 508 in ANSI ones.
            EXPECT_EQ(at % 512, 0u);
            EXPECT_LT(at, r.file.size());
            EXPECT_FALSE(Allocated(r, at, 512));
            const size_t t = layout == Layout::Unicode ? 496 : 500;
            EXPECT_EQ(minipst::Crc(&r.file[at], t),
                      minipst::U32At(&r.file[at + (layout == Layout::Unicode ? 500 : 508)]));
        }
        EXPECT_EQ(b.ReadNbtLeaf(stale).back().nid, oldNid);
        EXPECT_EQ(b.ReadBbtLeaf(copy).size(), b.ReadBbtLeaf(b.Pages(false, 0).front().ib).size());
        EXPECT_EQ(r.Node(oldNid), nullptr);
    }
}

TEST(PstBuilder, BlocksWrittenAsGivenKeepTheirBytes)
{
    PstBuilder b({Layout::Unicode, 2, {}});
    const Bytes plain{0x10, 0x20, 0xEC, 0xBC};
    const uint64_t coded = b.Writer().WriteDataBlock(plain);
    // encode = false keeps the plain bytes although the file uses encoding 2, and WriteBlockAs
    // stores them as given under BID 0x1000.
    const uint64_t asIs = b.Writer().WriteDataBlock(plain, false);
    const uint64_t chosen = b.Writer().WriteBlockAs(0x1000, plain);
    // Without its BBT entry the block is gone for the reader while its bytes stay at the recorded
    // ib.
    b.DropBbtEntry(asIs);
    ASSERT_TRUE(b.Build());
    const minipst::Reader r = Read(b);
    EXPECT_EQ(r.Plain(coded), (std::vector<uint8_t>{0x10, 0x20, 0xEC, 0xBC}));
    EXPECT_EQ(r.Raw(chosen), (std::vector<uint8_t>{0x10, 0x20, 0xEC, 0xBC}));
    EXPECT_EQ(r.blocks.count(asIs), 0u);
    ASSERT_TRUE(b.Block(asIs).has_value());  // still in the file
    const QByteArray img = b.Image();
    EXPECT_EQ(img.mid(static_cast<int>(b.Block(asIs)->ib), 4), QByteArray("\x10\x20\xEC\xBC", 4));
    // Overwriting the coded block's first stored byte makes the reader report a problem, which
    // ResealBlock on that block clears.
    b.PatchBytes(b.Block(coded)->ib, QByteArray(1, '\x55'));
    EXPECT_FALSE(Read(b).problems.empty());
    b.ResealBlock(coded);
    const minipst::Reader resealed = Read(b);
    EXPECT_TRUE(resealed.problems.empty()) << resealed.problems.front();
}

// The verdicts above mean something only if the test reader gets files
// written by Outlook right: a 200-row recipient table, folder names.
TEST(PstBuilder, TheTestReaderReadsOutlookFiles)
{
    const std::string path = std::string(PSTR_TESTDATA_DIR) + "/pst/rubymsg-200-recipients.pst";
    minipst::Reader r;
    // Skips only when nothing was loaded; a file that loads with errors goes on, so its problems
    // fail the next check.
    if (!r.LoadFile(path) && r.file.empty())
        GTEST_SKIP() << "sample files not present";
    EXPECT_TRUE(r.problems.empty());
    const minipst::NodeRef* msg = nullptr;
    // Keeps the last message node in the reader's node list.
    for (const minipst::NodeRef& n : r.nodes)
        if ((n.nid & 0x1F) == NID_TYPE_NORMAL_MESSAGE)
            msg = &n;
    ASSERT_NE(msg, nullptr);
    const auto subs = r.Subnodes(msg->sub);
    ASSERT_TRUE(subs.count(NID_RECIPIENT_TABLE));
    const auto rows = r.ReadTc(subs.at(NID_RECIPIENT_TABLE).first, subs.at(NID_RECIPIENT_TABLE).second);
    EXPECT_EQ(rows.size(), 200u);
    // Checks only that the store's 0x3001 value, read as UTF-16, is not empty.
    EXPECT_EQ(Str(r.ReadPc(NID_MESSAGE_STORE).at(0x3001).value, true).empty(), false);
}

// pffexport (Debian pff-tools) reads our files like any other PST.
TEST(PstBuilder, AnIndependentReaderExportsTheFixture)
{
    const QString tool = QStandardPaths::findExecutable("pffexport");
    if (tool.isEmpty())
        GTEST_SKIP() << "pffexport not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(Name(v));
        // Leaves and intermediate pages stay small here too, so pffexport walks multi-level trees.
        PstBuilder b({v.layout, v.crypt, {3, 3, 2}});
        Populate(b, 7);
        NamedProp np;
        GuidFromText("00062002-0000-0000-c000-000000000046", np.guid);
        np.lid = 0x8205;
        b.AddNameToIdMap({np});
        ASSERT_TRUE(b.Build());
        // A variant name such as "unicode/crypt1" becomes "unicode_crypt1" for the file name and
        // the export folder.
        const QString base = dir.filePath(QString::fromStdString(Name(v)).replace('/', '_'));
        ASSERT_TRUE(b.WriteFile(base + ".pst"));
        QProcess p;
        p.start(tool, {"-q", "-m", "all", "-f", "all", "-t", base, base + ".pst"});
        // Gives the export at most 60 seconds.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        int messages = 0;
        qint64 attached = 0;
        QDirIterator it(base + ".export", QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo fi(it.next());
            // Each exported message is a directory whose name starts with "Message"; files named
            // "1_data.bin" are the attachments, whose sizes are summed.
            if (fi.isDir() && fi.fileName().startsWith("Message"))
                ++messages;
            if (fi.fileName() == "1_data.bin")
                attached += fi.size();
        }
        EXPECT_EQ(messages, 7);
        // Populate(b, 7) attaches data to messages 0, 3 and 6 only, with 7, 12007 and 24007 bytes.
        EXPECT_EQ(attached, 7 + 12007 + 24007);
        EXPECT_TRUE(QFileInfo::exists(base + ".export/Top of Personal Folders/Inbox/Projects"));
    }
}

}  // namespace
