// Listing and opening items of stores written by the fixture builder: rows,
// cards and calendar entries in both scan modes, lost and duplicate records,
// bodies, recipient tables, attachments and attached messages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>
#include <functional>

#include "engine/pst_engine_seam.h"
#include "engine/recipients.h"
#include "fixture_util.h"
#include "items_test_util.h"

using namespace pstfix;
using namespace items;

namespace {

const UtcZone kUtc;

constexpr uint16_t kPropStart = 0x8010, kPropEnd = 0x8011, kPropFileUnder = 0x8012;

// An attached message: a message node inside the attachment's subnodes,
// named by the PT_OBJECT value.
NodeImage MessageAttachment(const Fmt& f, const QString& name, uint64_t messageNid, NodeImage message)
{
    NodeImage a = BuildPropertyContext(f, {PropValue::Unicode(0x3001, name), PropValue::Int32(0x3705, 5),
                                           PropValue::Raw(0x3701, PT_OBJECT, Le(messageNid, 4) + Le(100, 4))});
    a.AddSubnode(messageNid, std::move(message));
    return a;
}

NodeImage SimpleMessage(const Fmt& f, const QString& subject, const QString& body)
{
    return BuildPropertyContext(f, {PropValue::Unicode(0x001A, "IPM.Note"), PropValue::Unicode(0x0037, subject),
                                    PropValue::Unicode(0x1000, body)});
}

struct Store {
    QByteArray image;
    uint64_t inbox = 0, calendar = 0, contacts = 0;
    uint64_t rich = 0, rtfOnly = 0, unicodePlain = 0, blank = 0, nested = 0, meeting = 0, noStart = 0, bigHeap = 0;
};

Store BuildStore(Layout layout)
{
    PstBuilder b({layout, 1, {}});
    Store s;
    const StoreNids nids = b.AddStandardStore();
    s.inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    s.calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    s.contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    b.AddNameToIdMap(StartEndFileUnderNames(kPropStart, kPropEnd, kPropFileUnder));

    MessagePlan rich;
    rich.subject = "Rich";
    rich.senderName = "Sam";
    rich.senderEmail = "sam@x.com";
    rich.deliveryTime = FileTime(2021, 2, 4, 9, 30);
    rich.body = QString(5000, QLatin1Char('p'));  // large enough for a subnode of the message
    rich.html = "<html><body>Rich</body></html>";
    rich.rtfCompressed = LzfuLiterals("{\\rtf1\\ansi Rich}");
    rich.read = false;
    rich.recipients = {
        {"Ann", "ann@x.com", 1}, {"Bob", "bob@x.com", 2}, {"Carl", "carl@x.com", 3}, {"Dee", "dee@x.com", 1}};
    QByteArray big(20000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    rich.attachments = {{"image001.png", "first"},
                        {"image001.png", "second"},
                        {"../../escape.txt", "up"},
                        {"a/b\\c:d", "path"},
                        {"big.bin", big}};
    s.rich = b.AddMessage(s.inbox, rich);

    MessagePlan rtf;
    rtf.subject = "Rtf only";
    rtf.body = "Plain twin";
    rtf.rtfCompressed = LzfuLiterals("{\\rtf1\\ansi Hello\\par World}");
    s.rtfOnly = b.AddMessage(s.inbox, rtf);

    MessagePlan uni;
    uni.subject = "Unicode plain";
    uni.body = QString::fromUtf8("Gr\u00fc\u00dfe \u4e2d");
    s.unicodePlain = b.AddMessage(s.inbox, uni);

    s.blank = b.AddMessage(s.inbox, {.subject = "No body"});

    // Attached messages two deep.
    const Fmt& f = b.Format();
    NodeImage inner = SimpleMessage(f, "Innermost", "deepest text");
    NodeImage middle = SimpleMessage(f, "Middle", "middle text");
    middle.AddSubnode(MakeNid(NID_TYPE_ATTACHMENT, 0x401),
                      MessageAttachment(f, "Innermost", MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x7002), std::move(inner)));
    NodeImage outer = SimpleMessage(f, "Outer", "outer text");
    outer.AddSubnode(MakeNid(NID_TYPE_ATTACHMENT, 0x400),
                     MessageAttachment(f, "Middle", MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x7001), std::move(middle)));
    s.nested = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
    b.AddNode(s.nested, s.inbox, outer);

    // A message whose heap spreads over several blocks, the subject far from the first.
    MessagePlan spread;
    spread.subject = "Spread over blocks";
    for (uint16_t id = 0x0020; id < 0x0037; ++id)  // allocated before the subject
        spread.extraProps.push_back(PropValue::Unicode(id, QString(60, QLatin1Char('f'))));
    spread.pc.maxHeapBlock = 512;
    s.bigHeap = b.AddMessage(s.inbox, spread);

    MessagePlan meeting;
    meeting.messageClass = "IPM.Appointment";
    meeting.subject = "Meeting";
    meeting.extraProps = {PropValue::Systime(kPropStart, FileTime(2021, 2, 4, 11, 0)),
                          PropValue::Systime(kPropEnd, FileTime(2021, 2, 4, 11, 30))};
    s.meeting = b.AddMessage(s.calendar, meeting);
    MessagePlan noStart;
    noStart.messageClass = "IPM.Appointment";
    noStart.subject = "No start";
    s.noStart = b.AddMessage(s.calendar, noStart);

    MessagePlan contact;
    contact.messageClass = "IPM.Contact";
    contact.subject = "Doe";
    contact.extraProps = {PropValue::Unicode(kPropFileUnder, "Doe, John")};
    b.AddMessage(s.contacts, contact);

    EXPECT_TRUE(b.Build());
    s.image = b.Image();
    return s;
}

TreeItemId FolderItem(const ScanResult& r, uint64_t nid)
{
    const CFolderTable& t = r.engine->Folders();
    for (size_t i = 0; i < t.Count(); ++i)
        if (t.nids[i] == nid)
            return t.treeItems[i];
    return TREE_ITEM_NONE;
}

const ItemRow* RowOf(const ItemListRecorder& list, uint64_t nid)
{
    for (const ItemRow& r : list.rows)
        if (r.locator.nid == nid)
            return &r;
    return nullptr;
}

// Scans the image and opens one message of a folder; false when the message
// is not listed.
bool OpenMessage(const QByteArray& image, uint64_t folder, uint64_t nid, MimeRecorder* mime)
{
    ScanResult r = ScanImage(image, SCAN_MODE_QUICK, CEngineHooks{.mime = mime});
    ItemListRecorder list;
    r.engine->ListFolderItems(FolderItem(r, folder), &list, FOLDER_ICON_MAIL);
    const ItemRow* row = RowOf(list, nid);
    if (!row)
        return false;
    r.engine->OpenItem(0, &row->locator);
    return true;
}

class ItemsFixture : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        store = BuildStore(GetParam());
        CEngineHooks hooks;
        hooks.pump = [this] { return pump && pump(); };
        hooks.planner = &calendar;
        hooks.preview = &preview;
        hooks.mime = &mime;
        hooks.appointmentColors = &colors;
        scan = ScanImage(store.image, SCAN_MODE_QUICK, hooks);
        ASSERT_TRUE(scan.opened);
    }
    CPstEngine& engine() { return *scan.engine; }
    const ItemRow* Open(uint64_t folder, uint64_t nid)
    {
        engine().ListFolderItems(FolderItem(scan, folder), &list, FOLDER_ICON_MAIL);
        const ItemRow* row = RowOf(list, nid);
        if (row) {
            mime.composed.clear();
            opened = engine().OpenItem(row->locator);
            document = opened.document.path;
        }
        return row;
    }
    Store store;
    ScanResult scan;
    PUMPPROC pump;  // the engine's pump, once the scan is done
    MimeRecorder mime;
    CalendarRecorder calendar;
    PreviewRecorder preview;
    CAppointmentColors colors;
    ItemListRecorder list;
    CPstEngine::MessageDocument opened;
    QString document;
};

