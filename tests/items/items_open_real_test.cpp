// Every item of the sample files opened into a MIME document by the engine
// and the MIME writers, checked against what independent readers extract.
// Skipped where the samples are absent.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <map>

#include "engine/pst_engine.h"
#include "engine/pst_engine_seam.h"
#include "engine/rtf_decompress.h"
#include "tests/engine/items_test_util.h"
#include "tests/support/private_samples.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"
#include "writers/mime_message.h"

using namespace items;

namespace {

const UtcZone kUtc;

QString SampleDir()
{
    return PrivateTestData() + "/pst";
}

struct OpenedItem {
    QString folder, subject, sender, to, cc, kindText, itemText, bodyKind, rtfPath;
    bool documentOk = false;
    int parseWarnings = -1;            // -1: the document did not parse
    size_t documentAttachments = 0;    // attachments the parsed document holds
    std::vector<QString> attachments;  // "size:sha256" of the file attachments
    int embedded = 0;
};

class Sample {
public:
    explicit Sample(const QString& file, uint8_t mode)
        : m_engine(m_work.filePath("TempBkp/"),
                   CEngineHooks{.rootItem = m_tree.Top(), .mime = &m_mime, .appointmentColors = &m_colors})
    {
        // Other test programs may hold the sample for a moment: the engine locks it.
        for (int attempt = 0; attempt < 60 && !m_opened; ++attempt) {
            m_opened = m_engine.OpenSourceFile(file);
            if (!m_opened)
                QThread::msleep(500);
        }
        if (m_opened)
            m_engine.Scan(&m_tree, mode);
    }
    bool Opened() const { return m_opened; }
    CPstEngine& Engine() { return m_engine; }

