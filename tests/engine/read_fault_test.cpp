// Reads the disk does not give (bad sectors): this program has pread fail
// over a stretch of the source (tests/support/read_fault_shim.cpp), and the
// bytes there are never taken for data. The block on them is missing from
// the listing and the item; the item says where the read failed.
#include <gtest/gtest.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "engine/page_cache.h"
#include "fixture_util.h"
#include "format/pst_layout.h"

using namespace pstfix;

namespace {

const QByteArray kMarker = "<<the bytes on the bad sector>>";

// An attachment of several data blocks, with the marker in its second.
QByteArray AttachmentData()
{
    QByteArray data(30000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    data.replace(12000, kMarker.size(), kMarker);
    return data;
}

QByteArray BuildStore()
{
    PstBuilder b({Layout::Unicode, 0, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    for (const char* subject : {"Before", "Carrier", "After"}) {
        MessagePlan m;
        m.subject = subject;
        m.senderName = "Sam";
        m.body = QStringLiteral("body of ") + subject;
        if (QByteArray(subject) == "Carrier")
            m.attachments = {{"sectors.bin", AttachmentData()}};
        b.AddMessage(inbox, m);
    }
    EXPECT_TRUE(b.Build());
    return b.Image();
}

// The file's reads fail over the bytes [offset, offset + bytes) while it
// lives. One 64-byte unit holds bytes of one block only.
class BadSector {
public:
    BadSector(const QString& fileName, uint64_t offset, uint64_t bytes = 64)
    {
        ::setenv("PSTR_READ_FAULT_FILE", qPrintable(fileName), 1);
        ::setenv("PSTR_READ_FAULT_AT", qPrintable(QString::number(offset)), 1);
        ::setenv("PSTR_READ_FAULT_BYTES", qPrintable(QString::number(bytes)), 1);
    }
    ~BadSector()
    {
        for (const char* name : {"PSTR_READ_FAULT_FILE", "PSTR_READ_FAULT_AT", "PSTR_READ_FAULT_BYTES"})
            ::unsetenv(name);
    }
    BadSector(const BadSector&) = delete;
    BadSector& operator=(const BadSector&) = delete;
};

struct Listing {
    std::vector<ItemRow> rows;
    const ItemRow* Row(const QString& subject) const
    {
        for (const ItemRow& r : rows)
            if (r.subject == subject)
                return &r;
        return nullptr;
    }
};

QByteArray AttachmentBytes(const CAttachmentSet& set, size_t i)
{
    const QByteArray kept = set.FileBytes(i);
    if (!kept.isNull())
        return kept;
    QFile file(set.m_filePaths[i]);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Listing ListInbox(ScanResult& scan)
{
    RecordingRowsSink sink;
    scan.engine->ListFolderItems(scan.tree->ByText("Inbox"), &sink, FOLDER_ICON_MAIL);
    return Listing{sink.rows};
}

}  // namespace

// The bad stretch lies on the attachment's second data block, or on the
// property context of the message that carries it: what lies there is
// missing (the attachment, or the row), never zeros in its place, and the
// item opened names the read that failed. The other items are whole. Both
// scans read the same blocks.
TEST(ReadFaults, ABadSectorIsMissingDataNeverZeros)
{
    const QByteArray image = BuildStore();
    const qsizetype marker = image.indexOf(kMarker);
    const QString subject = QStringLiteral("Carrier");
    const qsizetype subjectAt =
        image.indexOf(QByteArray(reinterpret_cast<const char*>(subject.utf16()), subject.size() * 2));
    ASSERT_GT(marker, 0);
    ASSERT_GT(subjectAt, 0);
    ASSERT_EQ(image.indexOf(kMarker, marker + 1), -1);

    struct Case {
        const char* what;
        uint64_t badSector;
        bool rowListed;
        bool attachmentListed;
    };
    const Case cases[] = {
        {"the attachment's second block", uint64_t(marker) / 64 * 64, true, false},
        {"the message's own properties", uint64_t(subjectAt) / 64 * 64, false, true},
    };
    for (const uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == SCAN_MODE_QUICK ? " / quick" : " / advance"));
            // The file is scanned whole; the sector goes bad afterwards, as
            // a failing disk's sectors do while it is read.
            ScanResult scan = ScanImage(image, mode);
            ASSERT_TRUE(scan.opened);
            const Listing sound = ListInbox(scan);
            ASSERT_TRUE(sound.Row("Carrier"));
            const ITEM_LOCATOR carrier = sound.Row("Carrier")->locator;
            const BadSector bad(QStringLiteral("fixture.pst"), c.badSector);

            const Listing listing = ListInbox(scan);
            EXPECT_EQ(listing.Row("Carrier") != nullptr, c.rowListed);
            ASSERT_TRUE(listing.Row("Before"));
            ASSERT_TRUE(listing.Row("After"));

            const CPstEngine::MessageDocument opened = scan.engine->OpenItem(carrier);
            ASSERT_TRUE(opened.readFault.has_value());
            EXPECT_EQ(opened.readFault->offset, c.badSector);
            EXPECT_EQ(opened.readFault->error, EIO);
            EXPECT_EQ(CPstEngine::ReadFaultText(*opened.readFault),
                      QStringLiteral("Input/output error at offset %1").arg(c.badSector));
            // No attachment made of zeros: the one on the bad sector is left
            // out; one that lies elsewhere is whole.
            ASSERT_EQ(opened.attachments.Count(), c.attachmentListed ? 1u : 0u);
            if (c.attachmentListed) {
                EXPECT_EQ(AttachmentBytes(opened.attachments, 0), AttachmentData());
            }

            // The items around it read whole, and say nothing of a fault.
            for (const char* other : {"Before", "After"}) {
                const CPstEngine::MessageDocument whole = scan.engine->OpenItem(listing.Row(other)->locator);
                EXPECT_FALSE(whole.readFault.has_value()) << other;
                EXPECT_FALSE(whole.document.path.isEmpty()) << other;
            }
        }
    }
}

// With the disk sound again the same engine reads the attachment whole: a
// fault is the item's, not the engine's for good.
TEST(ReadFaults, TheAttachmentReadsWholeWhereTheDiskGivesIt)
{
    const QByteArray image = BuildStore();
    ScanResult scan = ScanImage(image, SCAN_MODE_QUICK);
    ASSERT_TRUE(scan.opened);
    const Listing listing = ListInbox(scan);
    ASSERT_TRUE(listing.Row("Carrier"));
    {
        const BadSector bad(QStringLiteral("fixture.pst"), uint64_t(image.indexOf(kMarker)) / 64 * 64);
        EXPECT_TRUE(scan.engine->OpenItem(listing.Row("Carrier")->locator).readFault.has_value());
    }
    const CPstEngine::MessageDocument opened = scan.engine->OpenItem(listing.Row("Carrier")->locator);
    EXPECT_FALSE(opened.readFault.has_value());
    ASSERT_EQ(opened.attachments.Count(), 1u);
    EXPECT_EQ(opened.attachments.m_fileNames[0], QStringLiteral("sectors.bin"));
    EXPECT_EQ(AttachmentBytes(opened.attachments, 0), AttachmentData());
}

// A bad sector costs the advance scan the pages on it, not the rest of what
// it reads with them: with the header lost, every page after the sector is
// still read, the layout is still told, and the store is found whole, live.
TEST(ReadFaults, TheAdvanceScanReadsPastABadSector)
{
    QByteArray image = BuildStore();
    image.replace(0, 512, QByteArray(512, '\0'));
    const BadSector bad(QStringLiteral("fixture.pst"), 1024, 512);
    ScanResult scan = ScanImage(image, SCAN_MODE_ADVANCE);
    ASSERT_TRUE(scan.opened);
    EXPECT_EQ(scan.outcome, CPstEngine::ScanOutcome::Completed);
    EXPECT_EQ(scan.engine->IsAnsiFile(), 0u);
    EXPECT_EQ(scan.paths, (QStringList{"Top of Personal Folders", "Top of Personal Folders/Deleted Items",
                                       "Top of Personal Folders/Inbox"}));
    const Listing listing = ListInbox(scan);
    ASSERT_EQ(listing.rows.size(), 3u);
    for (const ItemRow& row : listing.rows) {
        EXPECT_FALSE(row.lost) << row.subject.toStdString();
    }
}

namespace {

// Folders and messages spread over many small B-tree pages, so that one bad
// page costs the tree some of them and not all.
struct SpreadStore {
    PstBuilder b{{Layout::Unicode, 0, {4, 4, 3}}};
    uint64_t inbox = 0, archive = 0, message = 0;