TEST_P(ItemsFixture, ListingGivesRowsCardsAndCalendarEntries)
{
    engine().ListFolderItems(FolderItem(scan, store.inbox), &list, FOLDER_ICON_MAIL);
    ASSERT_EQ(list.rows.size(), 6u);
    const ItemRow* rich = RowOf(list, store.rich);
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->subject, "Rich");
    EXPECT_EQ(rich->from, "Sam<sam@x.com>");
    EXPECT_EQ(rich->dateText, "Thu 02/04/2021 09:30 AM");
    EXPECT_TRUE(rich->unread && rich->hasAttachment && !rich->lost);
    EXPECT_EQ(rich->kindImage, ITEM_IMAGE_UNREAD_MAIL);
    ASSERT_TRUE(RowOf(list, store.bigHeap));
    EXPECT_TRUE(RowOf(list, store.bigHeap)->locator.dataBid & BID_INTERNAL_BIT);  // an XBLOCK
    EXPECT_EQ(RowOf(list, store.bigHeap)->subject, "Spread over blocks");
    EXPECT_EQ(list.batches, 1);  // a small folder arrives in one batch
    EXPECT_TRUE(calendar.entries.empty());

    engine().ListFolderItems(FolderItem(scan, store.calendar), &list, FOLDER_ICON_CALENDAR);
    ASSERT_EQ(list.rows.size(), 2u);
    ASSERT_EQ(calendar.entries.size(), 1u);  // the one without a start has no entry
    EXPECT_EQ(calendar.entries[0].start, FileTime(2021, 2, 4, 11, 0));
    EXPECT_EQ(calendar.entries[0].end, FileTime(2021, 2, 4, 11, 30));
    EXPECT_EQ(calendar.entries[0].description, "Meeting");
    EXPECT_EQ(calendar.entries[0].color, 10u);

    engine().ListFolderItems(FolderItem(scan, store.contacts), &list, FOLDER_ICON_CONTACTS);
    EXPECT_TRUE(list.rows.empty());
    ASSERT_EQ(list.cards.size(), 1u);
    EXPECT_EQ(list.cards[0], "FILE UNDER : Doe, John\r\n");
}

TEST_P(ItemsFixture, SaveListingHandsEveryMessageToTheSaveStep)
{
    std::vector<ITEM_LOCATOR> saved;
    CountingPump own, saving;
    pump = std::ref(own);
    CPstEngine::CSaveListing save;
    save.saveMessage = [&](const ITEM_LOCATOR& l, uint8_t lost) {
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(CPstEngineSeam(engine()).IsSaveMode());
        saved.push_back(l);
    };
    save.pump = std::ref(saving);
    engine().ListFolderItems(FolderItem(scan, store.contacts), FOLDER_ICON_CONTACTS, save);
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_TRUE(list.cards.empty());
    EXPECT_GE(saving.calls, 1);
    EXPECT_EQ(own.calls, 0) << "the save listing's pump stands in for the engine's";
    // The save step, the stand-in pump and the mode held for that listing only.
    EXPECT_FALSE(CPstEngineSeam(engine()).IsSaveMode());
    engine().ListFolderItems(FolderItem(scan, store.inbox), nullptr, FOLDER_ICON_MAIL);
    EXPECT_EQ(saved.size(), 1u);
    const int savingCalls = saving.calls;
    engine().ListFolderItems(FolderItem(scan, store.inbox), &list, FOLDER_ICON_MAIL);
    EXPECT_EQ(saving.calls, savingCalls);
    EXPECT_GE(own.calls, 1);
}

TEST_P(ItemsFixture, StopRequestEndsTheListing)
{
    CountingPump counting{0, 3};
    pump = std::ref(counting);
    engine().ListFolderItems(FolderItem(scan, store.inbox), &list, FOLDER_ICON_MAIL);
    // The rows read before the stop are kept; nothing is read or pumped after it.
    EXPECT_GE(list.rows.size(), 1u);
    EXPECT_LT(list.rows.size(), 6u);
    EXPECT_LE(counting.calls, 4);
}

// The body goes to the composer as bytes, with no file; when no document
// comes of it, the body file stands in for the document and is made then.
TEST_P(ItemsFixture, WithoutADocumentTheBodyFileIsMadeToStandInForIt)
{
    mime.fail = true;
    for (const uint64_t nid : {store.rich, store.unicodePlain, store.rtfOnly, store.blank}) {
        SCOPED_TRACE(nid);
        ASSERT_TRUE(Open(store.inbox, nid));
        ASSERT_EQ(mime.composed.size(), 1u);
        EXPECT_FALSE(opened.document.ok);
        EXPECT_EQ(document, mime.composed[0].request.bodyFile);
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(mime.composed[0].body.isEmpty());
        EXPECT_EQ(file.readAll(), mime.composed[0].body);
    }
}

TEST_P(ItemsFixture, RichMailOpensWithItsHtmlBodyRecipientsAndAttachments)
{
    ASSERT_TRUE(Open(store.inbox, store.rich));
    ASSERT_EQ(mime.composed.size(), 1u);
    const MimeRecorder::Composed& c = mime.composed[0];
    EXPECT_EQ(c.body, "<html><body>Rich</body></html>");
    EXPECT_FALSE(c.request.plainBody);
    EXPECT_EQ(c.request.charset, "windows-1252");
    // To and Cc from the recipient table; the blind copy stays out.
    EXPECT_EQ(c.request.to, "Ann<ann@x.com>;Dee<dee@x.com>");
    EXPECT_EQ(c.request.cc, "Bob<bob@x.com>");
    EXPECT_EQ(opened.to, c.request.to);
    EXPECT_EQ(c.request.from, "Sam<sam@x.com>");
    EXPECT_EQ(c.request.subject, "Rich");

    // Both attachments named image001.png survive with their own bytes; names
    // never become paths.
    const CAttachmentSet& a = c.request.attachments;
    ASSERT_EQ(a.Count(), 5u);
    EXPECT_EQ(a.m_fileNames,
              std::vector<QString>({"image001.png", "image001.png", "../../escape.txt", "a/b\\c:d", "big.bin"}));
    EXPECT_EQ(c.attachmentBytes[0], "first");
    EXPECT_EQ(c.attachmentBytes[1], "second");
    EXPECT_EQ(c.attachmentBytes[2], "up");
    EXPECT_EQ(c.attachmentBytes[4].size(), 20000);
    EXPECT_EQ(c.attachmentBytes[4][19999], static_cast<char>(19999 * 7));
    const QString work = QDir(engine().TempFolder().GetPath()).canonicalPath();
    for (const QString& path : a.m_filePaths) {
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).canonicalPath(), work) << qPrintable(path);
        EXPECT_TRUE(path.endsWith(".Bin")) << qPrintable(path);
    }
    EXPECT_EQ(a.m_contentTypes[0], "application/octet-stream");

    EXPECT_EQ(opened.bodyKind, "html");
    EXPECT_TRUE(opened.info.m_strRtfBodyFile.isEmpty());
    EXPECT_EQ(preview.page, document);
    EXPECT_EQ(preview.attachments, a.m_fileNames);
    EXPECT_EQ(opened.info.m_strKindText, "EMAIL");
    EXPECT_EQ(opened.info.m_nDeliveryTime, static_cast<int64_t>(FileTime(2021, 2, 4, 9, 30)));
    EXPECT_TRUE(opened.document.ok);
}

TEST_P(ItemsFixture, DocumentBodyIsNeverRtfSource)
{
    ASSERT_TRUE(Open(store.inbox, store.rtfOnly));
    // The preview and the save steps get the RTF file; the document the plain twin.
    const QString rtfPath = opened.info.m_strRtfBodyFile;
    ASSERT_FALSE(rtfPath.isEmpty());
    EXPECT_EQ(preview.rtf, rtfPath);
    EXPECT_EQ(MimeRecorder::ReadAll(rtfPath), "{\\rtf1\\ansi Hello\\par World}");
    ASSERT_EQ(mime.composed.size(), 1u);
    EXPECT_TRUE(mime.composed[0].request.plainBody);
    EXPECT_EQ(mime.composed[0].body, GetParam() == Layout::Unicode ? Utf16("Plain twin") : QByteArray("Plain twin"));

    ASSERT_TRUE(Open(store.inbox, store.unicodePlain));
    EXPECT_EQ(opened.bodyKind, "plain");
    const MimeComposeRequest& r = mime.composed[0].request;
    EXPECT_TRUE(r.plainBody);
    if (GetParam() == Layout::Unicode) {
        EXPECT_TRUE(r.bodyIsUtf16);
        EXPECT_EQ(mime.composed[0].body, Utf16(QString::fromUtf8("Gr\u00fc\u00dfe \u4e2d")));
    } else {
        EXPECT_FALSE(r.bodyIsUtf16);
        EXPECT_EQ(r.charset, "windows-1252");
    }

    ASSERT_TRUE(Open(store.inbox, store.blank));
    EXPECT_EQ(opened.bodyKind, "none");
    EXPECT_EQ(mime.composed[0].body, "\t\t\t\t   ");
}