    // Every folder listed with every item as a row (contacts too), each
    // item opened and its document parsed back.
    std::vector<OpenedItem> OpenAll()
    {
        std::vector<OpenedItem> items;
        const QStringList paths = m_tree.Paths();
        const auto walk = m_tree.Walk();
        for (size_t i = 0; i < walk.size(); ++i) {
            if (m_engine.FindFolderIndex(walk[i].first) < 0)
                continue;
            ItemListRecorder list;
            m_engine.ListFolderItems(walk[i].first, &list, FOLDER_ICON_MAIL);
            for (const ItemRow& row : list.rows)
                items.push_back(Open(paths[static_cast<int>(i)], row));
        }
        return items;
    }

private:
    OpenedItem Open(const QString& folder, const ItemRow& row)
    {
        OpenedItem o;
        const CPstEngine::MessageDocument opened = m_engine.OpenItem(row.locator);
        const QString& document = opened.document.path;
        o.folder = folder;
        o.subject = opened.info.m_strSubject;
        o.sender = opened.info.m_strSender;
        o.to = opened.to;
        o.cc = opened.cc;
        o.kindText = opened.info.m_strKindText;
        o.itemText = opened.info.m_strExtraInfo;
        o.bodyKind = opened.bodyKind;
        o.rtfPath = opened.info.m_strRtfBodyFile;
        o.documentOk = opened.document.ok && QFileInfo::exists(document);
        if (const auto message = MimeMessage::LoadFromFile(document)) {
            o.parseWarnings = message->ParseWarnings();
            o.documentAttachments = message->AttachmentNames().size();
        }
        const CAttachmentSet& set = opened.attachments;
        for (size_t k = 0; k < set.Count(); ++k) {
            if (set.m_contentTypes[k] == QLatin1String("message/rfc822")) {
                ++o.embedded;
                continue;
            }
            // The bytes the composer takes: those the set keeps, else the file's.
            QFile f(set.m_filePaths[k]);
            const QByteArray bytes = !set.FileBytes(k).isNull()    ? set.FileBytes(k)
                                     : f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                   : QByteArray();
            o.attachments.push_back(
                QString("%1:%2")
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
        }
        return o;
    }

    QTemporaryDir m_work;
    RecordingTreeSink m_tree;
    CMimeServices m_mime;
    CAppointmentColors m_colors;
    CPstEngine m_engine;
    bool m_opened = false;
};

const OpenedItem* Find(const std::vector<OpenedItem>& items, const QString& subject)
{
    for (const OpenedItem& o : items)
        if (o.subject == subject)
            return &o;
    return nullptr;
}

TEST(ItemsOpenReal, EveryItemOpensIntoADocumentThatParses)
{
    const QDir dir(SampleDir());
    if (!dir.exists())
        GTEST_SKIP() << "no sample files";
    int opened = 0;
    for (const QString& name : dir.entryList({"*.pst", "*.ost"}, QDir::Files)) {
        for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            Sample sample(dir.filePath(name), mode);
            ASSERT_TRUE(sample.Opened()) << qPrintable(name);
            for (const OpenedItem& o : sample.OpenAll()) {
                const QString where = name + " / " + o.folder + " / " + o.subject;
                EXPECT_TRUE(o.documentOk) << qPrintable(where);
                EXPECT_EQ(o.parseWarnings, 0) << qPrintable(where);
                EXPECT_EQ(o.documentAttachments, o.attachments.size() + static_cast<size_t>(o.embedded))
                    << qPrintable(where);
                ++opened;
            }
        }
    }
    EXPECT_GT(opened, 1000);
}

struct AttachmentCase {
    const char* file;
    int independentCount;
    const char* independentDigest;   // sha256 of the sorted "size:sha256" lines pffexport gives
    std::vector<const char*> extra;  // what we find besides, where pffexport fails on the item
};

QString Digest(std::vector<QString> lines)
{
    std::sort(lines.begin(), lines.end());
    QStringList list(lines.begin(), lines.end());
    return QString::fromLatin1(QCryptographicHash::hash(list.join('\n').toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Attachment files are byte-equal to those pffexport -m all writes for the
// allocated items (top-level file attachments; attached messages aside).
TEST(ItemsOpenReal, AttachmentBytesEqualWhatPffexportExtracts)
{
    if (!QDir(SampleDir()).exists())
        GTEST_SKIP() << "no sample files";
    const std::vector<AttachmentCase> cases = {
        // pffexport finds no item in this file (readpst finds its 3 mails).
        {"aspose-java-Personal-folders_part0.pst",
         0,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         {"140647:35a447ce3efa1f92f4de4fa5335addf20905a4fae3c5f745c96fac66ef193e80",
          "140647:35a447ce3efa1f92f4de4fa5335addf20905a4fae3c5f745c96fac66ef193e80",
          "140647:35a447ce3efa1f92f4de4fa5335addf20905a4fae3c5f745c96fac66ef193e80",
          "44515:09d8f3c7004cf21b20d66c3b28dd32388777c938bb7baae27398093dbe8e3092",
          "44515:09d8f3c7004cf21b20d66c3b28dd32388777c938bb7baae27398093dbe8e3092",
          "44515:09d8f3c7004cf21b20d66c3b28dd32388777c938bb7baae27398093dbe8e3092"}},
        {"aspose-net-CSharp-Outlook-before-damage.pst",
         30,
         "3029a29cb54f3864438892106edbd201d67a9942e661047a97ba7437f6a3d4a2",
         {}},
        {"aspose-net-Outlook.pst", 30, "3029a29cb54f3864438892106edbd201d67a9942e661047a97ba7437f6a3d4a2", {}},
        // pffexport leaves out the invitation of two meeting items.
        {"aspose-net-SampleOstFile.ost",
         36,
         "5ab52200b6198ec3c683d15bb7cd6c14245ae417f0ae2085c71ea467ae21e6de",
         {"10642:6821f4ed901cc71760fda4444c875c7f2c53866139d1e4eec7a277bd9545b141",
          "10642:6821f4ed901cc71760fda4444c875c7f2c53866139d1e4eec7a277bd9545b141"}},
        // pffexport gives up on the items with compressed-RTF-only bodies.
        {"aspose-net-passwordprotectedPST.pst",
         9,
         "9d1dea727dcabf64fd114b256a8ba96706fd1f357a326990f83b6b0e2d474a22",
         {"27420:6f3a1e64fca23d81f14346d3d2643097b0038e9f70347b287adb92b5be1b67a9",
          "56832:3657fabae88a3be24ac81deaf9a3369637797eb06b2c59bc3332271a587ee1c7",
          "58368:0d4ebb5b0e10a2c1d6ee215ae8f66f21425123a6dc1274fca0fd28d392178acb"}},
        {"jtr-2003_high-encryption.pst", 302, "9672ba0fd44ceada75defebb9a647e5137283198a3141db96bed5c05c903c1ad", {}},
        {"jtr-2003_no-encryption.pst", 170, "114615a21b8559238c5be00e977581b018cd9e638b648a49aa7200e742c52c46", {}},
        {"jtr-2k_outlook_qwerty1234-ansi.pst",
         584,
         "56d08ad49f4c38212bb26791ac9439fdc404863598fb73c62b79284ac0a9a116",
         {}},
        {"libyal-outlook.pst", 22, "6eb1e23e3f5622242d66e8ec93a1e1ce86555567235b3981aab1212e0dda6143", {}},
        {"pst2msg-unicodeAttachmentFilename.pst",
         3,
         "020f6d6f1f8c326b61a24df64e4abe2752d746d235ff3f7511fa88c6aa00c6f8",
         {}},
        {"pstsdk-sample1.pst", 1, "e98d0bcfc9caf35a3632dd03a1ce55a7e317cb860a2caacee0c59293b778db95", {}},
        {"pstsdk-sample2-ansi.pst", 1, "e98d0bcfc9caf35a3632dd03a1ce55a7e317cb860a2caacee0c59293b778db95", {}},
        {"pstx-alpha-beta-gamma-delta.pst", 1, "2c978ebf47b0c7e0e8c03664c982d3f8112f9818d123bfe889be923d5cc6eb67", {}},
        {"rubymsg-attachAndInline.pst", 2, "3a545a50973400aceda1fb26695739fefcaafe0664caacfd6bca55375c598210", {}},
        {"vitam-ContactCalendar-test.pst", 1, "98d592083946bcd1a4b8806facbd4242496e2364d820796f6c607657e4bb45d6", {}},
    };
    for (const AttachmentCase& c : cases) {
        const QString file = SampleDir() + "/" + c.file;
        if (!QFileInfo::exists(file))
            continue;
        Sample sample(file, SCAN_MODE_QUICK);
        ASSERT_TRUE(sample.Opened()) << c.file;
        std::vector<QString> ours;
        for (const OpenedItem& o : sample.OpenAll())
            ours.insert(ours.end(), o.attachments.begin(), o.attachments.end());
        for (const char* extra : c.extra) {
            const auto it = std::find(ours.begin(), ours.end(), QString::fromLatin1(extra));
            ASSERT_NE(it, ours.end()) << c.file << " " << extra;
            ours.erase(it);
        }
        EXPECT_EQ(static_cast<int>(ours.size()), c.independentCount) << c.file;
        EXPECT_EQ(Digest(ours), c.independentDigest) << c.file;
    }
}

// Counts the messages (attached ones included) whose formatted body is
// compressed RTF alone (no HTML), and how many of those decode to RTF.
void CountRtfOnly(CPstEngine& e, uint64_t dataBid, uint64_t subBid, int depth, int* bodies, int* decoded)
{
    if (depth > 8)
        return;
    CSubnodeList subnodes;
    CPstEngineSeam(e).ReadSubnodes(subBid, &subnodes);
    std::vector<uint8_t> data;
    CBlockSpans spans;
    if (!CPstEngineSeam(e).LoadNodeData(dataBid, data, &spans))
        return;
    CPropList props;
    CPstEngineSeam(e).ParsePropertyContext(data.data(), data.size(), &props, &subnodes, &spans, false);
    if (props.Find(0x1009) && !props.Find(0x1013)) {
        ++*bodies;
        int length = 0;
        const QByteArray stream = props.GetBytes(0x1009, &length);
        QByteArray rtf;
        if (DecompressRtfBytes(reinterpret_cast<const uint8_t*>(stream.constData()), static_cast<size_t>(length),
                               &rtf) &&
            rtf.startsWith("{\\rtf1"))
            ++*decoded;
    }
    for (size_t i = 0; i < subnodes.Count(); ++i) {
        if (NidType(subnodes.nids[i]) != 0x05)
            continue;
        CSubnodeList own;
        CPstEngineSeam(e).ReadSubnodes(subnodes.subnodeBids[i], &own);
        std::vector<uint8_t> att;
        CBlockSpans attSpans;
        CPstEngineSeam(e).LoadNodeData(subnodes.dataBids[i], att, &attSpans);
        CPropList attProps;
        CPstEngineSeam(e).ParsePropertyContext(att.data(), att.size(), &attProps, &own, &attSpans, false);
        const CPropNode* object = attProps.Find(0x3701);
        if (!object || object->type != 0x000D || object->size != 8)
            continue;
        const uint32_t nid =
            attProps.GetDword(0x3701) ? attProps.GetDword(0x3701) : static_cast<uint32_t>(attProps.GetInteger(0x3701));
        for (size_t k = 0; k < own.Count(); ++k)
            if (own.nids[k] == nid)
                CountRtfOnly(e, own.dataBids[k], own.subnodeBids[k], depth + 1, bodies, decoded);
    }
}

TEST(ItemsOpenReal, CompressedRtfOnlyBodiesDecode)
{
    const QString file = SampleDir() + "/aspose-net-passwordprotectedPST.pst";
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << "sample absent";
    Sample sample(file, SCAN_MODE_QUICK);
    ASSERT_TRUE(sample.Opened());
    CPstEngine& e = sample.Engine();
    int bodies = 0, decoded = 0;
    std::vector<ITEM_LOCATOR> locators;
    for (size_t i = 0; i < e.Folders().Count(); ++i)
        CPstEngineSeam(e).SearchNbt(CPstEngineSeam(e).NbtRoot(), e.Folders().nids[i], false, nullptr, nullptr,
                                    [&](uint64_t nid, uint64_t dataBid, uint64_t subBid) {
                                        locators.push_back({nid, dataBid, subBid});
                                    });
    for (const ITEM_LOCATOR& l : locators)
        CountRtfOnly(e, l.dataBid, l.subnodeBid, 0, &bodies, &decoded);
    // 9 mails and 5 attached messages; the independent readers decode none.
    EXPECT_EQ(bodies, 14);
    EXPECT_EQ(decoded, 14);

    // Opened, the top-level ones show their RTF file.
    int rtfShown = 0;
    for (const OpenedItem& o : sample.OpenAll()) {
        if (o.bodyKind != "rtf")
            continue;
        ++rtfShown;
        EXPECT_FALSE(o.rtfPath.isEmpty()) << qPrintable(o.subject);
    }
    EXPECT_EQ(rtfShown, 9);
}

TEST(ItemsOpenReal, LabelledTextsOfContactsListsTasksJournalAndAppointments)
{
    const QString hughbe = SampleDir() + "/hughbe-Outlook.pst";
    const QString distList = SampleDir() + "/javalibpst-dist-list.pst";
    const QString vitam = SampleDir() + "/vitam-ContactCalendar-test.pst";
    if (!QFileInfo::exists(hughbe) || !QFileInfo::exists(distList) || !QFileInfo::exists(vitam))
        GTEST_SKIP() << "samples absent";
    struct Expect {
        const QString* file;
        const char* subject;
        const char* kindText;
        const char* lines;  // must appear in the item text
    };
    const Expect cases[] = {
        {&hughbe, "Task", "TASK", "COMPLETED DATE : Thu 02/04/2021 00:00 AM\r\nTASK OWNER : Unknown\r\n"},
        {&hughbe, "Journal Entry", "JOURNAL",
         "START TIME : Thu 02/04/2021 12:01 PM\r\nEND TIME : Thu 02/04/2021 12:01 PM\r\n"
         "TYPE DESCRIPTION : Phone call\r\n"},
        {&hughbe, "Appointment", "CALENDER",
         "START TIME : Thu 02/04/2021 11:00 AM\r\nEND TIME : Thu 02/04/2021 11:30 AM\r\n"},
        {&hughbe, "Distribution List", "CONTACT",
         "CONTACT DL ITEM :  Distribution List Member TYPE : SMTP EMAIL ID : email@gmail.com\r\n"},
        {&hughbe, "Distribution List Member", "CONTACT", "FILE UNDER : Member, Distribution List\r\n"},
        {&distList, "test dist list", "CONTACT",
         "CONTACT DL ITEM :  contact name 1 TYPE : SMTP EMAIL ID : contact1@rjohnson.id.au\r\n"
         "CONTACT DL ITEM :  dist name 1 TYPE : SMTP EMAIL ID : dist1@rjohnson.id.au\r\n"
         "CONTACT DL ITEM :  dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au\r\n"},
        {&distList, "Test appointment", "CALENDER",
         "START TIME : Tue 08/02/2016 15:00 PM\r\nEND TIME : Tue 08/02/2016 15:30 PM\r\n"},
        {&distList, "Test appointment", "CALENDER", "Recurrence Pattern : every Tuesday from 8:00 AM to 8:30 AM\r\n"},
        {&vitam, "Rdv loop 01-08-2019-Mon-14-00", "CALENDER",
         "Recurrence Pattern : chaque lundi de 14:00 \u00e0 14:30\r\n"},
        {&vitam, "First Name Second Name Last Name Suffix", "CONTACT",
         "FILE UNDER : Last Name, First Name Second Name\r\n"},
    };
    std::map<const QString*, std::vector<OpenedItem>> opened;
    for (const Expect& c : cases) {
        if (!opened.count(c.file)) {
            Sample sample(*c.file, SCAN_MODE_QUICK);
            ASSERT_TRUE(sample.Opened());
            opened[c.file] = sample.OpenAll();
        }
        const OpenedItem* o = Find(opened[c.file], QString::fromUtf8(c.subject));
        ASSERT_TRUE(o) << c.subject;
        EXPECT_EQ(o->kindText, c.kindText) << c.subject;
        EXPECT_TRUE(o->itemText.contains(QString::fromUtf8(c.lines))) << c.subject << "\n" << qPrintable(o->itemText);
    }
}

TEST(ItemsOpenReal, RecipientsFromTheRecipientTable)
{
    const QString file = SampleDir() + "/rubymsg-200-recipients.pst";
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << "sample absent";
    Sample sample(file, SCAN_MODE_QUICK);
    ASSERT_TRUE(sample.Opened());
    const std::vector<OpenedItem> items = sample.OpenAll();
    ASSERT_EQ(items.size(), 1u);
    // pffexport: 200 recipients, all To, each with its SMTP address.
    const QStringList to = items[0].to.split(';');
    ASSERT_EQ(to.size(), 200);
    EXPECT_EQ(to[0], "xmailuser1@xmailserver.test<xmailuser1@xmailserver.test>");
    EXPECT_EQ(to[199], "xmailuser200@xmailserver.test<xmailuser200@xmailserver.test>");
    EXPECT_TRUE(items[0].cc.isEmpty());
}

// The advance scan of the damaged copy opens at least 90% of the items its
// intact predecessor holds.
TEST(ItemsOpenReal, DamagedFileOpensWhatItsPredecessorHolds)
{
    const QString intactFile = SampleDir() + "/aspose-net-CSharp-Outlook-before-damage.pst";
    const QString damagedFile = SampleDir() + "/damaged-aspose-net-CSharp-Outlook.pst";
    if (!QFileInfo::exists(intactFile) || !QFileInfo::exists(damagedFile))
        GTEST_SKIP() << "samples absent";
    Sample intact(intactFile, SCAN_MODE_QUICK);
    Sample damaged(damagedFile, SCAN_MODE_ADVANCE);
    ASSERT_TRUE(intact.Opened() && damaged.Opened());
    std::multiset<QString> have;
    for (const OpenedItem& o : damaged.OpenAll())
        if (o.documentOk && o.parseWarnings == 0)
            have.insert(o.subject + "|" + o.sender + "|" + QString::number(o.attachments.size()));
    int wanted = 0, found = 0;
    for (const OpenedItem& o : intact.OpenAll()) {
        ++wanted;
        const auto it = have.find(o.subject + "|" + o.sender + "|" + QString::number(o.attachments.size()));
        if (it != have.end()) {
            ++found;
            have.erase(it);
        }
    }
    ASSERT_GT(wanted, 10);
    EXPECT_GE(found * 10, wanted * 9) << found << " of " << wanted;
}

}  // namespace