    SpreadStore()
    {
        const StoreNids nids = b.AddStandardStore();
        inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        archive = b.AddFolder(nids.top, {.name = "Archive"});
        for (int i = 0; i < 8; ++i) {
            MessagePlan m;
            m.subject = QStringLiteral("Message %1").arg(i);
            m.body = QStringLiteral("body");
            const uint64_t nid = b.AddMessage(i % 2 == 0 ? inbox : archive, m);
            if (i == 5)
                message = nid;
        }
        EXPECT_TRUE(b.Build());
    }

    // The BBT leaf page that holds the block, 0 when none does.
    uint64_t BbtLeafOf(uint64_t bid) const
    {
        const QByteArray image = b.Image();
        for (qsizetype at = 0; at + 512 <= image.size(); at += 512) {
            if (uint8_t(image[at + 496]) != 0x80 || uint8_t(image[at + 497]) != 0x80 || image[at + 491] != 0)
                continue;
            for (const BbtEntry& e : b.ReadBbtLeaf(uint64_t(at)))
                if (e.bid == (bid & ~uint64_t{1}))
                    return uint64_t(at);
        }
        return 0;
    }
};

}  // namespace

// A B-tree page the disk does not give hides the folders and items it lists,
// and nothing else would tell. The scan keeps the reads that failed while it
// ran, as stretches of the file (a bad stretch read page by page is one), and
// the first of them; the source's record keeps those of the listings too (a
// quick scan walks the node pages of folders only, a listing reads those of
// its messages). A sound file leaves both empty.
TEST(ReadFaults, TheScanAndTheListingsKeepTheReadsThatFailed)
{
    SpreadStore store;
    const QByteArray image = store.b.Image();
    const uint64_t messageLeaf = store.b.NbtLeafOf(store.message);
    const uint64_t archiveLeaf = store.b.NbtLeafOf(store.archive);
    const uint64_t archiveBlockLeaf = store.BbtLeafOf(store.b.Node(store.archive)->dataBid);
    ASSERT_NE(messageLeaf, 0u);
    ASSERT_NE(archiveLeaf, 0u);
    ASSERT_NE(archiveBlockLeaf, 0u);
    ASSERT_NE(messageLeaf, archiveLeaf);

    struct Case {
        const char* what;
        uint8_t mode;
        uint64_t badAt;
        uint64_t badBytes;  // 0: a sound disk
        uint64_t scanAreas;
        bool archiveListed;
    };
    const Case cases[] = {
        {"a sound disk", SCAN_MODE_QUICK, 0, 0, 0, true},
        {"a node page of messages", SCAN_MODE_QUICK, messageLeaf, 512, 0, true},
        {"the node page of a folder", SCAN_MODE_QUICK, archiveLeaf, 512, 1, false},
        {"the block page of a folder", SCAN_MODE_QUICK, archiveBlockLeaf, 512, 1, false},
        {"a node page, read page by page too", SCAN_MODE_ADVANCE, messageLeaf, 4096, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<BadSector> bad;
        if (c.badBytes != 0)
            bad.emplace(QStringLiteral("fixture.pst"), c.badAt, c.badBytes);
        ScanResult scan = ScanImage(image, c.mode);
        ASSERT_TRUE(scan.opened);
        EXPECT_EQ(scan.outcome, CPstEngine::ScanOutcome::Completed);
        EXPECT_EQ(scan.paths.contains("Top of Personal Folders/Archive"), c.archiveListed)
            << scan.paths.join(", ").toStdString();
        const ReadFaultLog& faults = scan.engine->ScanReadFaults();
        EXPECT_EQ(faults.Areas(), c.scanAreas);
        EXPECT_EQ(faults.Empty(), c.scanAreas == 0);
        if (c.scanAreas != 0) {
            // The first read that failed, somewhere on the bad stretch.
            ASSERT_TRUE(faults.First().has_value());
            EXPECT_GE(faults.First()->offset, c.badAt);
            EXPECT_LT(faults.First()->offset, c.badAt + c.badBytes);
            EXPECT_EQ(faults.First()->offset % 512, 0u);
            EXPECT_EQ(faults.First()->error, EIO);
        }

        bool hiddenListed = false;
        for (const char* folder : {"Inbox", "Archive"}) {
            RecordingRowsSink rows;
            if (const TreeItemId item = scan.tree->ByText(folder); item != TREE_ITEM_NONE)
                scan.engine->ListFolderItems(item, &rows, FOLDER_ICON_MAIL);
            for (const ItemRow& row : rows.rows)
                hiddenListed |= row.subject == QStringLiteral("Message 5");
        }
        const ReadFaultLog& all = scan.engine->SourceReadFaults();
        EXPECT_EQ(all.Areas(), c.badBytes != 0 ? 1u : 0u);
        if (c.badBytes != 0) {
            ASSERT_TRUE(all.First().has_value());
            EXPECT_GE(all.First()->offset, c.badAt);
            EXPECT_LT(all.First()->offset, c.badAt + c.badBytes);
        }
        EXPECT_EQ(hiddenListed, c.badBytes == 0) << "the message on the node page";
    }
}

// Failed reads in one page or in pages side by side are one stretch, in
// whatever order they come; the first read noted stays the first.
TEST(ReadFaults, FailedReadsSideBySideAreOneStretch)
{
    const struct {
        std::vector<uint64_t> offsets;
        uint64_t areas;
    } cases[] = {
        {{}, 0},
        {{1024, 1100, 1535}, 1},
        {{1024, 2048, 1536}, 1},       // the page between joins them
        {{2048, 1024, 1536, 512}, 1},  // grown at both ends
        {{0, 4096, 8192}, 3},
        {{8192, 0, 4096, 4608, 3584}, 3},  // joined to the one after and the one before
    };
    for (const auto& c : cases) {
        ReadFaultLog log;
        for (const uint64_t offset : c.offsets)
            log.Note({offset, EIO});
        EXPECT_EQ(log.Areas(), c.areas) << ::testing::PrintToString(c.offsets);
        EXPECT_EQ(log.Empty(), c.offsets.empty());
        EXPECT_EQ(log.Reads(), c.offsets.size());
        if (!c.offsets.empty()) {
            EXPECT_EQ(log.First()->offset, c.offsets.front());
        }
    }
}

extern "C" uint64_t PstrReadFaultShimFailures();

// A B-tree page read through the cache whose window the disk does not give
// whole: a page before the bad stretch comes from what the window read, a
// page on it fails with the window's own fault and no second read of the bad
// sector (each is slow on a failing disk), and a page after it is read alone.
TEST(ReadFaults, ACachedPageOnABadSectorIsReadOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pages.pst"));
    QByteArray bytes(4 * BtreePageCache::kWindowBytes, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    SourceFile source;
    ASSERT_TRUE(source.Open(path));
    const uint64_t window = BtreePageCache::kWindowBytes;
    const uint64_t badAt = window + 2 * PAGE_BYTES;
    const BadSector bad(QStringLiteral("pages.pst"), badAt, PAGE_BYTES);
    const struct {
        uint64_t offset;
        bool read;
    } cases[] = {{window, true}, {badAt, false}, {badAt + PAGE_BYTES, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        BtreePageCache cache;
        uint8_t page[PAGE_BYTES];
        SourceFile::ReadFault fault;
        const uint64_t failedBefore = PstrReadFaultShimFailures();
        ASSERT_EQ(cache.Read(source, c.offset, page, PAGE_BYTES, &fault), c.read);
        EXPECT_EQ(PstrReadFaultShimFailures() - failedBefore, 1u);
        if (c.read) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(page), PAGE_BYTES),
                      bytes.mid(static_cast<qsizetype>(c.offset), PAGE_BYTES));
        } else {
            EXPECT_EQ(fault.offset, badAt);
            EXPECT_EQ(fault.error, EIO);
        }
    }
}