TEST_P(ItemsFixture, AttachedMessagesTwoDeep)
{
    ASSERT_TRUE(Open(store.inbox, store.nested));
    // The innermost message is composed first, then the middle, then the outer.
    ASSERT_EQ(mime.composed.size(), 3u);
    EXPECT_EQ(mime.composed[0].request.subject, "Innermost");
    EXPECT_EQ(mime.composed[1].request.subject, "Middle");
    EXPECT_EQ(mime.composed[2].request.subject, "Outer");
    const CAttachmentSet& middle = mime.composed[1].request.attachments;
    ASSERT_EQ(middle.Count(), 1u);
    EXPECT_EQ(middle.m_fileNames[0], "Innermost.eml");
    EXPECT_EQ(middle.m_contentTypes[0], "message/rfc822");
    EXPECT_EQ(middle.m_filePaths[0], mime.composed[0].path);
    const CAttachmentSet& outer = mime.composed[2].request.attachments;
    ASSERT_EQ(outer.Count(), 1u);
    EXPECT_EQ(outer.m_fileNames[0], "Middle.eml");
    EXPECT_EQ(outer.m_filePaths[0], mime.composed[1].path);
    EXPECT_EQ(mime.composed[0].body, Utf16("deepest text"));
    // Embedded messages leave the summary of the opened item alone.
    EXPECT_EQ(opened.info.m_strSubject, "Outer");
}

TEST_P(ItemsFixture, AppointmentTextAndCalendarDate)
{
    ASSERT_TRUE(Open(store.calendar, store.meeting));
    EXPECT_EQ(opened.info.m_strKindText, "CALENDER");
    EXPECT_EQ(preview.details, "START TIME : Thu 02/04/2021 11:00 AM\r\nEND TIME : Thu 02/04/2021 11:30 AM\r\n");
    EXPECT_EQ(opened.info.m_strExtraInfo, preview.details);
    EXPECT_EQ(calendar.dates, std::vector<uint64_t>({FileTime(2021, 2, 4, 11, 0)}));

    ASSERT_TRUE(Open(store.calendar, store.noStart));
    EXPECT_EQ(calendar.dates.size(), 1u);  // no move to 1601

    // Opened for a save: no preview, the tagged form.
    const int calls = preview.calls;
    const ItemRow* row = RowOf(list, store.meeting);
    ASSERT_TRUE(row);
    {
        CPstEngineSeam::CSaveMode save(engine());
        opened = engine().OpenItem(row->locator);
    }
    EXPECT_EQ(preview.calls, calls);
    EXPECT_TRUE(opened.info.m_strExtraInfo.startsWith(
        "<ITEM>START TIME : " + QString::number(FileTime(2021, 2, 4, 11, 0)) + "</ITEM>\r\n"));
    EXPECT_EQ(opened.info.m_strSubject, "Meeting");
}

TEST_P(ItemsFixture, EveryOpeningStartsInAnEmptyWorkingFolder)
{
    const QString leftover = engine().TempFolder().GetPath() + "leftover.txt";
    QFile f(leftover);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(Open(store.inbox, store.blank));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(document));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ItemsFixture, ::testing::Values(Layout::Unicode, Layout::Ansi),
                         [](const auto& info) { return info.param == Layout::Unicode ? "Unicode" : "Ansi"; });

// An attached message whose node leads back to itself: the chain ends, and
// the repeated message travels as raw data.
TEST(ItemsFixtureChains, SelfReferencingAttachmentEnds)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const Fmt& f = b.Format();
    PstWriter& w = b.Writer();
    const uint64_t msgNid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x7001);
    const uint64_t attNid = MakeNid(NID_TYPE_ATTACHMENT, 0x400);
    const NodeImage loopMessage = SimpleMessage(f, "Loop", "again");
    const uint64_t msgData = w.WriteNodeBlocks(loopMessage.blocks);
    const uint64_t msgSub = w.NewBid(true);  // written below, once its child exists
    const NodeImage att = BuildPropertyContext(f, {PropValue::Unicode(0x3001, "Loop"), PropValue::Int32(0x3705, 5),
                                                   PropValue::Raw(0x3701, PT_OBJECT, Le(msgNid, 4) + Le(100, 4))});
    const uint64_t attData = w.WriteNodeBlocks(att.blocks);
    const uint64_t attSub = w.WriteSubnodes({{msgNid, msgData, msgSub}});
    w.WriteBlockAs(msgSub, MakeSlBlock(f, {{attNid, attData, attSub}}));
    const NodeImage top = SimpleMessage(f, "Top", "top");
    const uint64_t topData = w.WriteNodeBlocks(top.blocks);
    const uint64_t topSub = w.WriteSubnodes({{attNid, attData, attSub}});
    const uint64_t topNid = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
    w.AddNode({topNid, topData, topSub, inbox});
    ASSERT_TRUE(b.Build());

    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, topNid, &mime));
    // Top, then Loop once; its own attachment names Loop again and stops there.
    ASSERT_EQ(mime.composed.size(), 2u);
    EXPECT_EQ(mime.composed[0].request.subject, "Loop");
    const CAttachmentSet& inner = mime.composed[0].request.attachments;
    ASSERT_EQ(inner.Count(), 1u);
    EXPECT_EQ(inner.m_fileNames[0], "Loop");
    EXPECT_EQ(inner.m_contentTypes[0], "application/octet-stream");
    EXPECT_EQ(mime.composed[0].attachmentBytes[0].mid(2, 2), QByteArray("\xEC\xBC", 2));
}

// Ten attachments per message naming the same message of the next level,
// eight levels down: no chain leads back, yet rebuilding everything would
// take 10^8 documents. The rebuilding stops at a fixed number.
TEST(ItemsFixtureChains, FanOutOfSharedMessagesIsBounded)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const Fmt& f = b.Format();
    PstWriter& w = b.Writer();
    const uint64_t msgNid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x7001);
    uint64_t below = w.WriteNodeBlocks(SimpleMessage(f, "Level 8", "leaf").blocks), belowSub = 0;
    for (int level = 7; level >= 0; --level) {
        const NodeImage att = BuildPropertyContext(f, {PropValue::Unicode(0x3001, "Next"), PropValue::Int32(0x3705, 5),
                                                       PropValue::Raw(0x3701, PT_OBJECT, Le(msgNid, 4) + Le(100, 4))});
        const uint64_t attData = w.WriteNodeBlocks(att.blocks);
        const uint64_t attSub = w.WriteSubnodes({{msgNid, below, belowSub}});
        std::vector<SlEntry> attachments;
        for (uint32_t i = 0; i < 10; ++i)
            attachments.push_back({MakeNid(NID_TYPE_ATTACHMENT, 0x400 + i), attData, attSub});
        below = w.WriteNodeBlocks(SimpleMessage(f, QString("Level %1").arg(level), "text").blocks);
        belowSub = w.WriteSubnodes(attachments);
    }
    const uint64_t topNid = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
    w.AddNode({topNid, below, belowSub, inbox});
    ASSERT_TRUE(b.Build());

    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, topNid, &mime));
    EXPECT_LE(mime.composed.size(), 1001u);
    ASSERT_FALSE(mime.composed.empty());
    EXPECT_EQ(mime.composed.back().request.subject, "Level 0");
    EXPECT_EQ(mime.composed.back().request.attachments.Count(), 10u);
}

