// Damage that fuzzing found, each rebuilt from a fixture: the item still
// opens, in bounded time and with bounded writes to the working folder.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>

#include "engine/pst_engine_seam.h"
#include "fixture_util.h"
#include "items_test_util.h"

using namespace pstfix;

namespace {

struct FolderUse {
    qint64 bytes = 0;
    int files = 0;
};

FolderUse UseOf(const QString& path)
{
    FolderUse use;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        use.bytes += it.fileInfo().size();
        ++use.files;
    }
    return use;
}

// A message whose subnode tree is an SIBLOCK over `slBlocks` SLBLOCKs. Each
// SLBLOCK is written `copies` times into the SIBLOCK and lists the message's
// one attachment under `perBlock` NIDs (all the same NID when not distinct).
struct FanSpec {
    Layout layout;
    int slBlocks, copies, perBlock;
    bool distinctNids;
    int attachmentBytes;
};

struct Opened {
    size_t attachments = 0;
    FolderUse use;
    qint64 ms = 0;
    qint64 fileSize = 0;
    QString subject;
};

Opened OpenFanMessage(const FanSpec& spec)
{
    PstBuilder b({spec.layout, 1, {}});
    const StoreNids store = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(store.top, {.name = "Inbox"});
    MessagePlan m;
    m.subject = "Fan";
    m.attachments = {{"a.bin", QByteArray(spec.attachmentBytes, 'x')}};
    const WrittenNode* message = b.Node(b.AddMessage(inbox, m));
    SlEntry attachment;
    for (const SlEntry& e : message->subnodes)
        if ((e.nid & 0x1F) == NID_TYPE_ATTACHMENT)
            attachment = e;
    const Fmt& f = b.Format();
    std::vector<SiEntry> si;
    uint32_t index = 0x400;
    for (int block = 0; block < spec.slBlocks; ++block) {
        std::vector<SlEntry> sl;
        for (int i = 0; i < spec.perBlock; ++i) {
            sl.push_back(attachment);
            if (spec.distinctNids)
                sl.back().nid = MakeNid(NID_TYPE_ATTACHMENT, index++);
        }
        const uint64_t slBid = b.Writer().WriteInternalBlock(MakeSlBlock(f, sl));
        for (int copy = 0; copy < spec.copies; ++copy)
            si.push_back({sl.front().nid, slBid});
    }
    const uint64_t fan = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
    b.Writer().AddNode({fan, message->dataBid, b.Writer().WriteInternalBlock(MakeSiBlock(f, si)), inbox});
    EXPECT_TRUE(b.Build());

    Opened o;
    o.fileSize = b.Image().size();
    items::MimeRecorder mime;
    ScanResult r = ScanImage(b.Image(), SCAN_MODE_QUICK, CEngineHooks{.mime = &mime});
    items::ItemListRecorder list;
    r.engine->ListFolderItems(r.tree->ByText("Inbox"), &list, FOLDER_ICON_MAIL);
    for (const ItemRow& row : list.rows) {
        if (row.locator.nid != fan)
            continue;
        QElapsedTimer timer;
        timer.start();
        const CPstEngine::MessageDocument opened = r.engine->OpenItem(row.locator);
        o.ms = timer.elapsed();
        o.attachments = opened.attachments.Count();
        o.subject = opened.info.m_strSubject;
        o.use = UseOf(r.engine->TempFolder().m_strPath);
    }
    return o;
}

// An SIBLOCK naming one SLBLOCK hundreds of times, whose entries all repeat
// one NID, made every opening write the attachment (and a file for it)
// hundreds of thousands of times: 85 s and 2 GB for one item of a 300 KB file.
TEST(FixtureDamage, RepeatedSubnodeBlocksAndNidsListEachSubnodeOnce)
{
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        const Fmt f(layout);
        const Opened o = OpenFanMessage({layout, 1, f.SiBlockMaxEntries(), f.SlBlockMaxEntries(), false, 3000});
        EXPECT_EQ(o.subject, "Fan");
        EXPECT_EQ(o.attachments, 1u);
        EXPECT_LT(o.use.bytes, 64 * 1024);
        EXPECT_LT(o.ms, 2000);
    }
}

// Distinct NIDs that all lead to one attachment's data: what one opening
// writes is bounded by a multiple of the source file, and the attachment
// objects it reads by count.
TEST(FixtureDamage, SubnodesSharingOneAttachmentAreBoundedPerItem)
{
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        const Fmt f(layout);
        const int perBlock = f.SlBlockMaxEntries();
        const int blocks = 12000 / perBlock + 1;  // more than the 10,000 objects read per item
        const Opened o = OpenFanMessage({layout, blocks, 1, perBlock, true, 100000});
        EXPECT_EQ(o.subject, "Fan");
        EXPECT_GE(o.attachments, 100u);  // as many as the budget allows are kept
        EXPECT_LE(o.attachments, 10000u);
        EXPECT_LE(o.use.files, 10000 + 8);
        EXPECT_LE(o.use.bytes, 4 * o.fileSize + (17 << 20));
    }
}

// Records how much the working folder holds when the document is composed,
// while the values of the item are still on disk.
class PeakRecorder : public items::MimeRecorder {
public:
    FolderUse peak;
    MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request) override
    {
        const FolderUse use = UseOf(request.folder);
        if (use.bytes > peak.bytes)
            peak = use;
        return MimeRecorder::BuildMimeMessage(request);
    }
};