// A chain of twelve attached messages, each inside the one before: the
// opened item and eight levels below it are rebuilt as documents.
TEST(ItemsFixtureChains, AttachedMessagesNestEightLevels)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const Fmt& f = b.Format();
    const uint64_t msgNid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x7001);
    NodeImage chain = SimpleMessage(f, "Level 12", "leaf");
    for (int level = 11; level >= 0; --level) {
        NodeImage outer = SimpleMessage(f, QString("Level %1").arg(level), "text");
        outer.AddSubnode(MakeNid(NID_TYPE_ATTACHMENT, 0x400), MessageAttachment(f, "Next", msgNid, std::move(chain)));
        chain = std::move(outer);
    }
    const uint64_t topNid = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
    b.AddNode(topNid, inbox, chain);
    ASSERT_TRUE(b.Build());

    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, topNid, &mime));
    QStringList subjects;
    for (const auto& composed : mime.composed)
        subjects << composed.request.subject;
    EXPECT_EQ(subjects, QStringList({"Level 8", "Level 7", "Level 6", "Level 5", "Level 4", "Level 3", "Level 2",
                                     "Level 1", "Level 0"}));
    ASSERT_FALSE(mime.composed.empty());
    // Level 9 is past the bound: it travels as raw data, not as a document.
    const CAttachmentSet& deepest = mime.composed.front().request.attachments;
    ASSERT_EQ(deepest.Count(), 1u);
    EXPECT_EQ(deepest.m_contentTypes[0], "application/octet-stream");
    EXPECT_EQ(mime.composed[1].request.attachments.m_contentTypes[0], "message/rfc822");
}

// Advance scan: a message only a stale page remembers is lost; a stale copy
// of a live page adds nothing; an older version of a live message is lost.
TEST(ItemsFixtureAdvance, LostRecordsAndStaleCopies)
{
    PstBuilder b({Layout::Unicode, 1, {4, 0, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t live = b.AddMessage(inbox, {.subject = "live"});
    const uint64_t gone = b.AddMessage(inbox, {.subject = "gone", .live = false});
    const uint64_t versioned = b.AddMessage(inbox, {.subject = "old version", .live = false});
    const NbtEntry oldVersion = b.NodeEntry(versioned);
    const NbtEntry goneEntry = b.NodeEntry(gone);
    MessagePlan current;
    current.subject = "new version";
    current.nid = versioned;
    b.AddMessage(inbox, current);
    b.AddStaleNbtLeaf({b.NodeEntry(live), goneEntry, oldVersion});
    ASSERT_TRUE(b.Build());

    ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
    ItemListRecorder list;
    r.engine->ListFolderItems(FolderItem(r, inbox), &list, FOLDER_ICON_MAIL);
    std::vector<std::pair<QString, bool>> rows;
    for (const ItemRow& row : list.rows)
        rows.emplace_back(row.subject, row.lost);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::pair<QString, bool>>{
                        {"gone", true}, {"live", false}, {"new version", false}, {"old version", true}}));

    // The quick scan lists the live messages only, none of them lost.
    ScanResult q = ScanImage(b.Image(), SCAN_MODE_QUICK);
    ItemListRecorder quick;
    q.engine->ListFolderItems(FolderItem(q, inbox), &quick, FOLDER_ICON_MAIL);
    ASSERT_EQ(quick.rows.size(), 2u);
    EXPECT_FALSE(quick.rows[0].lost || quick.rows[1].lost);
}

// Advance scan with the header lost (its first 512 bytes zeroed) or the
// header's node-tree root pointing at no page: the newest trees the pages
// hold stand in for the roots. What they index is live, every folder they
// hold is listed, the empty ones too, and only what no tree reaches (a stale
// page's message, an older version) is lost; as with the header whole.
TEST(ItemsFixtureAdvance, ALostRootLosesNothingTheNewestTreesHold)
{
    PstBuilder b({Layout::Unicode, 1, {4, 4, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    b.AddFolder(nids.top, {.name = "Empty"});
    b.AddFolder(inbox, {.name = "Empty inside"});
    const uint64_t live = b.AddMessage(inbox, {.subject = "live"});
    const uint64_t gone = b.AddMessage(inbox, {.subject = "gone", .live = false});
    const uint64_t versioned = b.AddMessage(inbox, {.subject = "old version", .live = false});
    const NbtEntry oldVersion = b.NodeEntry(versioned);
    const NbtEntry goneEntry = b.NodeEntry(gone);
    b.AddMessage(inbox, {.subject = "new version", .nid = versioned});
    b.AddStaleNbtLeaf({b.NodeEntry(live), goneEntry, oldVersion});
    ASSERT_TRUE(b.Build());
    ASSERT_GT(b.Pages(true, 1, true).size(), 0u) << "the node tree has more than one level";

    const QByteArray whole = b.Image();
    QByteArray headerless = whole;
    headerless.replace(0, 512, QByteArray(512, '\0'));
    b.SetHeaderRoot(true, whole.size() + 4096);
    const QByteArray nbtRootElsewhere = b.Image();
    const std::pair<const char*, QByteArray> cases[] = {
        {"header whole", whole}, {"header zeroed", headerless}, {"node-tree root past the end", nbtRootElsewhere}};
    for (const auto& [what, image] : cases) {
        SCOPED_TRACE(what);
        ScanResult r = ScanImage(image, SCAN_MODE_ADVANCE);
        EXPECT_EQ(r.paths, (QStringList{"Top of Personal Folders", "Top of Personal Folders/Deleted Items",
                                        "Top of Personal Folders/Empty", "Top of Personal Folders/Inbox",
                                        "Top of Personal Folders/Inbox/Empty inside"}));
        const CFolderTable& folders = r.engine->Folders();
        for (size_t i = 0; i < folders.Count(); ++i) {
            if (folders.names[i] != "Orphan Folder") {
                EXPECT_EQ(folders.flags[i], 0) << folders.names[i].toStdString();
            }
        }
        ItemListRecorder list;
        r.engine->ListFolderItems(FolderItem(r, inbox), &list, FOLDER_ICON_MAIL);
        std::vector<std::pair<QString, bool>> rows;
        for (const ItemRow& row : list.rows)
            rows.emplace_back(row.subject, row.lost);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::pair<QString, bool>>{
                            {"gone", true}, {"live", false}, {"new version", false}, {"old version", true}}));
    }
}

// Advance scan: an older copy of a live message that a stale page remembers
// is no second item when it holds what the live message holds (the live one
// may have been read since); a copy that differs in anything else, even one
// bit of its body or only in its subnodes, stays a lost row of its own.
TEST(ItemsFixtureAdvance, AnOlderCopyEqualToTheLiveMessageIsNoItemOfItsOwn)
{
    struct Case {
        const char* what;
        MessagePlan old;
        bool ownSubnodes;  // the old copy keeps its own subnode block
        bool listed;
    };
    const MessagePlan live{.subject = "hello", .body = "Hello A", .read = true};
    auto with = [&](auto change) {
        MessagePlan plan = live;
        change(plan);
        return plan;
    };
    const Case cases[] = {
        {"the same", live, false, false},
        {"unread then", with([](MessagePlan& p) { p.read = false; }), false, false},
        {"another subject", with([](MessagePlan& p) { p.subject = "hellO"; }), false, true},
        {"one bit of the body", with([](MessagePlan& p) { p.body = "Hello @"; }), false, true},
        {"other recipients", with([](MessagePlan& p) {
             p.recipients = {{"Bob", "bob@x.com", 1}};
         }),
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PstBuilder b({Layout::Unicode, 1, {4, 0, 3}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        MessagePlan oldPlan = c.old;
        oldPlan.live = false;
        const uint64_t nid = b.AddMessage(inbox, oldPlan);
        NbtEntry oldEntry = b.NodeEntry(nid);
        MessagePlan current = live;
        current.nid = nid;
        b.AddMessage(inbox, current);
        const NbtEntry liveEntry =
            *std::find_if(b.Nodes().begin(), b.Nodes().end(), [&](const NbtEntry& e) { return e.nid == nid; });
        if (!c.ownSubnodes)
            oldEntry.subBid = liveEntry.subBid;
        else
            oldEntry.dataBid = liveEntry.dataBid;
        b.AddStaleNbtLeaf({oldEntry});
        ASSERT_TRUE(b.Build());

        ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
        ItemListRecorder list;
        r.engine->ListFolderItems(FolderItem(r, inbox), &list, FOLDER_ICON_MAIL);
        ASSERT_EQ(list.rows.size(), c.listed ? 2u : 1u);
        EXPECT_FALSE(list.rows[0].lost);
        EXPECT_EQ(list.rows[0].locator.dataBid, liveEntry.dataBid) << "the live message comes first";
        if (c.listed) {
            EXPECT_TRUE(list.rows[1].lost);
        }
        // A save lists the same items.
        int saved = 0;
        r.engine->ListFolderItems(FolderItem(r, inbox), FOLDER_ICON_MAIL,
                                  {[&](const ITEM_LOCATOR&, uint8_t) { ++saved; }, {}});
        EXPECT_EQ(saved, c.listed ? 2 : 1);
    }
}

// Advance scan: a file may remember any number of older copies of one
// message. Each copy is weighed against a bounded number of the copies listed
// before it, so the listing's cost grows with the copies, not their square:
// 1,500 copies, each of its own body, list in well under the time that
// weighing every pair takes (seconds of processor time).
TEST(ItemsFixtureAdvance, ManyOlderCopiesOfOneMessageListInLinearTime)
{
    constexpr int kCopies = 1500;
    PstBuilder b({Layout::Unicode, 1, {4, 0, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    std::vector<NbtEntry> copies;
    for (int i = 0; i < kCopies; ++i) {
        MessagePlan plan{.subject = "hello", .body = QStringLiteral("Hello %1").arg(i, 6, 10, QLatin1Char('0'))};
        plan.live = false;
        copies.push_back(b.NodeEntry(b.AddMessage(inbox, plan)));
    }
    const uint64_t nid = b.AddMessage(inbox, {.subject = "hello", .body = "Hello live!!"});
    for (NbtEntry& e : copies)
        e.nid = nid;
    for (size_t i = 0; i < copies.size(); i += 10)
        b.AddStaleNbtLeaf({copies.begin() + qsizetype(i), copies.begin() + qsizetype(std::min(copies.size(), i + 10))});
    ASSERT_TRUE(b.Build());
    ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);

    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    ItemListRecorder list;
    const double start = cpuSeconds();
    r.engine->ListFolderItems(FolderItem(r, inbox), &list, FOLDER_ICON_MAIL);
    const double spent = cpuSeconds() - start;
    ASSERT_EQ(list.rows.size(), size_t(kCopies + 1));
    EXPECT_FALSE(list.rows[0].lost);
    EXPECT_TRUE(list.rows.back().lost);
    EXPECT_LT(spent, 2.0);
}

// Advance scan without a BBT walk: two harvested pages name one BID, the
// first in the file at a place that holds another block now. The block is
// read where its trailer still names it, in both layouts.
TEST(ItemsFixtureAdvance, BlockNamedTwiceIsReadWhereItsTrailerNamesIt)
{
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 1, {4, 4, 3}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        const uint64_t first = b.AddMessage(inbox, {.subject = "first"});
        const uint64_t second = b.AddMessage(inbox, {.subject = "second"});
        ASSERT_TRUE(b.Build());
        const uint64_t firstBid = b.Node(first)->dataBid;
        const uint64_t secondIb = b.Block(b.Node(second)->dataBid)->ib;
        uint64_t leaf = 0;
        int index = -1;
        for (const PageRecord& page : b.Pages(false, 0, true)) {
            const std::vector<BbtEntry> entries = b.ReadBbtLeaf(page.ib);
            for (size_t i = 0; i < entries.size() && index < 0; ++i) {
                if (entries[i].bid == firstBid)
                    leaf = page.ib, index = static_cast<int>(i);
            }
        }
        ASSERT_GE(index, 0);
        // The sound entry survives in a later copy; the earlier page now
        // sends the BID to the other message's block.
        b.CopyPageToFreeSpace(leaf);
        const int idBytes = layout == Layout::Ansi ? 4 : 8;
        const int entryBytes = layout == Layout::Ansi ? 12 : 24;
        b.PatchU(leaf + static_cast<uint64_t>(index * entryBytes + idBytes), secondIb, idBytes);
        b.ResealPage(leaf);
        b.ZeroPage(b.BbtRootOffset());

        ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
        ItemListRecorder list;
        r.engine->ListFolderItems(FolderItem(r, inbox), &list, FOLDER_ICON_MAIL);
        const ItemRow* row = RowOf(list, first);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->subject, "first");
        ASSERT_NE(RowOf(list, second), nullptr);
        EXPECT_EQ(RowOf(list, second)->subject, "second");
    }
}

// Advance scan: the BBT leaf pages naming two messages' blocks are lost. A
// block is then found by its own trailer; a trailer whose block a smaller,
// newer block has overwritten from the start (the data no longer has the
// trailer's CRC) is not taken.
TEST(ItemsFixtureAdvance, BlocksOfALostBbtPageAreFoundByTheirTrailers)
{
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 1, {4, 4, 3}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        const uint64_t kept = b.AddMessage(inbox, {.subject = "kept", .body = QString(600, QLatin1Char('k'))});
        const uint64_t overwritten =
            b.AddMessage(inbox, {.subject = "overwritten", .body = QString(600, QLatin1Char('o'))});
        const uint64_t small = b.AddMessage(inbox, {.subject = "small"});
        ASSERT_TRUE(b.Build());
        const uint64_t keptBid = b.Node(kept)->dataBid, overwrittenBid = b.Node(overwritten)->dataBid;
        int zeroed = 0;
        for (const PageRecord& page : b.Pages(false, 0, true)) {
            for (const BbtEntry& e : b.ReadBbtLeaf(page.ib)) {
                if (e.bid == keptBid || e.bid == overwrittenBid) {
                    b.ZeroPage(page.ib);
                    ++zeroed;
                    break;
                }
            }
        }
        ASSERT_GE(zeroed, 1);
        const auto target = b.Block(overwrittenBid), source = b.Block(b.Node(small)->dataBid);
        ASSERT_TRUE(target && source && source->diskSize < target->diskSize);
        b.PatchBytes(target->ib,
                     b.Image().mid(static_cast<qsizetype>(source->ib), static_cast<qsizetype>(source->diskSize)));

        ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
        ItemListRecorder list;
        r.engine->ListFolderItems(FolderItem(r, inbox), &list, FOLDER_ICON_MAIL);
        ASSERT_NE(RowOf(list, kept), nullptr);
        EXPECT_EQ(RowOf(list, kept)->subject, "kept");
        EXPECT_EQ(RowOf(list, overwritten), nullptr);
        ASSERT_NE(RowOf(list, small), nullptr);
        EXPECT_EQ(RowOf(list, small)->subject, "small");
    }
}

// Advance scan without an NBT walk: the name-to-id map is met in an older
// version first (an earlier page) and in the current one later. Named
// properties resolve through the newest version.
TEST(ItemsFixtureAdvance, NewestNameToIdMapWins)
{
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 1, {4, 4, 3}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
        // The old map sent the file-under name to another property.
        b.AddNameToIdMap(StartEndFileUnderNames(kPropStart, kPropEnd, kPropFileUnder + 1), false);
        const NbtEntry oldMap = b.NodeEntry(NID_NAME_TO_ID_MAP);
        b.AddNameToIdMap(StartEndFileUnderNames(kPropStart, kPropEnd, kPropFileUnder));
        MessagePlan contact;
        contact.messageClass = "IPM.Contact";
        contact.subject = "Doe";
        contact.extraProps = {PropValue::Unicode(kPropFileUnder, "Doe, John"),
                              PropValue::Unicode(kPropFileUnder + 1, "Stale, Name")};
        b.AddMessage(contacts, contact);
        ASSERT_TRUE(b.Build());

        const uint64_t leaf = b.NbtLeafOf(NID_NAME_TO_ID_MAP);
        ASSERT_NE(leaf, 0u);
        const std::vector<NbtEntry> entries = b.ReadNbtLeaf(leaf);
        const auto at =
            std::find_if(entries.begin(), entries.end(), [](const NbtEntry& e) { return e.nid == NID_NAME_TO_ID_MAP; });
        ASSERT_NE(at, entries.end());
        b.CopyPageToFreeSpace(leaf);
        const int idBytes = layout == Layout::Ansi ? 4 : 8;
        const uint64_t entry = leaf + static_cast<uint64_t>((at - entries.begin()) * 4 * idBytes);
        b.PatchU(entry + idBytes, oldMap.dataBid, idBytes);
        b.PatchU(entry + 2 * idBytes, oldMap.subBid, idBytes);
        b.ResealPage(leaf);
        b.ZeroPage(b.NbtRootOffset());

        ScanResult r = ScanImage(b.Image(), SCAN_MODE_ADVANCE);
        ItemListRecorder list;
        r.engine->ListFolderItems(FolderItem(r, contacts), &list, FOLDER_ICON_CONTACTS);
        ASSERT_EQ(list.cards.size(), 1u);
        EXPECT_EQ(list.cards[0], "FILE UNDER : Doe, John\r\n");
    }
}

// A message to 400 recipients, every tenth a copy when asked for: a recipient
// table whose heap spans more blocks than 64 KB holds, with its row matrix in
// a subnode of its own.
MessagePlan ManyRecipients(bool withCopies)
{
    MessagePlan m;
    m.subject = "Many";
    for (int i = 0; i < 400; ++i)
        m.recipients.push_back({QString("Recipient number %1 with a long display name to fill the heap").arg(i),
                                QString("recipient%1@example.com").arg(i), withCopies && i % 10 == 9 ? 2u : 1u});
    return m;
}

TEST(ItemsFixtureRecipients, LargeTableIsReadWhole)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t nid = b.AddMessage(inbox, ManyRecipients(true));
    ASSERT_TRUE(b.Build());
    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, nid, &mime));
    ASSERT_EQ(mime.composed.size(), 1u);
    const QStringList to = mime.composed[0].request.to.split(';');
    const QStringList cc = mime.composed[0].request.cc.split(';');
    ASSERT_EQ(to.size(), 360);
    ASSERT_EQ(cc.size(), 40);
    EXPECT_EQ(to[0], "Recipient number 0 with a long display name to fill the heap<recipient0@example.com>");
    EXPECT_EQ(cc[39], "Recipient number 399 with a long display name to fill the heap<recipient399@example.com>");
}