// Property records that all name one large value subnode: each was written
// to a file of its own, 300 MB for a message of a 1.4 MB file.
TEST(FixtureDamage, PropertiesNamingOneValueSubnodeWriteWithinTheBudget)
{
    constexpr uint16_t kLarge = 0x6600, kCopies = 300;
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 0, {}});
        const StoreNids store = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(store.top, {.name = "Inbox"});
        MessagePlan m;
        m.subject = "Many";
        m.extraProps.push_back(PropValue::Binary(kLarge, QByteArray(1 << 20, 'v')));
        for (uint16_t i = 1; i <= kCopies; ++i)
            m.extraProps.push_back(PropValue::Binary(kLarge + i, QByteArray(4000, 'w')));
        const uint64_t message = b.AddMessage(inbox, m);
        ASSERT_TRUE(b.Build());

        // The heap is stored plain (no encoding): find the records and point
        // the small values at the large value's subnode.
        const auto place = b.Block(b.Node(message)->dataBid);
        ASSERT_TRUE(place);
        QByteArray image = b.Image();
        const auto u16 = [&image](qsizetype at) { return uint16_t(uint8_t(image[at]) | uint8_t(image[at + 1]) << 8); };
        qsizetype largeRecord = -1;
        std::vector<qsizetype> copies;
        for (qsizetype at = qsizetype(place->ib); at + 8 <= qsizetype(place->ib + place->cb); at += 2) {
            if (u16(at + 2) != PT_BINARY)
                continue;
            if (u16(at) == kLarge)
                largeRecord = at;
            else if (u16(at) > kLarge && u16(at) <= kLarge + kCopies)
                copies.push_back(at);
        }
        ASSERT_GE(largeRecord, 0);
        ASSERT_EQ(copies.size(), size_t{kCopies});
        for (qsizetype at : copies)
            image.replace(at + 4, 4, image.mid(largeRecord + 4, 4));

        PeakRecorder mime;
        ScanResult r = ScanImage(image, SCAN_MODE_QUICK, CEngineHooks{.mime = &mime});
        items::ItemListRecorder list;
        r.engine->ListFolderItems(r.tree->ByText("Inbox"), &list, FOLDER_ICON_MAIL);
        ASSERT_EQ(list.rows.size(), 1u);
        EXPECT_EQ(r.engine->OpenItem(list.rows[0].locator).info.m_strSubject, "Many");
        EXPECT_GE(mime.peak.bytes, 1 << 20);  // the large value itself
        EXPECT_LE(mime.peak.bytes, 4 * image.size() + (17 << 20));
    }
}

// What the process has read from files so far: the kernel's count, the same
// in any build.
uint64_t BytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toULongLong();
    return 0;
}

// A recipient table whose rows all name one large value subnode: past the
// table's value budget each row still read the whole value, to drop it.
TEST(FixtureDamage, RecipientRowsNamingOneLargeValueStopReadingAtTheBudget)
{
    constexpr uint16_t kDisplayName = 0x3001;
    constexpr int kRows = 20000;
    const uint32_t valueNid = static_cast<uint32_t>(MakeNid(NID_TYPE_LTP, 0x100));
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 0, {}});
        const Fmt& f = b.Format();
        const StoreNids store = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(store.top, {.name = "Inbox"});
        // Written as a number that holds the subnode's NID; the column's type
        // is patched to a string below. 1,000,000 bytes leave part of the
        // budget unspent, so later rows still pass its first test.
        std::vector<std::vector<PropValue>> rows(kRows, {PropValue::Int32(kDisplayName, valueNid)});
        std::vector<uint32_t> ids(kRows);
        for (int i = 0; i < kRows; ++i)
            ids[i] = static_cast<uint32_t>(i);
        NodeImage table = BuildTableContext(f, {{kDisplayName, PT_LONG}}, rows, ids);
        table.AddSubnode(valueNid, PlainNode(Bytes(1000000, 'n'), static_cast<size_t>(f.MaxBlockData())));
        NodeImage message =
            BuildPropertyContext(f, {PropValue::Unicode(0x001A, "IPM.Note"), PropValue::Unicode(0x0037, "Crowd")});
        message.AddSubnode(NID_RECIPIENT_TABLE, std::move(table));
        const uint64_t nid = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
        const WrittenNode written = b.AddNode(nid, inbox, message);
        ASSERT_TRUE(b.Build());

        uint64_t tableBid = 0;
        for (const SlEntry& e : written.subnodes)
            if (e.nid == NID_RECIPIENT_TABLE)
                tableBid = e.dataBid;
        const auto place = b.Block(b.DataBlocksOf(tableBid).front());
        ASSERT_TRUE(place);
        QByteArray image = b.Image();
        const QByteArray longTag("\x03\x00\x01\x30", 4), stringTag("\x1F\x00\x01\x30", 4);
        const qsizetype at = image.indexOf(longTag, qsizetype(place->ib));
        ASSERT_TRUE(at >= 0 && at < qsizetype(place->ib + place->cb));
        image.replace(at, 4, stringTag);

        ScanResult r = ScanImage(image, SCAN_MODE_QUICK);
        items::ItemListRecorder list;
        r.engine->ListFolderItems(r.tree->ByText("Inbox"), &list, FOLDER_ICON_MAIL);
        ASSERT_EQ(list.rows.size(), 1u);
        CSubnodeList subnodes;
        CPstEngineSeam(*r.engine).ReadSubnodes(list.rows[0].locator.subnodeBid, &subnodes);
        const uint64_t before = BytesReadByProcess();
        const std::vector<CRecipient> recipients = CPstEngineSeam(*r.engine).ReadRecipientTable(subnodes);
        EXPECT_LT(BytesReadByProcess() - before, 256u << 20);  // 20 GB before
        EXPECT_EQ(recipients.size(), 67u);                     // the names that fit the table's 64 MB
    }
}

}  // namespace