// Where the entry of one subnode lies in the image: in the SLBLOCK at subBid;
// its data BID follows the NID, its subnode BID the data BID. -1 when none.
qsizetype SubnodeEntryAt(const PstBuilder& b, uint64_t subBid, uint64_t nid)
{
    const Fmt& f = b.Format();
    const auto place = b.Block(subBid);
    if (!place)
        return -1;
    const QByteArray image = b.Image();
    const qsizetype at = qsizetype(place->ib);
    const int count = uint8_t(image[at + 2]) | uint8_t(image[at + 3]) << 8;
    for (int i = 0; i < count; ++i) {
        const qsizetype e = at + f.SubnodeHeaderBytes() + i * f.SlEntryBytes();
        if (ReadLe(image, e, 4) == nid)
            return e;
    }
    return -1;
}

uint64_t SubnodeDataBid(const PstBuilder& b, uint64_t subBid, uint64_t nid)
{
    const qsizetype e = SubnodeEntryAt(b, subBid, nid);
    return e < 0 ? 0 : ReadLe(b.Image(), e + b.Format().IdBytes(), b.Format().IdBytes());
}

// Makes the second data block of a node spread over an XBLOCK unreadable: the
// XBLOCK names a block that does not exist instead.
void LoseSecondBlock(PstBuilder& b, uint64_t xblock)
{
    b.PatchU(b.Block(xblock)->ib + 8 + b.Format().IdBytes(), 0x7FFFFFF0, b.Format().IdBytes());
}

// An Inbox with one mail that has a body and an attachment.
QByteArray OneMailStore()
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    MessagePlan m;
    m.subject = "Hello";
    m.body = "Body text";
    m.attachments = {{"a.txt", QByteArray(5000, 'a')}};
    b.AddMessage(inbox, m);
    return b.Build() ? b.Image() : QByteArray();
}

// An engine on a working folder, with the Inbox of the store it opens listed.
struct InboxEngine {
    explicit InboxEngine(const QString& work) : engine(work, CEngineHooks{.rootItem = tree.Top(), .mime = &mime}) {}
    // True when the store opened and its Inbox lists one row.
    bool Open(const QString& source)
    {
        if (!engine.OpenSourceFile(source))
            return false;
        engine.Scan(&tree, SCAN_MODE_QUICK);
        engine.ListFolderItems(tree.ByText("Inbox"), &list, FOLDER_ICON_MAIL);
        return list.rows.size() == 1;
    }
    RecordingTreeSink tree;
    MimeRecorder mime;
    CPstEngine engine;
    ItemListRecorder list;
};

// The working folder is made and used only when it is a real folder of ours
// that nobody else can reach. Without one, opening an item fails with an
// error and writes nothing, neither into the current folder (where the
// document and body files went before) nor through a symlink.
TEST(ItemsFixtureWorkFolder, NoUsableWorkingFolderNoOutput)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.pst");
    ASSERT_TRUE(WriteBytes(source, OneMailStore()));
    const QString elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath("link")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("open")));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                QFile::ReadGroup | QFile::ExeGroup));
    const QString cwd = dir.filePath("cwd");
    ASSERT_TRUE(QDir().mkpath(cwd));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));

    struct Case {
        const char* what;
        QString folder;
        bool usable;
    };
    const Case cases[] = {
        {"missing, under a folder that exists: made", dir.filePath("work/"), true},
        {"a symlink to a folder", dir.filePath("link/"), false},
        {"a folder others may enter", dir.filePath("open/"), false},
        {"under a folder that does not exist", dir.filePath("gone/work/"), false},
    };
    for (const Case& c : cases) {
        InboxEngine inbox(c.folder);
        ASSERT_TRUE(inbox.Open(source)) << c.what;
        CPstEngine& engine = inbox.engine;
        const auto& list = inbox.list;
        const auto& mime = inbox.mime;
        const CPstEngine::MessageDocument opened = engine.OpenItem(list.rows[0].locator);
        const QString& document = opened.document.path;
        if (c.usable) {
            EXPECT_FALSE(document.isEmpty()) << c.what;
            EXPECT_TRUE(opened.document.ok) << c.what;
            EXPECT_EQ(QFileInfo(c.folder).permissions() & 0x0077, 0) << c.what << ": no access for others";
        } else {
            EXPECT_TRUE(document.isEmpty()) << c.what;
            EXPECT_FALSE(opened.document.ok) << c.what;
            EXPECT_TRUE(mime.composed.empty()) << c.what;
            EXPECT_EQ(engine.GetLastErrorText(), CPstEngine::kNoWorkFolderText) << c.what;
        }
        EXPECT_TRUE(QDir(cwd).isEmpty()) << c.what;
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << c.what;
    }
    QDir::setCurrent(previous);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
}

// The working folder is made and checked once and only emptied between
// openings. What happens to it in between is noticed at the next opening: a
// folder that went is made again, one replaced by a symlink or opened to
// others is not used, and whatever sits inside (folders, symlinks) is
// removed without following a link.
TEST(ItemsFixtureWorkFolder, ChangesBetweenOpeningsAreNoticed)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.pst");
    ASSERT_TRUE(WriteBytes(source, OneMailStore()));
    const QString elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(WriteBytes(elsewhere + "/keep.txt", "keep"));

    struct Case {
        const char* what;
        std::function<void(const QString& work)> change;
        bool usable;
    };
    const Case cases[] = {
        {"left alone", [](const QString&) {}, true},
        {"removed", [](const QString& work) { QDir(work).removeRecursively(); }, true},
        {"holds folders and a symlink",
         [&](const QString& work) {
             QDir().mkpath(work + "a/b/c");
             WriteBytes(work + "a/b/c/x.Bin", "x");
             QFile::link(elsewhere, work + "a/link");
             QFile::link(elsewhere + "/keep.txt", work + "file-link");
         },
         true},
        {"replaced by a symlink",
         [&](const QString& work) {
             QDir(work).removeRecursively();
             QFile::link(elsewhere, work.chopped(1));
         },
         false},
        {"opened to others",
         [](const QString& work) {
             QFile::setPermissions(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
         },
         false},
    };
    int round = 0;
    for (const Case& c : cases) {
        const QString work = dir.filePath(QStringLiteral("work%1/").arg(++round));
        InboxEngine inbox(work);
        ASSERT_TRUE(inbox.Open(source)) << c.what;
        CPstEngine& engine = inbox.engine;
        const auto& list = inbox.list;
        const QString first = engine.OpenItem(0, &list.rows[0].locator);
        ASSERT_FALSE(first.isEmpty()) << c.what;
        c.change(work);
        const CPstEngine::MessageDocument opened = engine.OpenItem(list.rows[0].locator);
        const QString& second = opened.document.path;
        EXPECT_EQ(!second.isEmpty(), c.usable) << c.what;
        EXPECT_EQ(opened.document.ok, c.usable) << c.what;
        if (c.usable) {
            // Only what this opening wrote is there: the document (its body
            // and attachment went to the composer as bytes, with no file).
            const QStringList left = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            EXPECT_EQ(left.size(), 1) << c.what << ": " << qPrintable(left.join(u' '));
            EXPECT_TRUE(QFileInfo::exists(second)) << c.what;
            EXPECT_EQ(QFileInfo(work).permissions() & 0x0077, 0) << c.what;
        } else {
            EXPECT_EQ(engine.GetLastErrorText(), CPstEngine::kNoWorkFolderText) << c.what;
        }
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{"keep.txt"}) << c.what;
        QFile::setPermissions(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// One block of a 400-recipient table lost, of its heap or of its row matrix:
// the recipients it held are left out, and every other name keeps its own
// address (before, the blocks after a lost one moved up a place and names
// were paired with the addresses of other rows).
TEST(ItemsFixtureRecipients, ALostBlockLeavesOutOnlyItsRecipients)
{
    for (const bool rowMatrix : {false, true}) {
        SCOPED_TRACE(rowMatrix ? "row matrix block lost" : "heap block lost");
        PstBuilder b({Layout::Unicode, 1, {}});
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        const uint64_t nid = b.AddMessage(inbox, ManyRecipients(false));
        ASSERT_TRUE(b.Build());
        SlEntry table;
        for (const SlEntry& e : b.Node(nid)->subnodes)
            if (e.nid == NID_RECIPIENT_TABLE)
                table = e;
        const uint64_t xblock = rowMatrix ? SubnodeDataBid(b, table.subBid, TcOptions().rowMatrixNid) : table.dataBid;
        ASSERT_TRUE(xblock & BID_INTERNAL_BIT) << "the damaged node spans several blocks";
        ASSERT_GE(b.DataBlocksOf(xblock).size(), 2u);
        LoseSecondBlock(b, xblock);

        MimeRecorder mime;
        ASSERT_TRUE(OpenMessage(b.Image(), inbox, nid, &mime));
        ASSERT_EQ(mime.composed.size(), 1u);
        const QStringList to = mime.composed[0].request.to.split(';', Qt::SkipEmptyParts);
        EXPECT_GT(to.size(), 200);
        EXPECT_LT(to.size(), 400);
        // A name or an address that lay in the lost block is missing; what is
        // there belongs to the same row.
        const QRegularExpression entry("^(?:Recipient number (\\d+) with a long display name to fill the heap)?"
                                       "(?:<recipient(\\d+)@example.com>)?$");
        int whole = 0;
        for (const QString& e : to) {
            const QRegularExpressionMatch match = entry.match(e);
            ASSERT_TRUE(match.hasMatch()) << e.toStdString();
            if (match.hasCaptured(1) && match.hasCaptured(2)) {
                EXPECT_EQ(match.captured(1), match.captured(2)) << e.toStdString();
                ++whole;
            }
        }
        EXPECT_GT(whole, 200);
    }
}

// Attachments go to the composer as bytes without files while the set keeps
// their bytes; past its total, each one's file is made, and the composer
// reads every one whole either way.
TEST(ItemsFixtureAttachments, PastTheKeptTotalAttachmentsAreHandedOnAsFiles)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    MessagePlan m;
    m.subject = "Many attachments";
    const qsizetype each = 60000;
    const int count = int(CAttachmentSet::kMaxKeptBytes / each) + 4;
    for (int i = 0; i < count; ++i) {
        QByteArray data(each, Qt::Uninitialized);
        for (qsizetype k = 0; k < each; ++k)
            data[k] = char(k * 13 + i);
        m.attachments.push_back({QStringLiteral("part%1.bin").arg(i), data});
    }
    const uint64_t nid = b.AddMessage(inbox, m);
    ASSERT_TRUE(b.Build());
    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, nid, &mime));
    ASSERT_EQ(mime.composed.size(), 1u);
    const MimeRecorder::Composed& doc = mime.composed[0];
    const CAttachmentSet& set = doc.request.attachments;
    ASSERT_EQ(set.Count(), size_t(count));
    int asFiles = 0;
    for (size_t i = 0; i < set.Count(); ++i) {
        SCOPED_TRACE(i);
        const int index = set.m_fileNames[i].mid(4).chopped(4).toInt();
        EXPECT_TRUE(doc.attachmentBytes[i] == m.attachments[size_t(index)].data);
        // One not kept was read from its file by the composer.
        asFiles += set.FileBytes(i).isNull() ? 1 : 0;
    }
    EXPECT_GE(asFiles, 4);
}

// Attachment data that cannot be read whole: what survives stays at its
// offset with the lost block as zeros, at the size the XBLOCK states; with
// the attachment's own subnode block lost there is no data, and the file is
// empty (it held the 4-byte subnode reference before).
TEST(ItemsFixtureAttachments, UnreadableDataIsNeverFilledWithOtherBytes)
{
    for (const Layout layout : {Layout::Unicode, Layout::Ansi}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        PstBuilder b({layout, 1, {}});
        const Fmt& f = b.Format();
        const StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        QByteArray data;
        for (int i = 0; data.size() < 3 * f.MaxBlockData() + 100; ++i)
            data += QByteArray::number(i) + ' ';
        data.truncate(3 * f.MaxBlockData() + 100);
        MessagePlan m;
        m.subject = "Damaged attachments";
        m.attachments = {{"whole.txt", data}, {"gap.txt", data}, {"orphan.txt", data.left(5000)}};
        const uint64_t nid = b.AddMessage(inbox, m);
        ASSERT_TRUE(b.Build());
        const WrittenNode* message = b.Node(nid);
        auto attachment = [&](int i) {
            const uint64_t anid = MakeNid(NID_TYPE_ATTACHMENT, 0x400 + uint32_t(i));
            return SubnodeEntryAt(b, message->subBid, anid);
        };
        // gap.txt: its data value's second block.
        const qsizetype gapEntry = attachment(1);
        ASSERT_GE(gapEntry, 0);
        const uint64_t gapSub = ReadLe(b.Image(), gapEntry + 2 * f.IdBytes(), f.IdBytes());
        const auto gapOwn = b.Block(gapSub);
        ASSERT_TRUE(gapOwn);
        const uint64_t gapData =
            ReadLe(b.Image(), qsizetype(gapOwn->ib) + f.SubnodeHeaderBytes() + f.IdBytes(), f.IdBytes());
        ASSERT_TRUE(gapData & BID_INTERNAL_BIT);
        LoseSecondBlock(b, gapData);
        // orphan.txt: its own subnode block.
        const qsizetype orphanEntry = attachment(2);
        ASSERT_GE(orphanEntry, 0);
        b.PatchU(uint64_t(orphanEntry + 2 * f.IdBytes()), 0x7FFFFFF0, f.IdBytes());

        MimeRecorder mime;
        ASSERT_TRUE(OpenMessage(b.Image(), inbox, nid, &mime));
        ASSERT_EQ(mime.composed.size(), 1u);
        const MimeRecorder::Composed& doc = mime.composed[0];
        std::map<QString, QByteArray> files;
        for (size_t i = 0; i < doc.request.attachments.Count(); ++i)
            files[doc.request.attachments.m_fileNames[i]] = doc.attachmentBytes[i];
        ASSERT_EQ(files.size(), 3u);
        EXPECT_TRUE(files["whole.txt"] == data);
        QByteArray gapped = data;
        gapped.replace(f.MaxBlockData(), f.MaxBlockData(), QByteArray(f.MaxBlockData(), '\0'));
        EXPECT_EQ(files["gap.txt"].size(), data.size());
        EXPECT_TRUE(files["gap.txt"] == gapped);
        EXPECT_TRUE(files["orphan.txt"].isEmpty()) << files["orphan.txt"].toHex().toStdString();
        // The data went to the composer as bytes (checked above, the lost
        // block's zeros included), with no file made for it.
        const CAttachmentSet& set = doc.request.attachments;
        for (size_t i = 0; i < set.Count(); ++i) {
            SCOPED_TRACE(set.m_fileNames[i].toStdString());
            const QByteArray kept = set.FileBytes(i);
            EXPECT_TRUE(set.m_fileNames[i] == "orphan.txt" || !kept.isNull());
            EXPECT_FALSE(!kept.isNull() && QFileInfo::exists(set.m_filePaths[i]));
        }
    }
}

struct ScanCase {
    const char* what;
    QByteArray bytes;
    QString expected;
};

TEST(RecipientScan, FallbackPatterns)
{
    const QByteArray smtp = QByteArray("\x01\x10John\0SMTP\0John@X.com\0", 23);
    const QByteArray ex = QByteArray("\x01\x10"
                                     "Ann\0EX\0/O=ACME/CN=ANN\0",
                                     23);
    const QByteArray utf16 = Utf16("Eve") + Utf16("SMTP") + Utf16("eve@y.org") + QByteArray("\x05\x00", 2);
    const std::vector<ScanCase> cases = {
        {"8-bit SMTP and EX", QByteArray(1, '\0') + smtp + ex, "John<john@x.com>;Ann</o=acme/cn=ann>"},
        {"same address twice", QByteArray(1, '\0') + smtp + QByteArray("\x01\x10Johnny\0SMTP\0JOHN@x.COM\0", 24),
         "John<john@x.com>"},
        {"pattern cut off at the end", QByteArray("xx\0SMTP", 7), ""},
        {"UTF-16 table", utf16, "<eve@y.org>"},
        {"nothing", QByteArray(64, 'a'), ""},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(ScanRecipientBytes(c.bytes, 1252), c.expected) << c.what;
}

// A recipient of an Exchange server carries its X.500 address in 0x3003 and
// its Internet address in 0x39FE: the document names the Internet one.
TEST(ItemsFixtureRecipients, InternetAddressBeforeTheServerAddress)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const Fmt& f = b.Format();
    const PropValue none;
    const std::vector<std::vector<PropValue>> rows = {
        {PropValue::Int32(0x0C15, 1), PropValue::Unicode(0x3001, "Ann"), PropValue::Unicode(0x3002, "EX"),
         PropValue::Unicode(0x3003, "/o=Acme/cn=Recipients/cn=ann"), PropValue::Unicode(0x39FE, "ann@acme.com")},
        {PropValue::Int32(0x0C15, 1), PropValue::Unicode(0x3001, "Bob"), PropValue::Unicode(0x3002, "SMTP"),
         PropValue::Unicode(0x3003, "bob@x.com"), none},
        {PropValue::Int32(0x0C15, 2), PropValue::Unicode(0x3001, "Cy"), none, none,
         PropValue::Unicode(0x39FE, "cy@x.com")},
    };
    const std::vector<TcColumn> columns = {
        {0x0C15, PT_LONG}, {0x3001, PT_UNICODE}, {0x3002, PT_UNICODE}, {0x3003, PT_UNICODE}, {0x39FE, PT_UNICODE}};
    NodeImage message = SimpleMessage(f, "Exchange", "text");
    message.AddSubnode(NID_RECIPIENT_TABLE, BuildTableContext(f, columns, rows, {1, 2, 3}));
    const uint64_t nid = b.NextNid(NID_TYPE_NORMAL_MESSAGE);
    b.AddNode(nid, inbox, message);
    ASSERT_TRUE(b.Build());
    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, nid, &mime));
    ASSERT_EQ(mime.composed.size(), 1u);
    EXPECT_EQ(mime.composed[0].request.to, "Ann<ann@acme.com>;Bob<bob@x.com>");
    EXPECT_EQ(mime.composed[0].request.cc, "Cy<cy@x.com>");
}

// Attachment data that is itself a message's property context: an attached
// message when the method says so (5), the bytes as they stand for an
// attachment by value (1).
TEST(ItemsFixtureAttachments, InlineMessageOnlyWhenTheMethodSaysSo)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const NodeImage inner = SimpleMessage(b.Format(), "Inline", "inner text");
    ASSERT_EQ(inner.blocks.size(), 1u);
    const QByteArray pc(reinterpret_cast<const char*>(inner.blocks[0].data()), qsizetype(inner.blocks[0].size()));
    MessagePlan m;
    m.subject = "Outer";
    m.attachments = {{"message", pc, 5}, {"data.bin", pc, 1}};
    const uint64_t nid = b.AddMessage(inbox, m);
    ASSERT_TRUE(b.Build());
    MimeRecorder mime;
    ASSERT_TRUE(OpenMessage(b.Image(), inbox, nid, &mime));
    ASSERT_EQ(mime.composed.size(), 2u);
    EXPECT_EQ(mime.composed[0].request.subject, "Inline");
    const MimeRecorder::Composed& outer = mime.composed[1];
    const CAttachmentSet& a = outer.request.attachments;
    ASSERT_EQ(a.Count(), 2u);
    EXPECT_EQ(a.m_fileNames, std::vector<QString>({"message.eml", "data.bin"}));
    EXPECT_EQ(a.m_contentTypes, std::vector<QString>({"message/rfc822", "application/octet-stream"}));
    EXPECT_EQ(a.m_filePaths[0], mime.composed[0].path);
    EXPECT_TRUE(outer.attachmentBytes[1] == pc);
}

// Body text as the document gets it: without the terminator a string may be
// stored with (a UTF-16 one is taken off whole, even after a unit whose low
// byte is zero), in the charset of the Internet code page (0x3FDE), else of the
// message's code page (0x3FFD).
TEST(ItemsFixtureBodies, TerminatorsGoAndTheCharsetFollowsTheCodePages)
{
    struct Case {
        const char* what;
        PropValue body;
        std::vector<PropValue> codePages;
        QByteArray text;
        QString charset;
    };
    const std::vector<Case> cases = {
        {"UTF-16 with its terminator",
         PropValue::Raw(0x1000, PT_UNICODE, Utf16(QString::fromUtf8("Hi\u4e00")) + QByteArray(2, '\0')),
         {},
         Utf16(QString::fromUtf8("Hi\u4e00")),
         "windows-1252"},
        {"8-bit with its terminator",
         PropValue::Raw(0x1000, PT_STRING8, QByteArray("Hi\0", 3)),
         {},
         "Hi",
         "windows-1252"},
        {"Internet code page first",
         PropValue::String8(0x1000, "Hi"),
         {PropValue::Int32(0x3FDE, 1250), PropValue::Int32(0x3FFD, 1251)},
         "Hi",
         "windows-1250"},
        {"message code page", PropValue::String8(0x1000, "Hi"), {PropValue::Int32(0x3FFD, 1251)}, "Hi", "windows-1251"},
        {"ISO code page", PropValue::String8(0x1000, "Hi"), {PropValue::Int32(0x3FDE, 28605)}, "Hi", "iso-8859-15"},
    };
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    std::vector<uint64_t> messages;
    for (const Case& c : cases) {
        std::vector<PropValue> props{PropValue::Unicode(0x001A, "IPM.Note"), PropValue::Unicode(0x0037, c.what),
                                     c.body};
        props.insert(props.end(), c.codePages.begin(), c.codePages.end());
        messages.push_back(b.NextNid(NID_TYPE_NORMAL_MESSAGE));
        b.AddNode(messages.back(), inbox, BuildPropertyContext(b.Format(), props));
    }
    ASSERT_TRUE(b.Build());
    for (size_t i = 0; i < cases.size(); ++i) {
        MimeRecorder mime;
        ASSERT_TRUE(OpenMessage(b.Image(), inbox, messages[i], &mime)) << cases[i].what;
        ASSERT_EQ(mime.composed.size(), 1u) << cases[i].what;
        EXPECT_TRUE(mime.composed[0].body == cases[i].text)
            << cases[i].what << ": " << mime.composed[0].body.toHex().constData();
        EXPECT_EQ(mime.composed[0].request.charset, cases[i].charset) << cases[i].what;
    }
}

}  // namespace
