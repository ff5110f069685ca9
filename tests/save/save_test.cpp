// The save steps and the save driver: store names, folder kinds, the item
// description file, folder names and plans, checked folders, store splitting
// with a scripted store writer, and whole saves of small fixtures and of the
// one-of-each-kind sample read back by independent readers.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/pst_engine.h"
#include "tests/platform/env_guard.h"
#include "tests/support/engine_listing.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "writers/mail_store.h"
#include "writers/mime_composer.h"
#include "writers/save_driver.h"
#include "writers/store_writer_records.h"

using namespace pstfix;

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(", ").toStdString() << ']';
}
inline void PrintTo(const QJsonObject& object, std::ostream* os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonValue& value, std::ostream* os)
{
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

constexpr uint64_t kSomeTime = 132500000000000000ULL;  // a FILETIME in 2020

// ---- helpers

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PutFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// What the independent readers say (read_output.py), by file or message key.
QJsonObject ReadOutput(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(PSTR_READ_OUTPUT_SCRIPT)} + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "read_output.py failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// What @kenjiuno/msgreader reads from each MSG file (read_msg.js), or
// nothing when node or the module is not there (it is not part of this
// project: install it anywhere and name its node_modules in NODE_PATH).
std::optional<QJsonObject> ReadWithMsgReader(const QStringList& files)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(node, QStringList{QStringLiteral(PSTR_READ_MSG_SCRIPT)} + files);
    if (!process.waitForFinished(120000)) {
        ADD_FAILURE() << "read_msg.js did not finish";
        return std::nullopt;
    }
    if (process.exitCode() == 3)  // the module is not installed
        return std::nullopt;
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

bool HavePythonModule(const char* module)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {"-c", QStringLiteral("import %1").arg(module)});
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

// A scanned source file, its tree, and a driver that records each item.
class RecordingDriver : public CSaveDriver {
public:
    explicit RecordingDriver(CPstEngine& engine) : CSaveDriver(engine)
    {
        SetItemReport([this](const SaveItemReport& report) { reports.push_back(report); });
    }
    std::vector<SaveItemReport> reports;
};

class ScannedFile {
public:
    explicit ScannedFile(const QString& path, const QString& work, uint8_t mode = SCAN_MODE_QUICK)
        : engine(work, CEngineHooks{.pump = [this] { return pump && pump(); }, .rootItem = tree.Top(), .mime = &mime}),
          m_path(path)
    {
        ok = engine.OpenSourceFile(path) && engine.Scan(&tree, mode) == CPstEngine::ScanOutcome::Completed;
    }
    // The tree with the folders whose paths are listed checked ("*": all).
    SaveFolderTree Tree(const QStringList& checked) const
    {
        SaveFolderTree t;
        t.Add(tree.Top(), TREE_ITEM_NONE, m_path, 0, false);
        for (const auto& [item, depth] : tree.Walk()) {
            const auto& node = tree.At(item);
            QStringList parts;
            for (TreeItemId at = item; at != tree.Top(); at = tree.At(at).parent)
                parts.prepend(tree.At(at).text);
            const bool on = checked.contains("*") || checked.contains(parts.join('/'));
            t.Add(item, node.parent, node.text, node.image, on);
        }
        return t;
    }

    RecordingTreeSink tree;
    CMimeServices mime;
    PUMPPROC pump;  // the engine's pump
    CPstEngine engine;
    bool ok = false;

private:
    QString m_path;
};

// A small store: mail with recipients and an attachment, an empty row that
// the save skips, folders whose names would leave the destination or clash
// once cleaned, and a task.
QString WriteFixture(const QString& path)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    MessagePlan hello;
    hello.subject = "Hello";
    hello.senderName = "Ann";
    hello.senderEmail = "ann@x.com";
    hello.deliveryTime = kSomeTime;
    hello.body = "Hello body";
    hello.recipients = {{"Bob", "bob@x.com", 1}, {"Carl", "carl@x.com", 2}};
    hello.attachments = {{"a.txt", "attached bytes"}};
    b.AddMessage(inbox, hello);
    b.AddMessage(inbox, {.subject = "Second", .deliveryTime = kSomeTime, .body = "Second body"});
    b.AddMessage(inbox, MessagePlan{});  // no sender, subject, date or body
    const uint64_t evil = b.AddFolder(nids.top, {.name = "../evil"});
    b.AddMessage(evil, {.subject = "Evil", .body = "evil body"});
    const uint64_t slash = b.AddFolder(nids.top, {.name = "A/B"});
    b.AddMessage(slash, {.subject = "Slash", .body = "s"});
    const uint64_t backslash = b.AddFolder(nids.top, {.name = "A\\B"});
    b.AddMessage(backslash, {.subject = "Backslash", .body = "b"});
    const uint64_t tasks = b.AddFolder(nids.top, {.name = "Tasks", .containerClass = "IPF.Task"});
    b.AddMessage(tasks, {.messageClass = "IPM.Task", .subject = "Task one", .body = "do it"});
    EXPECT_TRUE(b.Build());
    EXPECT_TRUE(b.WriteFile(path));
    return path;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Fixture() { return WriteFixture(Path("fixture.pst")); }
    // A copy of a shared sample (other programs may hold the shared file).
    QString Sample(const QString& name)
    {
        const QString source = QStringLiteral(PSTR_TESTDATA_DIR "/pst/") + name;
        if (!QFileInfo::exists(source))
            return QString();
        QFile::copy(source, Path(name));
        return Path(name);
    }

    QTemporaryDir m_dir;
};

SaveWizardOptions Options(bool outlook, bool store, const QString& path, bool hierarchy = true)
{
    SaveWizardOptions o;
    o.saveToOutlook = outlook;
    o.saveToStore = store;
    o.savePath = path;
    o.hierarchy = hierarchy;
    return o;
}

// ---- names, kinds, sizes

TEST(SaveNames, OutputStoreNameTakesTheFileNameUpperCasedWithPstForOst)
{
    struct Case {
        const char* source;
        bool outlook;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"C:\\Mail\\Archive.ost", true, "Old", "OldARCHIVE.PST"},
        {"D:\\x\\Box.Ost", true, "", "BOX.PST"},
        {"D:\\x\\my.ost.bak", true, "", "MY.PST.BAK"},
        {"/home/u/Archive.ost", true, "", "ARCHIVE.PST"},
        {"/home/u/dir.ost/mail.pst", true, "p", "pMAIL.PST"},
        {"/home/u\\odd/Mixed\\name.pst", true, "", "NAME.PST"},
        {"plain.pst", true, "", "PLAIN.PST"},
        {"/a/b.ost", false, "Old", "B.PST"},  // the prefix is for Outlook output only
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputStoreName(c.source, c.outlook, c.prefix), c.expected) << c.source;
}

TEST(SaveNames, FolderKindIsTheFirstClassWordFound)
{
    struct Case {
        const char* cls;
        int kind;
    } cases[] = {
        {"IPF.Note.Custom", FOLDER_KIND_NOTE},
        {"", FOLDER_KIND_NOTE},
        {"ipf.contact.x", FOLDER_KIND_CONTACT},
        {"IPF.NOTE+IPF.TASK", FOLDER_KIND_NOTE},
        {"IPF.Journal", FOLDER_KIND_JOURNAL},
        {"IPF.Task", FOLDER_KIND_TASK},
        {"IPF.Appointment", FOLDER_KIND_APPOINTMENT},
        {"IPF.StickyNote", FOLDER_KIND_STICKY},
        {"IPF.Imap", FOLDER_KIND_NOTE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderKindFromClass(c.cls), c.kind) << c.cls;
}

TEST(SaveNames, SplitSizesByOption)
{
    const int64_t expected[] = {
        0, 0x40000000LL, 0x60000000LL, 0x80000000LL, 0xA0000000LL, 0xC0000000LL, 0xE0000000LL, 0, 0};
    for (uint32_t option = 0; option < 9; ++option)
        EXPECT_EQ(SplitSizeOf(option), expected[option]) << option;
    EXPECT_EQ(SplitSizeOf(UINT32_MAX), 0);
}

TEST(SaveNames, DescriptionFileBytes)
{
    struct Case {
        CItemInfo info;
        QString expected;
    };
    CItemInfo mail;
    CItemInfo task;
    task.m_strKindText = "TASK";
    task.m_strRtfBodyFile = "/w/{G}.Rtf";
    task.m_nDeliveryTime = -5;
    task.m_strMessageClass = "IPM.Task";
    task.m_nMessageFlags = 0x80000001u;
    task.m_strExtraInfo = "<ITEM>TASK OWNER : Ann</ITEM>\r\n<ITEM>NOTE : a\r\nb</ITEM>\r\n";
    task.m_keptProperties = QByteArray("\x01\xAB", 2);
    CItemInfo broken;
    broken.m_strMessageClass = "IPM.Note\r\nEVIL\n";
    broken.m_nDeliveryTime = 133498368000000000;
    const Case cases[] = {
        {mail, "EMAIL\r\nNO\r\n0\r\nIPM.Note\r\n0\r\nKEPT PROPERTIES \r\n"},
        {task, "TASK\r\n/w/{G}.Rtf\r\n-5\r\nIPM.Task\r\n-2147483647\r\nKEPT PROPERTIES 01ab\r\n"
               "<ITEM>TASK OWNER : Ann</ITEM>\r\n<ITEM>NOTE : a\r\nb</ITEM>\r\n"},
        {broken, "EMAIL\r\nNO\r\n133498368000000000\r\nIPM.Note  EVIL \r\n0\r\nKEPT PROPERTIES \r\n"},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = Utf16LeFileBytes(c.info.FormatInfoText());
        QByteArray expected;
        for (QChar ch : c.expected) {
            expected.append(char(ch.unicode() & 0xFF));
            expected.append(char(ch.unicode() >> 8));
        }
        EXPECT_EQ(bytes, expected) << c.expected.toStdString();
        EXPECT_FALSE(bytes.startsWith("\xFF\xFE"));
    }
}

TEST(SaveNames, FolderNamesAreCleanedIntoOneSafeComponent)
{
    struct Case {
        QString name;
        QString expected;
    } cases[] = {
        {"Inbox", "Inbox"},
        {"..", "_"},
        {".", "_"},
        {"../evil", "_._evil"},
        {"a/b\\c", "a_b_c"},
        {QString("nul") + QChar(0) + "name.txt", "nul_name.txt"},
        {"tab\there\x1f", "tab_here_"},
        {"  padded . . ", "padded"},
        {"dots...", "dots"},
        {"", "_"},
        {"   ", "_"},
        // Hidden folders and names read as options.
        {".hidden", "_hidden"},
        {"-rf", "_rf"},
        {"--", "_-"},
        {"a.-b", "a.-b"},
        // C1 controls, bidirectional controls, separators, zero-width and
        // other format characters, one '_' each (an astral one too).
        {QString("a") + QChar(0x85) + "b" + QChar(0x9B) + "c" + QChar(0x7F), "a_b_c_"},
        {QString("rtl") + QChar(0x202E) + "gpj.exe", "rtl_gpj.exe"},
        {QString(QChar(0x200E)) + QChar(0x200F) + QChar(0x202A) + QChar(0x2066) + QChar(0x2069) + QChar(0x061C) + "x",
         "______x"},
        {QString("line") + QChar(0x2028) + "para" + QChar(0x2029), "line_para_"},
        {QString(QChar(0xFEFF)) + "bom" + QChar(0x200B) + "zw" + QChar(0x00AD), "_bom_zw_"},
        {QString("tag") + QChar(0xDB40) + QChar(0xDC01), "tag_"},
        {QString("half") + QChar(0xD800) + "pair", "half_pair"},
        // Letters, marks and astral letters stay.
        {QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x93\x81 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),
         QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x93\x81 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanFolderName(c.name), c.expected) << c.name.toStdString();
    // Long names fit 255 bytes of UTF-8 with room for a suffix, never split
    // inside a character.
    const QString longName = QString(300, QChar(0x00E9));
    const QString cleaned = CleanFolderName(longName);
    EXPECT_LE(cleaned.toUtf8().size() + QByteArray(" (99)").size(), 255);
    EXPECT_EQ(cleaned, QString(cleaned.size(), QChar(0x00E9)));

    QStringList used;
    EXPECT_EQ(UniqueFolderName("A_B", used), "A_B");
    EXPECT_EQ(UniqueFolderName("A_B", used), "A_B (2)");
    EXPECT_EQ(UniqueFolderName("A_B", used), "A_B (3)");
    EXPECT_EQ(UniqueFolderName("C", used), "C");
}

// Tree: top (source) > Top > {Inbox > Sub, ../evil, A/B, A\B}
SaveFolderTree SmallTree(std::initializer_list<TreeItemId> checked, bool topChecked = false)
{
    SaveFolderTree t;
    auto on = [&](TreeItemId id) { return std::find(checked.begin(), checked.end(), id) != checked.end(); };
    t.Add(1, TREE_ITEM_NONE, "/src/a.pst", 0, topChecked);
    t.Add(2, 1, "Top of Personal Folders", 10, on(2));
    t.Add(3, 2, "Inbox", 10, on(3));
    t.Add(4, 3, "Sub", 10, on(4));
    t.Add(5, 2, "../evil", 10, on(5));
    t.Add(6, 2, "A/B", 10, on(6));
    t.Add(7, 2, "A\\B", 10, on(7));
    return t;
}

TEST(SaveNames, HasCheckedFolder)
{
    struct Case {
        SaveFolderTree tree;
        TreeItemId item;
        bool expected;
    } cases[] = {
        {SmallTree({}, true), 1, false},                             // only the top item showing the source
        {SmallTree({}), 1, false},       {SmallTree({4}), 1, true},  // a grandchild's grandchild
        {SmallTree({4}), 3, true},       {SmallTree({4}), 5, false},
        {SmallTree({2}), 2, true},                                    // an item checked itself
        {SmallTree({7}), 1, true},       {SmallTree({}), 99, false},  // unknown item
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasCheckedFolder(c.tree, c.item, "/src/a.pst"), c.expected) << c.item;
}

TEST(SaveNames, FolderPlansKeepTheHierarchyOrGoFlat)
{
    const SaveFolderTree tree = SmallTree({3, 4, 5, 6, 7});
    struct Expected {
        TreeItemId item;
        const char* outputFolder;
        const char* relative;
    };
    const Expected hierarchy[] = {
        {3, "Top of Personal Folders\\Inbox", "Top of Personal Folders/Inbox/"},
        {4, "Top of Personal Folders\\Inbox\\Sub", "Top of Personal Folders/Inbox/Sub/"},
        {5, "Top of Personal Folders\\../evil", "Top of Personal Folders/_._evil/"},
        {6, "Top of Personal Folders\\A/B", "Top of Personal Folders/A_B/"},
        {7, "Top of Personal Folders\\A_B", "Top of Personal Folders/A_B (2)/"},
    };
    const Expected flat[] = {
        {3, "Inbox", "Inbox/"}, {4, "Sub", "Sub/"},     {5, "../evil", "_._evil/"},
        {6, "A/B", "A_B/"},     {7, "A_B", "A_B (2)/"},
    };
    for (const bool keep : {true, false}) {
        const std::vector<SaveFolderPlan> plans = CSaveDriver::PlanFolders(tree, keep);
        const Expected* expected = keep ? hierarchy : flat;
        ASSERT_EQ(plans.size(), 5u);
        for (size_t i = 0; i < plans.size(); ++i) {
            EXPECT_EQ(plans[i].item, expected[i].item);
            EXPECT_EQ(plans[i].outputFolder, expected[i].outputFolder) << keep;
            EXPECT_EQ(plans[i].relativeFolder, expected[i].relative) << keep;
            EXPECT_FALSE(plans[i].relativeFolder.split('/').contains(".."));
        }
    }
}

TEST(SaveNames, FolderPlansTooLongForTheRecordAreCutOnCharacterBoundariesAndStayUnique)
{
    // Top > {long A..., long A... (same start), short, astral} and a deep chain.
    const QString stem = QString(240, 'a');
    const QString astral = QString::fromUtf8("\xF0\x9F\x93\x81").repeated(150);  // 300 units
    SaveFolderTree t;
    t.Add(1, TREE_ITEM_NONE, "/src/a.pst", 0, false);
    t.Add(2, 1, "Top of Personal Folders", 10, false);
    t.Add(3, 2, stem + QString(60, 'x'), 10, true);
    t.Add(4, 2, stem + QString(60, 'y'), 10, true);
    t.Add(5, 2, "Inbox", 10, true);
    t.Add(6, 2, astral, 10, true);
    const qsizetype budget = 120;
    for (const bool keep : {true, false}) {
        const std::vector<SaveFolderPlan> whole = CSaveDriver::PlanFolders(t, keep);
        const std::vector<SaveFolderPlan> plans = CSaveDriver::PlanFolders(t, keep, budget);
        ASSERT_EQ(plans.size(), 4u);
        QStringList relative;
        for (size_t i = 0; i < plans.size(); ++i) {
            const QString r = plans[i].relativeFolder;
            EXPECT_LE(r.size(), budget) << keep << " " << r.toStdString();
            // Cut on a character boundary: no half surrogate pair survives.
            EXPECT_EQ(QString::fromUtf8(r.toUtf8()), r) << keep;
            // What the store writer is told of the folder is not cut.
            EXPECT_EQ(plans[i].outputFolder, whole[i].outputFolder);
            relative << r;
        }
        EXPECT_EQ(relative.removeDuplicates(), 0) << keep;
        // A short name stays whole; the long ones keep their start.
        EXPECT_TRUE(relative[2].endsWith("/Inbox/") || relative[2] == "Inbox/") << relative[2].toStdString();
        EXPECT_TRUE(relative[0].contains(stem.left(50))) << keep;
        EXPECT_TRUE(relative[1].contains(stem.left(50))) << keep;
    }
    // A chain that cannot fit even with one character a name is left whole.
    SaveFolderTree deep;
    deep.Add(1, TREE_ITEM_NONE, "/src/a.pst", 0, false);
    for (TreeItemId id = 2; id < 80; ++id)
        deep.Add(id, id - 1, "n", 10, id == 79);
    const std::vector<SaveFolderPlan> plans = CSaveDriver::PlanFolders(deep, true, budget);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].relativeFolder, CSaveDriver::PlanFolders(deep, true)[0].relativeFolder);
}

TEST(SaveNames, MailStoreFolderPlansAreMaildirNamesUniqueAmongSiblings)
{
    // Top > {Inbox, inbox.x, inbox_x} and Top > Top of Personal Folders.
    SaveFolderTree t;
    t.Add(1, TREE_ITEM_NONE, "/src/a.pst", 0, false);
    t.Add(2, 1, "Inbox", 10, true);
    t.Add(3, 1, "inbox.x", 10, true);
    t.Add(4, 1, "inbox_x", 10, true);
    t.Add(5, 1, "Top of Personal Folders", 10, true);
    t.Add(6, 5, "Inbox", 10, true);
    struct Case {
        const char* key;
        bool hierarchy;
        QStringList expected;
    } cases[] = {
        // At the store's top a folder named like the Inbox would be taken for it.
        {"INBOX",
         true,
         {"Inbox (2)", "inbox_x", "inbox_x (2)", "Top of Personal Folders", "Top of Personal Folders.Inbox"}},
        {"Archive",
         true,
         {"Archive.Inbox", "Archive.inbox_x", "Archive.inbox_x (2)", "Archive.Top of Personal Folders",
          "Archive.Top of Personal Folders.Inbox"}},
        // Without the hierarchy, and for the other outputs, all go to the chosen folder.
        {"Archive", false, {"", "", "", "", ""}},
        {"", true, {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        QStringList keys;
        for (const SaveFolderPlan& plan : CSaveDriver::PlanFolders(t, c.hierarchy, 0, c.key))
            keys << plan.storeKey;
        EXPECT_EQ(keys, c.expected) << c.key << " " << c.hierarchy;
    }

    // A Maildir++ folder at any depth is one name on disk: long names are
    // cut until ".Archive.a.b.c" fits the file system's 255 bytes, on
    // character boundaries and still unique among siblings.
    const QString astral = QString::fromUtf8("\xF0\x9F\x93\x81").repeated(60);  // 240 bytes
    SaveFolderTree deep;
    deep.Add(1, TREE_ITEM_NONE, "/src/a.pst", 0, false);
    deep.Add(2, 1, QString(200, 'a') + "x", 10, true);
    deep.Add(3, 2, QString(200, 'b'), 10, true);
    deep.Add(4, 3, astral + "1", 10, true);
    deep.Add(5, 3, astral + "2", 10, true);
    deep.Add(6, 1, "short", 10, true);
    const std::vector<SaveFolderPlan> plans = CSaveDriver::PlanFolders(deep, true, 0, "Archive");
    ASSERT_EQ(plans.size(), 5u);
    QStringList keys;
    for (const SaveFolderPlan& plan : plans) {
        EXPECT_LE(QFile::encodeName("." + plan.storeKey).size(), 255) << plan.storeKey.toStdString();
        EXPECT_EQ(QString::fromUtf8(plan.storeKey.toUtf8()), plan.storeKey);
        EXPECT_EQ(plan.storeKey.count('.'), plan.displayPath.count('/') + 1);
        keys << plan.storeKey;
    }
    EXPECT_EQ(keys.removeDuplicates(), 0);
    EXPECT_TRUE(keys[0].startsWith("Archive.aaaa"));
    EXPECT_EQ(keys[4], "Archive.short");
}

// ---- one EML output

// The document is moved into a plain output folder and copied into one that
// gives its new files its own group; a copy that fails leaves no file behind.
// A host for save steps run on their own: no store size, no messages.
struct NoSaveHost : ISaveHost {
    int64_t OutputSize() const override { return 0; }
    void SetOutputSize(int64_t) override {}
    void Message(const QString&) override {}
};

TEST_F(SaveTest, EmlOutputIsMovedOrCopiedAndAFailedCopyLeavesNothing)
{
    NoSaveHost host;
    CPstEngine engine(Path("work/"));
    CStoreWriterLink link;
    ASSERT_TRUE(QDir().mkpath(Path("documents")));
    struct Case {
        const char* folder;
        bool setgid, document, saved, documentKept;
    } cases[] = {
        {"moved", false, true, true, false},
        {"copied", true, true, true, true},
        {"failed", false, false, false, false},
    };
    for (const Case& c : cases) {
        const QString folder = Path(c.folder) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.setgid) {
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02755), 0);
        }
        const QString document = Path(QStringLiteral("documents/%1.mht").arg(c.folder));
        if (c.document) {
            QFile file(document);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("Subject: S\r\n\r\nBody\r\n") > 0);
        }
        CSaveSteps steps(engine, link, host);
        steps.m_saveSettings.m_strSavePath = folder;
        steps.m_nSavedCount = 1;
        QString output, reason;
        EXPECT_EQ(steps.SaveItemToOutlookExpress(document, &output, &reason), c.saved) << c.folder;
        EXPECT_EQ(QFileInfo::exists(document), c.documentKept) << c.folder;
        const QStringList files = FilesUnder(folder);
        if (c.saved) {
            EXPECT_EQ(output, folder + "1.eml") << c.folder;
            EXPECT_EQ(ReadAll(output), "Subject: S\r\n\r\nBody\r\n") << c.folder;
            EXPECT_EQ(files.size(), 1) << c.folder;
        } else {
            EXPECT_TRUE(files.isEmpty()) << c.folder << ": " << files.join(", ").toStdString();
        }
    }
}

// A document copied into the destination (the working folder lies on another
// file system, or the folder gives its files a group of its own) takes its
// name only once it is whole: while the copy runs no "1.eml" exists, so a
// save killed meanwhile never leaves part of a message under that name.
TEST_F(SaveTest, ACopiedDocumentTakesItsNameOnlyOnceWhole)
{
    NoSaveHost host;
    CPstEngine engine(Path("work/"));
    CStoreWriterLink link;
    const QString folder = Path("copied") + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02755), 0);
    // The document comes through a pipe: the copy waits for each byte.
    const QString document = Path("document.mht");
    ASSERT_EQ(::mkfifo(QFile::encodeName(document).constData(), 0600), 0);
    const QByteArray bytes = "Subject: S\r\n\r\n" + QByteArray(200000, 'b') + "\r\n";
    QStringList seenDuringCopy;
    bool writerOpened = false;
    std::thread writer([&] {
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
            fd = ::open(QFile::encodeName(document).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0)
            return;
        writerOpened = true;
        ::fcntl(fd, F_SETFL, 0);
        // The copy has begun: the half it has is under no name yet.
        const qsizetype half = bytes.size() / 2;
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(half)), half);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seenDuringCopy = FilesUnder(folder);
        EXPECT_EQ(::write(fd, bytes.constData() + half, size_t(bytes.size() - half)), bytes.size() - half);
        ::close(fd);
    });
    CSaveSteps steps(engine, link, host);
    steps.m_saveSettings.m_strSavePath = folder;
    steps.m_nSavedCount = 1;
    QString output, reason;
    const bool saved = steps.SaveItemToOutlookExpress(document, &output, &reason);
    writer.join();
    ASSERT_TRUE(writerOpened);
    EXPECT_TRUE(saved) << reason.toStdString();
    EXPECT_FALSE(seenDuringCopy.contains(folder + "1.eml")) << seenDuringCopy.join(", ").toStdString();
    EXPECT_EQ(output, folder + "1.eml");
    EXPECT_EQ(ReadAll(output), bytes);
    EXPECT_EQ(FilesUnder(folder), QStringList{output});
}

// ---- splitting with a scripted store writer

class SplitTest : public SaveTest {
protected:
    struct Host : ISaveHost {
        int64_t size = 0;
        QStringList messages;
        int64_t OutputSize() const override { return size; }
        void SetOutputSize(int64_t s) override { size = s; }
        void Message(const QString& text) override { messages << text; }
    };
    QStringList Log() const { return QString::fromUtf8(ReadAll(m_log)).split('\n', Qt::SkipEmptyParts); }
    int Count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& line : Log())
            n += line.startsWith(prefix);
        return n;
    }
    void SetUp() override
    {
        SaveTest::SetUp();
        m_log = Path("fake.log");
        m_logEnv.Set(m_log.toStdString());
        m_link.SetExecutable(PSTR_FAKE_COMPANION);
    }
    QString m_log;
    EnvGuard m_logEnv{"FAKE_LOG"};
    EnvGuard m_refuse{"FAKE_REFUSE"};
    CStoreWriterLink m_link;
};

TEST_F(SplitTest, ThresholdsStartANewStoreInTheSameFolder)
{
    struct Case {
        uint32_t option;
        int64_t reported;
        bool splits;
    } cases[] = {
        {1, 0x40000000LL, true}, {1, 0x3FFFFFFFLL, false}, {1, -1, false},
        {1, INT64_MIN, false},   {2, 0x60000000LL, true},  {6, 0xDFFFFFFFLL, false},
        {6, 0xE0000000LL, true}, {0, INT64_MAX, false},    {7, INT64_MAX, false},
    };
    CPstEngine engine(Path("work/"));
    for (const Case& c : cases) {
        QFile::remove(m_log);
        Host host;
        CSaveSteps steps(engine, m_link, host);
        steps.m_saveSettings.m_bSaveToOutlook = 1;
        steps.m_saveSettings.m_bSaveToStore = 1;
        steps.m_saveSettings.m_strSavePath = Path("out/");
        steps.m_saveSettings.m_nSplitOption = c.option;
        steps.m_strOutputFolder = "Top of Personal Folders\\Inbox";
        ASSERT_TRUE(m_link.Start(Path("out/"), "X.PST", {}, {}, {}, 0));
        host.size = c.reported;
        EXPECT_TRUE(steps.CheckSplit());
        EXPECT_EQ(Count("TITLE"), c.splits ? 2 : 1) << c.option << " " << c.reported;
        // The new store is told the folder being saved, and starts at size 0.
        EXPECT_EQ(Count("FRAME 1 465"), c.splits ? 1 : 0);
        EXPECT_EQ(host.size, c.splits ? 0 : c.reported);
        EXPECT_TRUE(host.messages.isEmpty());
        EXPECT_FALSE(steps.m_bStop);
        m_link.Close();
    }
}

TEST_F(SplitTest, AFailedRestartStopsTheSaveWithOneMessage)
{
    EnvGuard item("FAKE_ITEM"), countFile("FAKE_COUNT_FILE"), after("FAKE_REFUSE_START_AFTER");
    item.Set("size");  // 4096 bytes more after every item
    countFile.Set(Path("count").toStdString());
    after.Set("1");
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    RecordingDriver driver(file.engine);
    driver.SetWriterExecutable(PSTR_FAKE_COMPANION);
    driver.SetSplitBytes(4096);
    QDir().mkpath(Path("pst"));
    const SaveOutcome outcome = driver.Run(Options(true, true, Path("pst")), file.Tree({"*"}));
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.cancelled);
    // The end says why the writer refused, as it said it.
    EXPECT_EQ(outcome.error, QLatin1String(CSaveSteps::kSplitFailedText) +
                                 ": the output folder cannot be written: /out/: " + SystemErrorText(EROFS));
    EXPECT_EQ(driver.m_messages, QStringList{CSaveSteps::kSplitFailedText});
    // The first item filled the first store; the second, which was to start
    // the next one, failed with the save's reason, and nothing was sent after.
    EXPECT_EQ(outcome.saved, 1u);
    EXPECT_EQ(outcome.failed, 1u);
    ASSERT_EQ(driver.reports.size(), 2u);
    EXPECT_EQ(driver.reports[1].result, SaveItemReport::Result::Failed);
    EXPECT_EQ(driver.reports[1].reason, outcome.error);
    EXPECT_EQ(driver.reports[1].output, QString());
    EXPECT_EQ(Count("TITLE"), 2);
    EXPECT_EQ(Count("FRAME 1 466"), 1);
}

// Split after every item (the fixture's six items each fill a store): a
// store that could not be finished for want of room stops the save at once
// with one message, as for one store, while one that failed for a reason of
// its own (a file too large) fails only its items; and the next store is
// started only for an item to go into it, so none is left empty at the end.
TEST_F(SplitTest, AStoreThatCouldNotBeFinishedForWantOfRoomStopsTheSaveAndNoStoreIsLeftEmpty)
{
    EnvGuard item("FAKE_ITEM"), countFile("FAKE_COUNT_FILE"), errorAt("FAKE_CLOSE_FAIL_AT"), error("FAKE_CLOSE_ERRNO");
    item.Set("size");  // 4096 bytes more after every item
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    struct Case {
        const char* name;
        int closeError;  // of the second store; 0: every store is finished
        bool stopped;
        uint32_t saved, failed;
        int writers;
    } cases[] = {
        {"every store finished", 0, false, 6, 0, 6},
        {"no room for the second store", ENOSPC, true, 1, 2, 2},
        {"no quota left for the second store", EDQUOT, true, 1, 2, 2},
        {"the second store too large", EFBIG, false, 5, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_log);
        const QString count = Path(QStringLiteral("count-%1").arg(c.closeError));
        countFile.Set(count.toStdString());
        errorAt.Set(c.closeError != 0 ? "2" : "");
        error.Set(std::to_string(c.closeError));
        RecordingDriver driver(file.engine);
        driver.SetWriterExecutable(PSTR_FAKE_COMPANION);
        driver.SetSplitBytes(4096);
        QDir().mkpath(Path("pst"));
        const SaveOutcome outcome = driver.Run(Options(true, true, Path("pst")), file.Tree({"*"}));
        EXPECT_EQ(outcome.stopped, c.stopped);
        EXPECT_EQ(outcome.saved, c.saved);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(Count("TITLE"), c.writers);
        EXPECT_EQ(outcome.stores.size(), c.writers - (c.closeError != 0 ? 1 : 0));
        EXPECT_EQ(outcome.storeErrors.size(), c.closeError != 0 ? 1 : 0);
        EXPECT_TRUE(driver.m_messages.isEmpty());
        if (c.stopped) {
            EXPECT_EQ(outcome.error, "Nothing more can be written to /out/X.PST: " + SystemErrorText(c.closeError));
            // The item that was to start the third store was never sent.
            ASSERT_EQ(driver.reports.size(), 3u);
            EXPECT_EQ(driver.reports[2].reason, outcome.error);
            EXPECT_EQ(driver.reports[2].output, QString());
        }
    }
}

// An item the store has no room for stops the save, naming the store file
// the writer was writing (a store save makes no folder of its own).
TEST_F(SplitTest, AnItemWithoutRoomInTheStoreStopsTheSaveNamingTheStoreFile)
{
    EnvGuard item("FAKE_ITEM");
    item.Set("nospace");
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    RecordingDriver driver(file.engine);
    driver.SetWriterExecutable(PSTR_FAKE_COMPANION);
    QDir().mkpath(Path("pst"));
    const SaveOutcome outcome = driver.Run(Options(true, true, Path("pst")), file.Tree({"*"}));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.error, "Nothing more can be written to " + Path("pst") + "/X.PST: " + SystemErrorText(ENOSPC));
    EXPECT_EQ(outcome.failed, 1u);
    ASSERT_EQ(driver.reports.size(), 1u);
    EXPECT_EQ(driver.reports[0].reason, "Cannot write the store file: " + SystemErrorText(ENOSPC));
    EXPECT_EQ(driver.reports[0].systemError, ENOSPC);
}

TEST_F(SplitTest, TextsTooLongForTheRecordsAreRefusedBeforeTheWriterStarts)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    // A destination of 270 characters does not fit the start record.
    QString deep = Path("d");
    while (deep.size() < 270)
        deep += "/" + QString(40, 'x');
    ASSERT_TRUE(QDir().mkpath(deep));
    for (const bool store : {true, false}) {
        RecordingDriver driver(file.engine);
        driver.SetWriterExecutable(PSTR_FAKE_COMPANION);
        const SaveOutcome outcome = driver.Run(Options(true, store, deep), file.Tree({"*"}));
        EXPECT_FALSE(outcome.started);
        EXPECT_TRUE(outcome.error.startsWith(StoreWriterText::kTooLong)) << outcome.error.toStdString();
        EXPECT_TRUE(driver.reports.empty());
    }
    EXPECT_EQ(Count("TITLE"), 0);
    EXPECT_TRUE(FilesUnder(deep).isEmpty());
}

// ---- whole saves

TEST_F(SaveTest, EmlOutputParsesAndKeepsTheHierarchyAndNeverOverwrites)
{
    if (!HavePythonModule("email"))
        GTEST_SKIP() << "python3 is not installed";
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("eml");
    QDir().mkpath(out);
    RecordingDriver first(file.engine);
    const SaveOutcome outcome = first.Run(Options(false, false, out), file.Tree({"*"}));
    ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
    EXPECT_EQ(outcome.saved, 6u);
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(outcome.failed, 0u);
    const QString top = out + "/Top of Personal Folders/";
    // Numbers follow the tree's order; the folder named "../evil" stays inside.
    const QStringList expected = {top + "A_B (2)/3.eml", top + "A_B/2.eml",   top + "Inbox/4.eml",
                                  top + "Inbox/5.eml",   top + "Tasks/6.eml", top + "_._evil/1.eml"};
    EXPECT_EQ(FilesUnder(out), expected);
    EXPECT_FALSE(QFileInfo::exists(Path("evil")));

    const QJsonObject read = ReadOutput(QStringList{"eml"} + FilesUnder(out));
    ASSERT_EQ(read.size(), 6);
    for (const QString& path : read.keys())
        EXPECT_TRUE(read[path].toObject()["defects"].toArray().isEmpty()) << path.toStdString();
    const QJsonObject hello = read[top + "Inbox/4.eml"].toObject();
    EXPECT_EQ(hello["subject"].toString(), "Hello");
    EXPECT_EQ(hello["from"].toArray(), QJsonArray{"ann@x.com"});
    EXPECT_EQ(hello["to"].toArray(), QJsonArray{"bob@x.com"});
    EXPECT_EQ(hello["cc"].toArray(), QJsonArray{"carl@x.com"});
    EXPECT_EQ(hello["plain"].toString(), "Hello body");
    const QString attached =
        QString::fromLatin1(QCryptographicHash::hash("attached bytes", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(hello["attachments"].toArray(), (QJsonArray{QJsonObject{{"name", "a.txt"}, {"sha256", attached}}}));
    // The task was rewritten as a message of its own.
    EXPECT_TRUE(read[top + "Tasks/6.eml"].toObject()["subject"].toString().startsWith("TASK:"));

    // A second save into the same destination writes new names beside the old files.
    QMap<QString, QByteArray> before;
    for (const QString& path : FilesUnder(out))
        before[path] = ReadAll(path);
    RecordingDriver second(file.engine);
    EXPECT_EQ(second.Run(Options(false, false, out), file.Tree({"*"})).saved, 6u);
    for (const auto& [path, bytes] : before.asKeyValueRange())
        EXPECT_EQ(ReadAll(path), bytes) << path.toStdString();
    EXPECT_EQ(FilesUnder(out).size(), 12);
    EXPECT_TRUE(QFileInfo::exists(top + "Inbox/4(1).eml"));
    EXPECT_TRUE(QFileInfo::exists(top + "Tasks/6(1).eml"));
}

TEST_F(SaveTest, FlatOutputPutsEachCheckedFolderAtTheTop)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("flat");
    QDir().mkpath(out);
    RecordingDriver driver(file.engine);
    const SaveOutcome outcome = driver.Run(
        Options(false, false, out, false),
        file.Tree({"Top of Personal Folders/Inbox", "Top of Personal Folders/A/B", "Top of Personal Folders/A\\B"}));
    EXPECT_EQ(outcome.saved, 4u);
    EXPECT_EQ(FilesUnder(out),
              (QStringList{out + "/A_B (2)/2.eml", out + "/A_B/1.eml", out + "/Inbox/3.eml", out + "/Inbox/4.eml"}));
}

// The store's nameless root folder is the file's own line after an advance
// scan too: no save carries it as a folder of its own.
TEST_F(SaveTest, AdvanceScanSavesTheTreeBelowTheFileLine)
{
    ScannedFile file(Fixture(), Path("work/"), SCAN_MODE_ADVANCE);
    ASSERT_TRUE(file.ok);
    const SaveFolderTree tree = file.Tree({"*"});
    QStringList storeFolders;
    for (const SaveFolderPlan& plan : CSaveDriver::PlanFolders(tree, true))
        storeFolders << plan.outputFolder;
    storeFolders.sort();
    EXPECT_EQ(storeFolders, (QStringList{"Top of Personal Folders", "Top of Personal Folders\\../evil",
                                         "Top of Personal Folders\\A/B", "Top of Personal Folders\\A_B",
                                         "Top of Personal Folders\\Deleted Items", "Top of Personal Folders\\Inbox",
                                         "Top of Personal Folders\\Tasks"}));
    const QString out = Path("advance");
    QDir().mkpath(out);
    const SaveOutcome outcome = RecordingDriver(file.engine).Run(Options(false, false, out), tree);
    EXPECT_EQ(outcome.saved, 6u);
    const QString top = out + "/Top of Personal Folders/";
    EXPECT_EQ(FilesUnder(out), (QStringList{top + "A_B (2)/3.eml", top + "A_B/2.eml", top + "Inbox/4.eml",
                                            top + "Inbox/5.eml", top + "Tasks/6.eml", top + "_._evil/1.eml"}));
}

TEST_F(SaveTest, MailStoreOutputArrivesUnreadInTheChosenFolder)
{
    if (!HavePythonModule("mailbox"))
        GTEST_SKIP() << "python3 is not installed";
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString root = Path("Maildir");
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(root + "/.Archive/" + sub);
    RecordingDriver driver(file.engine);
    driver.SetMailStoreRoot(root);
    // Without the hierarchy every checked folder's items go straight into
    // the chosen folder.
    SaveWizardOptions options = Options(false, true, QString(), false);
    options.storeFolderKey = "Archive";
    const SaveOutcome outcome =
        driver.Run(options, file.Tree({"Top of Personal Folders/Inbox", "Top of Personal Folders/Tasks"}));
    EXPECT_EQ(outcome.saved, 3u);
    EXPECT_EQ(outcome.destination, "Archive");
    const QJsonObject read = ReadOutput({"maildir", root, "Archive"});
    QStringList subjects;
    for (const QJsonValue& v : read) {
        const QJsonObject m = v.toObject();
        subjects << m["subject"].toString();
        EXPECT_EQ(m["subdir"].toString(), "new");
        EXPECT_FALSE(m["flags"].toString().contains('S'));
        EXPECT_TRUE(m["defects"].toArray().isEmpty());
    }
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Hello", "Second", "TASK:Task one"}));
    EXPECT_TRUE(ReadOutput({"maildir", root, "INBOX"}).isEmpty());
    EXPECT_EQ(QDir(root).entryList({".*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".Archive"});

    // A folder key that names no folder stops the save before anything is written.
    options.storeFolderKey = "Gone";
    const SaveOutcome missing = RecordingDriver(file.engine).Run(options, file.Tree({"*"}));
    EXPECT_FALSE(missing.started);
    EXPECT_TRUE(missing.error.startsWith("The Outlook Express folder cannot be opened"));
}

// An Exchange address-book entry id of the X.500 address, and a one-off entry
// id of a name and SMTP address ([MS-OXCDATA]).
QByteArray ExchangeEntryId(const QByteArray& x500)
{
    return QByteArray(4, '\0') + QByteArray::fromHex("dca740c8c042101ab4b908002b2fe182") +
           QByteArray::fromHex("0100000000000000") + x500 + '\0';
}
QByteArray OneOffEntryId(const QString& name, const QString& address)
{
    QByteArray e =
        QByteArray(4, '\0') + QByteArray::fromHex("812b1fa4bea310199d6e00dd010f5402") + QByteArray::fromHex("00000190");
    e[22] = char(0x01), e[23] = char(0x90);  // Unicode strings
    for (const QString& text : {name, QStringLiteral("SMTP"), address})
        e += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) + QByteArray(2, '\0');
    return e;
}

// Mail and contacts holding what a mail program reads from a message: the
// item's message ids, importance and categories, senders and recipients
// without an SMTP address of their own, transport headers without a Date, a
// contact and a distribution list with notes.
QString WriteMailProgramFixture(const QString& path)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    NamedProp keywords;
    keywords.kind = 2;  // PS_PUBLIC_STRINGS
    keywords.byName = true;
    keywords.name = "Keywords";
    keywords.propIndex = 0;
    b.AddNameToIdMap({keywords});
    constexpr uint16_t kKeywordsId = 0x8000;
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});

    MessagePlan thread{.subject = "Thread", .senderName = "Doe", .submitTime = kSomeTime, .body = "reply"};
    thread.recipients = {
        {"Ann", "", 1, "EX", ExchangeEntryId("/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN")},
        {"Bob", "", 1, "SMTP", OneOffEntryId("Bob", "bob@x.com")},
    };
    thread.extraProps = {b.Text(PR_SENDER_ADDRTYPE, "EX"),
                         b.Text(PR_SENDER_EMAIL, "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=DOE"),
                         b.Text(PR_INTERNET_MESSAGE_ID, "<id.2@x.com>"),
                         b.Text(PR_IN_REPLY_TO_ID, "<id.1@x.com>"),
                         b.Text(PR_INTERNET_REFERENCES, "<id.0@x.com> <id.1@x.com>"),
                         PropValue::Int32(PR_IMPORTANCE, 2),
                         PropValue::MvUnicode(kKeywordsId, {"Red Category", "Blue"})};
    b.AddMessage(inbox, thread);

    MessagePlan copied{.subject = "Copied", .deliveryTime = kSomeTime + 10000000, .body = "copied"};
    copied.extraProps = {b.Text(PR_TRANSPORT_HEADERS, "Received: from host\r\nFrom: Carl <carl@x.com>\r\n"
                                                      "Subject: Copied\r\nImportance: Normal\r\n"),
                         b.Text(PR_INTERNET_MESSAGE_ID, "<copied@x.com>"), PropValue::Int32(PR_IMPORTANCE, 0)};
    b.AddMessage(inbox, copied);

    MessagePlan nameless{.subject = "Nameless", .senderName = "Mail Program", .deliveryTime = kSomeTime, .body = "n"};
    nameless.extraProps = {b.Text(PR_DISPLAY_TO, "New User"), PropValue::Int32(PR_IMPORTANCE, 1)};
    b.AddMessage(inbox, nameless);

    MessagePlan sent{.subject = "Sent", .senderName = "Eve", .deliveryTime = kSomeTime, .body = "s"};
    sent.extraProps = {b.Text(PR_SENT_REPRESENTING_NAME, "Eve"),
                       PropValue::Binary(PR_SENT_REPRESENTING_ENTRYID, OneOffEntryId("Eve", "eve@x.com")),
                       PropValue::Int32(PR_IMPORTANCE, 0)};
    sent.recipients = {{"Fay", "fay@x.com", 1}};
    b.AddMessage(inbox, sent);

    const uint64_t contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    MessagePlan ann{.messageClass = "IPM.Contact", .subject = "Ann Lee", .body = "Met at the fair."};
    ann.extraProps = {b.Text(0x8083, "ann@x.com"), b.Text(0x802B, "http://ann.example/")};
    b.AddMessage(contacts, ann);
    MessagePlan team{.messageClass = "IPM.DistList", .subject = "Team", .body = "List notes"};
    team.extraProps = {PropValue::MvBinary(0x8054, {OneOffEntryId("Bob", "bob@x.com")})};
    b.AddMessage(contacts, team);
    EXPECT_TRUE(b.Build());
    EXPECT_TRUE(b.WriteFile(path));
    return path;
}

// What a mail program reads, in EML files and in the mail store alike: a Date
// in every message, the item's message ids, importance and categories where
// its transport headers lack them, From and To as mailboxes (never empty
// groups), and a contact's or distribution list's details with its notes.
TEST_F(SaveTest, EmlAndTheMailStoreCarryWhatAMailProgramReads)
{
    if (!HavePythonModule("email") || !HavePythonModule("mailbox"))
        GTEST_SKIP() << "python3 is not installed";
    ScannedFile file(WriteMailProgramFixture(Path("mail.pst")), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("eml");
    QDir().mkpath(out);
    EXPECT_EQ(RecordingDriver(file.engine).Run(Options(false, false, out), file.Tree({"*"})).saved, 6u);
    const QString root = Path("Maildir");
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(root + "/" + sub);
    RecordingDriver store(file.engine);
    store.SetMailStoreRoot(root);
    SaveWizardOptions options = Options(false, true, QString(), false);
    options.storeFolderKey = "INBOX";
    EXPECT_EQ(store.Run(options, file.Tree({"*"})).saved, 6u);

    const auto dateOf = [](uint64_t fileTime) {
        return QDateTime::fromSecsSinceEpoch(int64_t(fileTime / 10000000 - 11644473600ULL), Qt::UTC);
    };
    struct Expected {
        QString subject;
        QJsonObject fields;  // Date checked apart
        QDateTime date;      // invalid: any
        QJsonArray from, to;
        QStringList inPlain;
    } expected[] = {
        {"Thread",
         {{"Message-ID", "<id.2@x.com>"},
          {"In-Reply-To", "<id.1@x.com>"},
          {"References", "<id.0@x.com> <id.1@x.com>"},
          {"Importance", "high"},
          {"Keywords", "Red Category, Blue"}},
         dateOf(kSomeTime),
         {"imceaex-_o=org_ou=site_cn=recipients_cn=doe@invalid"},
         {"bob@x.com", "imceaex-_o=org_ou=site_cn=recipients_cn=ann@invalid"},
         {"reply"}},
        {"Copied",
         {{"Message-ID", "<copied@x.com>"}, {"Importance", "Normal"}},
         dateOf(kSomeTime + 10000000),
         {"carl@x.com"},
         {},
         {"copied"}},
        {"Nameless", {}, dateOf(kSomeTime), {"unknown@invalid"}, {"unknown@invalid"}, {"n"}},
        {"Sent", {{"Importance", "low"}}, dateOf(kSomeTime), {"eve@x.com"}, {"fay@x.com"}, {"s"}},
        {"CONTACT:Ann Lee", {}, QDateTime(), {}, {}, {"ann@x.com", "http://ann.example/", "Met at the fair."}},
        {"CONTACT:Team", {}, QDateTime(), {}, {}, {"bob@x.com", "List notes"}},
    };
    const QJsonObject saved[] = {ReadOutput(QStringList{"eml"} + FilesUnder(out)),
                                 ReadOutput({"maildir", root, "INBOX"})};
    for (const QJsonObject& read : saved) {
        ASSERT_EQ(read.size(), qsizetype(std::size(expected)));
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.subject.toStdString());
            QJsonObject message;
            for (const QJsonValue& v : read) {
                if (v.toObject()["subject"].toString() == e.subject)
                    message = v.toObject();
            }
            ASSERT_FALSE(message.isEmpty());
            EXPECT_EQ(message["defects"].toArray(), QJsonArray());
            EXPECT_EQ(message["empty_groups"].toInt(), 0);
            QJsonObject fields = message["fields"].toObject();
            const QDateTime date = QDateTime::fromString(fields.take("Date").toString(), Qt::RFC2822Date);
            EXPECT_TRUE(date.isValid());
            if (e.date.isValid()) {
                EXPECT_EQ(date, e.date);
            }
            EXPECT_EQ(fields, e.fields);
            if (!e.from.isEmpty()) {
                EXPECT_EQ(message["from"].toArray(), e.from);
            }
            if (!e.to.isEmpty()) {
                EXPECT_EQ(message["to"].toArray(), e.to);
            }
            for (const QString& text : e.inPlain)
                EXPECT_TRUE(message["plain"].toString().contains(text))
                    << text.toStdString() << " in " << message["plain"].toString().toStdString();
        }
    }
}

// A small store whose folder names are no Maildir++ names as they stand:
// a '.' (the store's level separator) in a nested folder, two siblings that
// clean to one name, and a name that would climb out of the store.
QString WriteDottedFixture(const QString& path)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    b.AddMessage(inbox, {.subject = "In", .body = "i"});
    const uint64_t sub = b.AddFolder(inbox, {.name = "Sub.Folder"});
    b.AddMessage(sub, {.subject = "Sub", .body = "s"});
    b.AddMessage(b.AddFolder(sub, {.name = "Deep"}), {.subject = "Deep", .body = "d"});
    b.AddMessage(b.AddFolder(nids.top, {.name = "a.b"}), {.subject = "Dot", .body = "d"});
    b.AddMessage(b.AddFolder(nids.top, {.name = "a_b"}), {.subject = "Underscore", .body = "u"});
    b.AddMessage(b.AddFolder(nids.top, {.name = "../.."}), {.subject = "Up", .body = "u"});
    EXPECT_TRUE(b.Build());
    EXPECT_TRUE(b.WriteFile(path));
    return path;
}

// With the hierarchy the mail store keeps the file's tree: one Maildir++
// folder a folder, below the chosen one, as a Maildir reader lists them.
TEST_F(SaveTest, MailStoreKeepsTheTreeBelowTheChosenFolder)
{
    if (!HavePythonModule("mailbox"))
        GTEST_SKIP() << "python3 is not installed";
    ScannedFile file(WriteDottedFixture(Path("dotted.pst")), Path("work/"));
    ASSERT_TRUE(file.ok);
    // The tree below the chosen folder; the Inbox is the store's root, so
    // the tree starts at the store's top there.
    const auto tree = [](const QString& at) {
        const QString top = at + "Top of Personal Folders";
        return QJsonObject{{top, QJsonArray{}},
                           {top + ".Deleted Items", QJsonArray{}},
                           {top + ".Inbox", QJsonArray{"In"}},
                           {top + ".Inbox.Sub_Folder", QJsonArray{"Sub"}},
                           {top + ".Inbox.Sub_Folder.Deep", QJsonArray{"Deep"}},
                           {top + ".a_b", QJsonArray{"Dot"}},
                           {top + ".a_b (2)", QJsonArray{"Underscore"}},
                           {top + ".___", QJsonArray{"Up"}}};
    };
    QJsonObject inArchive = tree("Archive.");
    inArchive.insert("INBOX", QJsonArray{});
    inArchive.insert("Archive", QJsonArray{});
    QJsonObject inInbox = tree("");
    inInbox.insert("INBOX", QJsonArray{});
    struct Case {
        const char* key;
        QJsonObject expected;
    } cases[] = {{"Archive", inArchive}, {"INBOX", inInbox}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString root = Path(QString("Maildir-") + c.key);
        if (QString(c.key) == "Archive") {
            for (const char* sub : {"cur", "new", "tmp"})
                QDir().mkpath(root + "/.Archive/" + sub);
        }
        RecordingDriver driver(file.engine);
        driver.SetMailStoreRoot(root);
        SaveWizardOptions options = Options(false, true, QString(), true);
        options.storeFolderKey = c.key;
        const SaveOutcome outcome = driver.Run(options, file.Tree({"*"}));
        EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
        EXPECT_EQ(outcome.saved, 6u);
        EXPECT_EQ(outcome.failed, 0u);
        EXPECT_EQ(ReadOutput({"folders", root}), c.expected);
        // Nothing was made beside the store's own folders.
        EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"cur", "new", "tmp"}));
    }
    EXPECT_EQ(QDir(Path("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"dotted.pst", "Maildir-Archive", "Maildir-INBOX", "work"}));

    // A folder of the tree that is a link in the store is not followed: the
    // save stops before anything is written, there or anywhere.
    const QString linked = Path("Maildir-linked");
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(linked + "/.Archive/" + sub);
    QDir().mkpath(Path("outside"));
    ASSERT_EQ(::symlink(Path("outside").toUtf8().constData(),
                        (linked + "/.Archive.Top of Personal Folders").toUtf8().constData()),
              0);
    RecordingDriver driver(file.engine);
    driver.SetMailStoreRoot(linked);
    SaveWizardOptions options = Options(false, true, QString(), true);
    options.storeFolderKey = "Archive";
    const SaveOutcome outcome = driver.Run(options, file.Tree({"*"}));
    EXPECT_FALSE(outcome.started);
    EXPECT_TRUE(outcome.error.startsWith("The mail-store folder cannot be made")) << outcome.error.toStdString();
    EXPECT_TRUE(FilesUnder(linked).isEmpty());
    EXPECT_TRUE(QDir(Path("outside")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(SaveTest, CancelStopsBetweenItems)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("cancel");
    QDir().mkpath(out);
    int pumps = 0;
    RecordingDriver driver(file.engine);
    file.pump = [&] { return !driver.reports.empty() && ++pumps > 0; };
    const SaveOutcome outcome = driver.Run(Options(false, false, out), file.Tree({"*"}));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.saved, 1u);
    EXPECT_EQ(FilesUnder(out).size(), 1);
    // The engine's own pump is back once the save is over: a listing calls it.
    const int before = pumps;
    RecordingRowsSink rows;
    file.engine.ListFolderItems(file.tree.ByText("Inbox"), &rows, FOLDER_ICON_MAIL);
    EXPECT_GT(pumps, before);
}

// One-file-per-item output is synced folder by folder, only where items were
// written; a folder that cannot be synced stops the save, never a success.
TEST_F(SaveTest, SavedFoldersAreSyncedAndAFailedSyncStopsTheSave)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("synced");
    QDir().mkpath(out);
    QStringList synced;
    RecordingDriver driver(file.engine);
    driver.SetSyncFolder([&](const QString& folder) {
        synced << folder;
        return CSaveDriver::SyncFileSystemOf(folder);
    });
    const SaveOutcome outcome = driver.Run(Options(false, false, out), file.Tree({"*"}));
    ASSERT_FALSE(outcome.stopped) << outcome.error.toStdString();
    QStringList written;
    for (const QString& path : FilesUnder(out))
        written << QFileInfo(path).absolutePath() + "/";
    written.removeDuplicates();
    synced.sort();
    written.sort();
    EXPECT_EQ(synced, written);

    const QString failing = Path("unsynced");
    QDir().mkpath(failing);
    RecordingDriver second(file.engine);
    int calls = 0;
    size_t toldBeforeSync = 0;
    second.SetSyncFolder([&](const QString&) {
        toldBeforeSync = second.reports.size();
        errno = EIO;
        return ++calls > 1;
    });
    const SaveOutcome stopped = second.Run(Options(false, false, failing), file.Tree({"*"}));
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.error.startsWith("The saved files could not be written to the disk: "))
        << stopped.error.toStdString();
    EXPECT_EQ(calls, 1);
    // The files the disk did not confirm are neither told nor counted saved.
    EXPECT_EQ(toldBeforeSync, 0u);
    EXPECT_EQ(stopped.saved, 0u);
    ASSERT_GT(stopped.failed, 0u);
    EXPECT_EQ(second.reports.size(), stopped.failed);
    for (const SaveItemReport& report : second.reports) {
        EXPECT_EQ(report.result, SaveItemReport::Result::Failed);
        EXPECT_EQ(report.systemError, EIO);
        EXPECT_TRUE(report.reason.startsWith("the folder's files could not be written to the disk: "))
            << report.reason.toStdString();
    }
    EXPECT_TRUE(stopped.firstFailure.contains("could not be written to the disk"))
        << stopped.firstFailure.toStdString();
    EXPECT_FALSE(CSaveDriver::SyncFileSystemOf(Path("no-such-folder")));
}

// Split after every item, with the plain store name already taken: each
// item's report names the numbered store file that holds it.
TEST_F(SaveTest, PstOutputNamesTheStoreFileEachItemWentTo)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("pst");
    QDir().mkpath(out);
    QFile taken(out + "/FIXTURE.PST");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    RecordingDriver driver(file.engine);
    driver.SetWriterExecutable(PSTR_REAL_COMPANION);
    driver.SetSplitBytes(1);
    const SaveOutcome outcome = driver.Run(Options(true, true, out), file.Tree({"*"}));
    ASSERT_TRUE(outcome.started && !outcome.stopped) << outcome.error.toStdString();
    EXPECT_EQ(outcome.saved, 6u);
    EXPECT_TRUE(outcome.storeErrors.isEmpty()) << outcome.storeErrors.join('\n').toStdString();
    QStringList outputs;
    for (const SaveItemReport& r : driver.reports) {
        SCOPED_TRACE(r.subject.toStdString());
        if (r.result == SaveItemReport::Result::Skipped) {
            EXPECT_TRUE(r.output.isEmpty());
            continue;
        }
        EXPECT_EQ(r.result, SaveItemReport::Result::Saved) << r.reason.toStdString();
        EXPECT_TRUE(outcome.stores.contains(r.output)) << r.output.toStdString();
        const Listed listed = EngineListing(r.output, SCAN_MODE_QUICK);
        EXPECT_EQ(listed.size(), 1u);
        if (!listed.empty()) {
            EXPECT_EQ(listed.begin()->second, r.subject);
        }
        outputs << r.output;
    }
    ASSERT_EQ(outputs.size(), 6);
    EXPECT_EQ(outputs.front(), out + "/FIXTURE(1).PST");
    EXPECT_EQ(outputs.back(), out + "/FIXTURE(6).PST");
    outputs.removeDuplicates();
    EXPECT_EQ(outputs.size(), 6);
}

// The inspection tool prints, for each item saved as PST, the store file that
// holds it: with a split after every item, each its own numbered file.
TEST_F(SaveTest, InspectionToolNamesTheStoreFileOfEachItem)
{
    const QString out = Path("tool-pst");
    QProcess tool;
    tool.start(QStringLiteral(PSTR_PROBE_TOOL),
               {"save", "--mode", "quick", "--as", "pst", "--split-bytes", "1", "--out", out, Fixture()});
    ASSERT_TRUE(tool.waitForFinished(120000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QList<QJsonObject> lines;
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject last = lines.takeLast();
    const QJsonArray stores = last["stores"].toArray();
    QStringList outputs;
    for (const QJsonObject& item : lines) {
        if (item["result"].toString() != "saved")
            continue;
        const QString output = item["output"].toString();
        EXPECT_TRUE(stores.contains(output)) << output.toStdString();
        EXPECT_TRUE(QFileInfo::exists(output)) << output.toStdString();
        outputs << output;
    }
    EXPECT_EQ(uint32_t(outputs.size()), uint32_t(last["saved"].toInt()));
    EXPECT_EQ(outputs.value(0), out + "/FIXTURE.PST");
    EXPECT_EQ(outputs.value(1), out + "/FIXTURE(1).PST");
    outputs.removeDuplicates();
    EXPECT_EQ(outputs.size(), 6);
}

// ---- a full disk, a file too large, a source that changes

// Bytes that do not compress or repeat, as attachments mostly are.
QByteArray NoiseBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

// Two small mails around two whose parts are larger than a small working
// folder (or the file-size limit) takes: one with a large attachment, one
// with a large body.
QString WriteLargePartsFixture(const QString& path, int largeBytes)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    b.AddMessage(inbox, {.subject = "Small one", .deliveryTime = kSomeTime, .body = "first body"});
    MessagePlan attached;
    attached.subject = "Large attachment";
    attached.deliveryTime = kSomeTime;
    attached.body = "see the attachment";
    attached.attachments = {{"large.bin", NoiseBytes(largeBytes)}};
    b.AddMessage(inbox, attached);
    QString body;
    while (body.size() < largeBytes / 2)
        body += QStringLiteral("A line of the large body, %1.\r\n").arg(body.size());
    b.AddMessage(inbox, {.subject = "Large body", .deliveryTime = kSomeTime, .body = body});
    b.AddMessage(inbox, {.subject = "Small two", .deliveryTime = kSomeTime, .body = "second body"});
    EXPECT_TRUE(b.Build());
    EXPECT_TRUE(b.WriteFile(path));
    return path;
}

// Runs the save with a file-size limit: a write past it fails with "File too
// large" (EFBIG), in this process and in the store writer it starts, as on a
// file system that takes no file that large.
SaveOutcome RunWithFileSizeLimit(CSaveDriver& driver, const SaveWizardOptions& options, const SaveFolderTree& tree,
                                 rlim_t limit)
{
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit cut = old;
    cut.rlim_cur = limit;
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    const SaveOutcome outcome = driver.Run(options, tree);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    return outcome;
}

// An item any of whose parts cannot be written into the working folder fails
// with the system's reason, in every output, and the save goes on: the items
// saved are those a save without the limit writes, whole.
TEST_F(SaveTest, AnItemWhosePartsCannotBeWrittenFailsWithTheReasonAndTheOthersAreSavedWhole)
{
    const QString fixture = WriteLargePartsFixture(Path("large.pst"), 300 * 1024);
    const QString tooLarge = SystemErrorText(EFBIG);
    struct Case {
        const char* name;
        bool outlook, store;
    } cases[] = {{"eml", false, false}, {"maildir", false, true}, {"msg", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannedFile file(fixture, Path(QStringLiteral("work-%1/").arg(c.name)));
        ASSERT_TRUE(file.ok);
        const QString out = Path(QStringLiteral("out-%1").arg(c.name));
        QDir().mkpath(out);
        SaveWizardOptions options = Options(c.outlook, c.store, out);
        RecordingDriver driver(file.engine);
        driver.SetWriterExecutable(PSTR_REAL_COMPANION);
        if (c.store) {
            for (const char* sub : {"cur", "new", "tmp"})
                QDir().mkpath(out + "/" + sub);
            driver.SetMailStoreRoot(out);
            options.storeFolderKey = QLatin1String(COutlookExpressStore::kInboxKey);
        }
        const SaveOutcome outcome = RunWithFileSizeLimit(driver, options, file.Tree({"*"}), 128 * 1024);
        ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
        EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
        EXPECT_EQ(outcome.saved, 2u);
        EXPECT_EQ(outcome.failed, 2u);
        QStringList saved, failed;
        for (const SaveItemReport& r : driver.reports) {
            if (r.result == SaveItemReport::Result::Saved)
                saved << r.subject;
            if (r.result == SaveItemReport::Result::Failed) {
                failed << r.subject;
                EXPECT_TRUE(r.reason.contains(tooLarge)) << r.reason.toStdString();
            }
        }
        saved.sort();
        failed.sort();
        EXPECT_EQ(saved, (QStringList{"Small one", "Small two"}));
        EXPECT_EQ(failed, (QStringList{"Large attachment", "Large body"}));
        EXPECT_TRUE(outcome.firstFailure.contains(tooLarge)) << outcome.firstFailure.toStdString();
        QStringList files = FilesUnder(out);
        EXPECT_EQ(files.size(), 2) << files.join(", ").toStdString();
        if (c.outlook || c.store || !HavePythonModule("email"))
            continue;

        // Each EML saved reads as the same item saved without the limit.
        const QString whole = Path("out-whole");
        QDir().mkpath(whole);
        options.savePath = whole;
        RecordingDriver normal(file.engine);
        ASSERT_EQ(normal.Run(options, file.Tree({"*"})).saved, 4u);
        QMap<QString, QJsonObject> expected;
        const QJsonObject wholeRead = ReadOutput(QStringList{"eml"} + FilesUnder(whole));
        for (const QJsonValue& v : wholeRead)
            expected[v.toObject()["subject"].toString()] = v.toObject();
        for (const QJsonValue& v : ReadOutput(QStringList{"eml"} + files)) {
            const QJsonObject o = v.toObject();
            EXPECT_EQ(QJsonValue(o), QJsonValue(expected.value(o["subject"].toString())));
        }
    }
}

// What changes under a save stops it at once with one message, after the
// item that met it: a source file cut short (nothing read from it since is
// saved) and a destination folder that is gone, or made a file (which takes
// the file saved before with it: that item is not saved either).
TEST_F(SaveTest, ASourceThatChangesOrADestinationThatGoesStopsTheSave)
{
    const auto madeAFile = [](const QString&, const QString& out) {
        ASSERT_TRUE(QDir(out).removeRecursively());
        ASSERT_TRUE(PutFile(out, "not a folder"));
    };
    struct Case {
        const char* name;
        std::function<void(const QString& source, const QString& out)> change;
        QString error;
        bool msg = false;
        bool firstKept = false;  // whether the item saved before the change is still there
    } cases[] = {
        {"source cut short",
         [](const QString& source, const QString&) {
             ASSERT_EQ(::truncate(QFile::encodeName(source).constData(), QFileInfo(source).size() / 2), 0);
         },
         QLatin1String(CPstEngine::kSourceChangedText), false, true},
        {"source grown",
         [](const QString& source, const QString&) {
             QFile file(source);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(4096, 'x'));
         },
         QLatin1String(CPstEngine::kSourceChangedText), false, true},
        {"destination gone", [](const QString&, const QString& out) { ASSERT_TRUE(QDir(out).removeRecursively()); },
         QStringLiteral("The destination folder is gone: ")},
        {"destination made a file", madeAFile, QStringLiteral("The destination folder is gone: ")},
        {"msg destination made a file", madeAFile, QStringLiteral("The destination folder is gone: "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = WriteLargePartsFixture(Path(QStringLiteral("%1.pst").arg(c.name)), 1000);
        ScannedFile file(source, Path(QStringLiteral("work-%1/").arg(c.name)));
        ASSERT_TRUE(file.ok);
        const QString out = Path(QStringLiteral("out-%1").arg(c.name));
        QDir().mkpath(out);
        RecordingDriver driver(file.engine);
        driver.SetWriterExecutable(PSTR_REAL_COMPANION);
        // Items are told once their folder is on disk, so the change comes
        // as soon as the first file is there.
        bool changed = false;
        file.pump = [&] {
            if (!changed && !FilesUnder(out).isEmpty()) {
                changed = true;
                c.change(source, out);
            }
            return false;
        };
        const SaveOutcome outcome = driver.Run(Options(c.msg, false, out), file.Tree({"*"}));
        EXPECT_TRUE(outcome.stopped);
        EXPECT_TRUE(outcome.error.startsWith(c.error)) << outcome.error.toStdString();
        EXPECT_EQ(outcome.saved, c.firstKept ? 1u : 0u);
        EXPECT_EQ(outcome.failed, c.firstKept ? 1u : 2u);
        ASSERT_EQ(driver.reports.size(), 2u);
        EXPECT_EQ(driver.reports[0].result,
                  c.firstKept ? SaveItemReport::Result::Saved : SaveItemReport::Result::Failed);
        EXPECT_EQ(driver.reports[1].result, SaveItemReport::Result::Failed);
        // The failed item names no file: the name it was to take may be another's.
        EXPECT_EQ(driver.reports[1].output, QString());
    }
}

// The inspection tool's save run with one folder on a small file system of
// its own: a tmpfs mounted in a mount namespace made for the run, so root
// only. Its item lines, its last line and its exit code; nothing when the
// mount cannot be made here.
struct ProbeRun {
    int exitCode = -1;
    QList<QJsonObject> items;
    QJsonObject last;
};
std::optional<ProbeRun> RunProbeOnSmallFileSystem(const QString& mountPoint, const QString& tmpDir,
                                                  const QStringList& arguments)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        return std::nullopt;
    QDir().mkpath(mountPoint);
    QDir().mkpath(tmpDir);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir);
    tool.setProcessEnvironment(env);
    tool.start(unshare, QStringList{"--mount", "--propagation", "private", "/bin/sh", "-c",
                                    "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 99; shift; exec \"$@\"", "sh",
                                    mountPoint, QStringLiteral(PSTR_PROBE_TOOL)} +
                            arguments);
    if (!tool.waitForFinished(120000) || tool.exitCode() == 99)
        return std::nullopt;
    ProbeRun run;
    run.exitCode = tool.exitCode();
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            run.items << QJsonDocument::fromJson(line).object();
    }
    if (!run.items.isEmpty())
        run.last = run.items.takeLast();
    return run;
}

// The tool's exit code says whether the save is whole: items that failed
// (here each larger than the file-size limit lets a file be) make it 1 while
// the other items are saved, in every format, and the limit fails items,
// never the tool (the signal it sends is left at its default here, which
// ends a program that does not ignore it). A file where the quick scan found
// nothing is refused with the reason and what the advance scan does.
TEST_F(SaveTest, InspectionToolExitsNonZeroWhenAnItemFailedOrNothingWasFound)
{
    const QString fixture = WriteLargePartsFixture(Path("large.pst"), 300 * 1024);
    const QString tooLarge = SystemErrorText(EFBIG);
    struct Case {
        const char* as;
        int saved, failed, storeErrors;
    } cases[] = {
        {"eml", 2, 2, 0},
        {"msg", 2, 2, 0},
        {"maildir", 2, 2, 0},
        // The store holds every item: it is larger than the limit.
        {"pst", 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as);
        QProcess tool;
        tool.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 128 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        tool.start(QStringLiteral(PSTR_PROBE_TOOL), {"save", "--mode", "quick", "--as", c.as, "--out",
                                                     Path(QStringLiteral("tool-limit-%1").arg(c.as)), fixture});
        ASSERT_TRUE(tool.waitForFinished(120000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 1);
        QList<QJsonObject> lines;
        for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        ASSERT_EQ(lines.size(), 5);
        const QJsonObject last = lines.takeLast();
        EXPECT_EQ(last["saved"].toInt(), c.saved);
        EXPECT_EQ(last["failed"].toInt(), c.failed);
        EXPECT_EQ(last["store_errors"].toArray().size(), c.storeErrors);
        EXPECT_FALSE(last["stopped"].toBool());
        for (const QJsonObject& line : lines) {
            if (line["result"].toString() == "failed") {
                EXPECT_TRUE(line["reason"].toString().contains(tooLarge)) << line["reason"].toString().toStdString();
            }
        }
    }

    // A store whose header names no tree: the quick scan finds no folder.
    QByteArray empty = ReadAll(Fixture());
    empty.replace(0xD8, 0x20, QByteArray(0x20, 0));
    const QString emptyPath = Path("nothing.pst");
    {
        QFile file(emptyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(empty) == empty.size());
    }
    QProcess nothing;
    nothing.start(QStringLiteral(PSTR_PROBE_TOOL),
                  {"save", "--mode", "quick", "--as", "eml", "--out", Path("tool-nothing"), emptyPath});
    ASSERT_TRUE(nothing.waitForFinished(120000));
    EXPECT_EQ(nothing.exitCode(), 1);
    const QJsonObject last = QJsonDocument::fromJson(nothing.readAllStandardOutput().trimmed()).object();
    EXPECT_EQ(last["error"].toString(), CSaveDriver::NothingRecoveredText(SCAN_MODE_QUICK));
}

// A working folder, a destination or a mail store on a full file system
// stops the save at the first item that does not fit, with one message that
// names the folder and the reason; the item is failed, those before it saved,
// and the tool exits non-zero.
TEST_F(SaveTest, AFullFileSystemStopsTheSaveAtOnceNamingTheFolder)
{
    const QString fixture = WriteLargePartsFixture(Path("large.pst"), 300 * 1024);
    const QString noSpace = SystemErrorText(ENOSPC);
    const QString mount = Path("small");
    struct Case {
        const char* name;
        QString tmpDir, as, out, folder;  // folder: what the message names
    } cases[] = {
        {"working folder", mount, "eml", Path("out-eml"), mount + "/"},
        {"destination", Path("tmp"), "eml", mount + "/out", mount + "/out/Top of Personal Folders/Inbox/"},
        {"mail store", Path("tmp"), "maildir", mount + "/Maildir", mount + "/Maildir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ProbeRun> run = RunProbeOnSmallFileSystem(
            mount, c.tmpDir, {"save", "--mode", "quick", "--as", c.as, "--out", c.out, fixture});
        if (!run)
            GTEST_SKIP() << "no small file system can be mounted here (root and unshare are needed)";
        EXPECT_EQ(run->exitCode, 1);
        EXPECT_TRUE(run->last["stopped"].toBool());
        const QString error = run->last["error"].toString();
        EXPECT_TRUE(error.startsWith("Nothing more can be written to " + c.folder)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(": " + noSpace)) << error.toStdString();
        EXPECT_EQ(run->last["saved"].toInt(), 1);
        EXPECT_EQ(run->last["failed"].toInt(), 1);
        ASSERT_EQ(run->items.size(), 2);
        EXPECT_EQ(run->items[0]["subject"].toString(), "Small one");
        EXPECT_EQ(run->items[0]["result"].toString(), "saved");
        EXPECT_EQ(run->items[1]["subject"].toString(), "Large attachment");
        EXPECT_EQ(run->items[1]["result"].toString(), "failed");
        EXPECT_TRUE(run->items[1]["reason"].toString().endsWith(noSpace))
            << run->items[1]["reason"].toString().toStdString();
    }
}

// A store of count items of one class in one folder, each with its own
// subject, time and body (and an attachment of that many bytes).
QString WriteOneClassFixture(const QString& path, const QString& folderClass, const QString& messageClass, int count,
                             int attachmentBytes = 0)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t folder = b.AddFolder(nids.top, {.name = "Items", .containerClass = folderClass});
    for (int i = 0; i < count; ++i) {
        b.AddMessage(folder,
                     {.messageClass = messageClass,
                      .subject = messageClass + QStringLiteral(" %1").arg(i),
                      .senderName = "Ann",
                      .senderEmail = "ann@x.com",
                      .deliveryTime = kSomeTime + uint64_t(i) * 10000000,
                      .body = QStringLiteral("body %1").arg(i),
                      .attachments = attachmentBytes > 0
                                         ? std::vector<AttachmentSpec>{{"a.bin", QByteArray(attachmentBytes, 'a')}}
                                         : std::vector<AttachmentSpec>{}});
    }
    EXPECT_TRUE(b.Build());
    EXPECT_TRUE(b.WriteFile(path));
    return path;
}

QProcess* StartProbe(const QStringList& arguments)
{
    auto* tool = new QProcess;
    tool->start(QStringLiteral(PSTR_PROBE_TOOL), arguments);
    return tool;
}

void FinishProbe(QProcess* tool)
{
    EXPECT_TRUE(tool->waitForFinished(240000));
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAllStandardError().toStdString();
    const QList<QByteArray> lines = tool->readAllStandardOutput().trimmed().split('\n');
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_EQ(last["failed"].toInt(), 0) << lines.last().toStdString();
    EXPECT_GT(last["saved"].toInt(), 0) << lines.last().toStdString();
    delete tool;
}

// What the engine reads back from each item of a saved store, in order,
// without the names that the reading itself gives.
QList<QJsonObject> StoreItems(const QString& store, const QString& scratch)
{
    QProcess tool;
    tool.start(QStringLiteral(PSTR_PROBE_TOOL), {"open", "--mode", "quick", "--out", scratch, store});
    EXPECT_TRUE(tool.waitForFinished(120000));
    QList<QJsonObject> items;
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        QJsonObject item = QJsonDocument::fromJson(line).object();
        if (item.isEmpty())
            continue;
        item.remove("document");
        items << item;
    }
    return items;
}

// Two saves at once, one into a store and one as MSG files, from sources of
// different item classes: each item keeps its own description, so each
// output is the one the same save makes alone.
TEST_F(SaveTest, TwoSavesAtOnceEachWriteWhatTheyWriteAlone)
{
    const bool haveOle = HavePythonModule("olefile");
    const QString mails = WriteOneClassFixture(Path("mails.pst"), "IPF.Note", "IPM.Note", 120);
    const QString contacts = WriteOneClassFixture(Path("contacts.pst"), "IPF.Contact", "IPM.Contact", 120);
    auto pstSave = [&](const QString& out) {
        return StartProbe({"save", "--mode", "quick", "--as", "pst", "--out", out, mails});
    };
    auto msgSave = [&](const QString& out) {
        return StartProbe({"save", "--mode", "quick", "--as", "msg", "--out", out, contacts});
    };
    FinishProbe(pstSave(Path("alone-pst")));
    FinishProbe(msgSave(Path("alone-msg")));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString pstOut = Path(QStringLiteral("together-pst-%1").arg(round));
        const QString msgOut = Path(QStringLiteral("together-msg-%1").arg(round));
        QProcess* first = pstSave(pstOut);
        QProcess* second = msgSave(msgOut);
        FinishProbe(first);
        FinishProbe(second);

        const QList<QJsonObject> alone = StoreItems(Path("alone-pst/MAILS.PST"), Path("read-alone"));
        ASSERT_EQ(alone.size(), 120);
        EXPECT_EQ(StoreItems(pstOut + "/MAILS.PST", Path(QStringLiteral("read-%1").arg(round))), alone);

        const QStringList aloneFiles = FilesUnder(Path("alone-msg"));
        QStringList togetherFiles = FilesUnder(msgOut);
        ASSERT_EQ(aloneFiles.size(), 120);
        ASSERT_EQ(togetherFiles.size(), aloneFiles.size());
        if (haveOle) {
            const QJsonObject a = ReadOutput(QStringList{"streams"} + aloneFiles);
            const QJsonObject t = ReadOutput(QStringList{"streams"} + togetherFiles);
            for (const QString& file : aloneFiles) {
                const QString twin = QString(file).replace(Path("alone-msg"), msgOut);
                EXPECT_EQ(t[twin], a[file]) << twin.toStdString();
            }
        }
    }
    if (!haveOle)
        GTEST_SKIP() << "olefile is not installed: the MSG files were counted, not compared";
}

// The saved lines and the last line of a run of the inspection tool.
ProbeRun ReadProbe(QProcess* tool)
{
    ProbeRun run;
    EXPECT_TRUE(tool->waitForFinished(240000));
    run.exitCode = tool->exitCode();
    QList<QJsonObject> lines;
    for (const QByteArray& line : tool->readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty())
            lines << object;
    }
    delete tool;
    if (!lines.isEmpty())
        run.last = lines.takeLast();
    run.items = lines;
    return run;
}

// The inspection tool stopped with SIGTERM or SIGINT in the middle of a save
// ends it as a cancelled save (its last line says so, with true counts),
// removes its working folder, and then ends by that signal.
TEST_F(SaveTest, InspectionToolStoppedBySignalRemovesItsWorkingFolder)
{
    const QString source = WriteOneClassFixture(Path("mails.pst"), "IPF.Note", "IPM.Note", 400, 64 * 1024);
    struct Case {
        const char* as;
        int signal;
    } cases[] = {{"eml", SIGTERM}, {"pst", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as);
        const QString tmp = Path(QStringLiteral("tmp-%1").arg(c.as));
        ASSERT_TRUE(QDir().mkpath(tmp));
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp);
        tool.setProcessEnvironment(environment);
        const QString out = Path(QStringLiteral("out-%1").arg(c.as));
        tool.start(QStringLiteral(PSTR_PROBE_TOOL), {"save", "--mode", "quick", "--as", c.as, "--out", out, source});
        ASSERT_TRUE(tool.waitForStarted());
        // Once the first file is in the destination, the save is under way.
        for (int waited = 0; FilesUnder(out).isEmpty() && waited < 60000; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(FilesUnder(out).isEmpty());
        ASSERT_EQ(::kill(pid_t(tool.processId()), c.signal), 0);
        ASSERT_TRUE(tool.waitForFinished(120000));
        const QByteArray output = tool.readAllStandardOutput();
        EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit);
        // Only the private root of every run is left, and it holds nothing.
        QStringList left;
        QDirIterator it(tmp, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        EXPECT_EQ(left, QStringList{tmp + QStringLiteral("/pstrepair-%1").arg(::getuid())});
        QList<QByteArray> lines = output.trimmed().split('\n');
        const QJsonObject last = QJsonDocument::fromJson(lines.takeLast()).object();
        EXPECT_TRUE(last["cancelled"].toBool()) << output.toStdString();
        EXPECT_EQ(last["failed"].toInt(), 0);
        EXPECT_LT(last["saved"].toInt(), 400);
        int saved = 0;
        for (const QByteArray& line : lines)
            saved += QJsonDocument::fromJson(line).object()["result"].toString() == "saved";
        EXPECT_EQ(saved, last["saved"].toInt());
    }
}

// MSG saves into one folder at once: each takes the first free name as it
// creates its file, so none loses an item to another's names.
TEST_F(SaveTest, MsgSavesIntoOneFolderAtOnceLoseNoItem)
{
    // A copy for each save (a source file is opened by one program at a
    // time); attachments make each file take a while to write.
    constexpr int kSaves = 3;
    const QString source = WriteOneClassFixture(Path("mails.pst"), "IPF.Note", "IPM.Note", 120, 64 * 1024);
    const QString out = Path("msg");
    QStringList copies;
    for (int i = 0; i < kSaves; ++i) {
        copies << Path(QStringLiteral("mails-%1.pst").arg(i));
        ASSERT_TRUE(QFile::copy(source, copies.back()));
    }
    std::vector<QProcess*> tools;
    for (const QString& copy : copies)
        tools.push_back(StartProbe({"save", "--mode", "quick", "--as", "msg", "--flat", "--out", out, copy}));
    QStringList outputs;
    for (QProcess* tool : tools) {
        const ProbeRun run = ReadProbe(tool);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.last["failed"].toInt(), 0);
        EXPECT_EQ(run.last["saved"].toInt(), 120);
        for (const QJsonObject& item : run.items) {
            EXPECT_EQ(item["result"].toString(), "saved") << item["reason"].toString().toStdString();
            outputs << item["output"].toString();
        }
    }
    // Every line names its own file, and each is there; nothing else is.
    outputs.sort();
    QStringList files = FilesUnder(out);
    EXPECT_EQ(outputs, files);
    outputs.removeDuplicates();
    EXPECT_EQ(outputs.size(), 120 * kSaves);
}

// A temporary file that a killed writer left ("1.msg.tmp") blocks no later
// save: the writer's own temporary files have no such name.
TEST_F(SaveTest, AStaleTemporaryFileBlocksNoSave)
{
    const QString source = WriteOneClassFixture(Path("mails.pst"), "IPF.Note", "IPM.Note", 3);
    const QString out = Path("msg");
    ASSERT_TRUE(QDir().mkpath(out + "/Items"));
    for (const char* stale : {"/Items/1.msg.tmp", "/Items/2.msg.tmp"})
        ASSERT_TRUE(PutFile(out + stale, "left by a writer that was killed"));
    const ProbeRun run =
        ReadProbe(StartProbe({"save", "--mode", "quick", "--as", "msg", "--flat", "--out", out, source}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.last["failed"].toInt(), 0);
    EXPECT_EQ(run.last["saved"].toInt(), 3);
    EXPECT_EQ(FilesUnder(out), QStringList({out + "/Items/1.msg", out + "/Items/1.msg.tmp", out + "/Items/2.msg",
                                            out + "/Items/2.msg.tmp", out + "/Items/3.msg"}));
    EXPECT_EQ(ReadAll(out + "/Items/1.msg.tmp"), "left by a writer that was killed");
}

// With the destination on a small file system (a tmpfs mounted for the run,
// in a mount namespace of its own, so as root only): a store that does not
// fit is not finished, its items are failed with the system's reason, the
// unfinished file is removed, and the tool exits non-zero; MSG files that do
// not fit fail alone, and every file counted saved is whole.
TEST_F(SaveTest, ADestinationThatFillsUpSavesNothingThatIsNotWhole)
{
    if (::geteuid() != 0 || !QFileInfo::exists("/usr/bin/unshare"))
        GTEST_SKIP() << "mounting a small file system needs root and unshare";
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t folder = b.AddFolder(nids.top, {.name = "Items"});
    for (int i = 0; i < 60; ++i)
        b.AddMessage(folder, {.subject = QStringLiteral("Big %1").arg(i),
                              .deliveryTime = kSomeTime,
                              .body = QString(8000, QChar(u'a' + i % 26))});
    ASSERT_TRUE(b.Build());
    ASSERT_TRUE(b.WriteFile(Path("big.pst")));
    const QString noSpace = QString::fromLocal8Bit(strerror(ENOSPC));
    for (const char* kind : {"pst", "msg"}) {
        SCOPED_TRACE(kind);
        const QString mount = Path(QStringLiteral("small-%1").arg(kind));
        const QString kept = Path(QStringLiteral("kept-%1").arg(kind));
        ASSERT_TRUE(QDir().mkpath(mount));
        ASSERT_TRUE(QDir().mkpath(kept));
        // What the save left on the small file system is copied out before
        // the namespace, and the mount with it, goes.
        auto* tool = new QProcess;
        tool->setProgram("/usr/bin/unshare");
        tool->setArguments({"-m", "/bin/sh", "-c",
                            "mount -t tmpfs -o size=160k tmpfs \"$0\" || exit 99; \"$@\"; rc=$?; "
                            "cp -a \"$0\"/. \"$KEPT\"/; exit $rc",
                            mount, PSTR_PROBE_TOOL, "save", "--mode", "quick", "--as", kind, "--flat", "--out", mount,
                            Path("big.pst")});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KEPT", kept);
        tool->setProcessEnvironment(environment);
        tool->start();
        const ProbeRun run = ReadProbe(tool);
        ASSERT_NE(run.exitCode, 99) << "the tmpfs could not be mounted";
        int saved = 0;
        for (const QJsonObject& item : run.items) {
            const QString result = item["result"].toString();
            if (result == "saved") {
                ++saved;
                continue;
            }
            EXPECT_EQ(result, "failed");
            EXPECT_TRUE(item["reason"].toString().contains(noSpace)) << item["reason"].toString().toStdString();
        }
        EXPECT_EQ(saved, run.last["saved"].toInt());
        EXPECT_GT(run.last["failed"].toInt(), 0);
        if (QString(kind) == "pst") {
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ(saved, 0);
            // One message naming the file really written and the reason.
            EXPECT_TRUE(run.last["stopped"].toBool());
            EXPECT_EQ(run.last["error"].toString(), "Nothing more can be written to " + mount + "/BIG.PST: " + noSpace);
            const QJsonArray errors = run.last["store_errors"].toArray();
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].toString().contains(noSpace)) << errors[0].toString().toStdString();
            EXPECT_TRUE(errors[0].toString().contains("the unfinished file was removed"));
            EXPECT_EQ(FilesUnder(kept), QStringList());
        } else {
            // Every MSG file there is one counted saved, and whole.
            const QStringList files = FilesUnder(kept);
            EXPECT_EQ(files.size(), saved);
            EXPECT_GT(saved, 0);
            if (HavePythonModule("olefile")) {
                const QJsonObject read = ReadOutput(QStringList{"streams"} + files);
                EXPECT_EQ(read.size(), files.size());
            }
        }
    }
}

// A store the writer could not finish (here a file-size limit makes its
// writes fail, as a full disk would) holds none of its items: each is
// failed with the store's reason and errno, its line names the file that
// was to hold it, and the unfinished file is removed.
TEST_F(SaveTest, ItemsOfAStoreThatCouldNotBeFinishedAreFailed)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("pst");
    QDir().mkpath(out);
    RecordingDriver driver(file.engine);
    driver.SetWriterExecutable(PSTR_REAL_COMPANION);
    // The writer inherits the limit; it takes EFBIG as a failed write.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveOutcome outcome = driver.Run(Options(true, true, out), file.Tree({"*"}));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
    EXPECT_EQ(outcome.saved, 0u);
    EXPECT_EQ(outcome.failed, 6u);
    EXPECT_TRUE(outcome.stores.isEmpty());
    ASSERT_EQ(outcome.storeErrors.size(), 1);
    const QString tooLarge = QString::fromLocal8Bit(strerror(EFBIG));
    EXPECT_TRUE(outcome.storeErrors[0].startsWith(out + "/FIXTURE.PST: ")) << outcome.storeErrors[0].toStdString();
    EXPECT_TRUE(outcome.storeErrors[0].contains(tooLarge)) << outcome.storeErrors[0].toStdString();
    EXPECT_TRUE(outcome.storeErrors[0].contains("the unfinished file was removed"));
    int failed = 0;
    for (const SaveItemReport& r : driver.reports) {
        if (r.result == SaveItemReport::Result::Skipped)
            continue;
        ++failed;
        EXPECT_EQ(r.result, SaveItemReport::Result::Failed);
        EXPECT_EQ(r.output, out + "/FIXTURE.PST");
        EXPECT_TRUE(r.reason.contains(tooLarge)) << r.reason.toStdString();
        EXPECT_EQ(r.systemError, EFBIG);
    }
    EXPECT_EQ(failed, 6);
    EXPECT_EQ(FilesUnder(out), QStringList());
}

// The process ids of this program's children.
std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, the ')' ends it.
        const QByteArray stat = ReadAll("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid())
            children.push_back(pid);
    }
    return children;
}

// A store writer stopped in the middle of a store, once two items have gone
// to it. Killed, it leaves no store: the items sent to it are failed, their
// lines name the file it was writing (not the file of that name that was
// there before), that unfinished file is removed unless another file has
// taken its name since, and the end says which. Told to stop (SIGTERM), it
// finishes the store first, answering while an item is being sent: that
// store counts, whole, with the items it holds.
TEST_F(SaveTest, AStoppedStoreWriterKeepsWhatItFinishedAndRemovesOnlyItsOwnUnfinishedFile)
{
    struct Case {
        const char* name;
        int signal;
        bool nameTaken;  // another file is put at the store's name after the kill
    } cases[] = {
        {"killed", SIGKILL, false},
        {"killed, its name taken since", SIGKILL, true},
        {"terminated", SIGTERM, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        ScannedFile file(Fixture(), Path(QStringLiteral("work-%1/").arg(run)));
        ASSERT_TRUE(file.ok);
        const QString out = Path(QStringLiteral("pst-%1").arg(run));
        const QString store = out + "/FIXTURE(1).PST";
        QDir().mkpath(out);
        ASSERT_TRUE(PutFile(out + "/FIXTURE.PST", "an earlier store"));
        RecordingDriver driver(file.engine);
        driver.SetWriterExecutable(PSTR_REAL_COMPANION);
        // Once two items have gone to the store, the writer is stopped as
        // the third is about to go.
        struct Stopper : IProgressSink {
            const Case& c;
            QString store, taken;
            int items = 0;
            Stopper(const Case& c, QString store, QString taken)
                : c(c), store(std::move(store)), taken(std::move(taken))
            {}
            void SetStatusText(const QString&) override {}
            void SetSavingText(const QString&) override {}
            void SetProgressPos(int) override {}
            void SetItemText(const QString&) override
            {
                if (++items != 3)
                    return;
                for (const pid_t child : Children())
                    ::kill(child, c.signal);
                // A killed writer writes nothing more, and only ever wrote
                // through its descriptor.
                if (c.nameTaken) {
                    ASSERT_TRUE(PutFile(taken, "put there since"));
                    ASSERT_EQ(::rename(QFile::encodeName(taken).constData(), QFile::encodeName(store).constData()), 0);
                }
            }
        } stopper(c, store, out + ".taken");
        driver.SetProgress(&stopper);
        const SaveOutcome outcome = driver.Run(Options(true, true, out), file.Tree({"*"}));

        ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(ReadAll(out + "/FIXTURE.PST"), "an earlier store");
        if (c.signal == SIGTERM) {
            EXPECT_EQ(outcome.saved, 2u);
            EXPECT_GE(outcome.failed, 1u);
            EXPECT_EQ(outcome.stores, QStringList{store});
            EXPECT_EQ(outcome.storeErrors, QStringList());
            QStringList saved;
            for (const SaveItemReport& r : driver.reports) {
                if (r.result != SaveItemReport::Result::Saved)
                    continue;
                saved << r.subject;
                EXPECT_EQ(r.output, store);
            }
            EXPECT_EQ(saved.size(), 2);
            QStringList subjects;
            for (const QJsonObject& item : StoreItems(store, Path(QStringLiteral("read-%1").arg(run))))
                subjects << item["subject"].toString();
            EXPECT_EQ(subjects, saved);
            continue;
        }
        EXPECT_EQ(outcome.saved, 0u);
        EXPECT_GT(outcome.failed, 1u);
        EXPECT_TRUE(outcome.stores.isEmpty());
        ASSERT_EQ(outcome.storeErrors.size(), 1);
        EXPECT_TRUE(outcome.storeErrors[0].startsWith(store + ": ")) << outcome.storeErrors[0].toStdString();
        EXPECT_EQ(outcome.storeErrors[0].contains("the unfinished file was removed"), !c.nameTaken);
        int sent = 0;
        for (const SaveItemReport& r : driver.reports) {
            EXPECT_NE(r.result, SaveItemReport::Result::Saved);
            if (r.result == SaveItemReport::Result::Failed && r.store > 0) {
                ++sent;
                EXPECT_EQ(r.output, store);
            }
        }
        EXPECT_GT(sent, 1);
        if (c.nameTaken) {
            EXPECT_EQ(FilesUnder(out), QStringList({out + "/FIXTURE(1).PST", out + "/FIXTURE.PST"}));
            EXPECT_EQ(ReadAll(store), "put there since");
        } else {
            EXPECT_EQ(FilesUnder(out), QStringList({out + "/FIXTURE.PST"}));
        }
    }
}

// The destination removed while a PST save runs: the store writer finishes a
// store that no longer has a name anywhere, which is no saved store. Its
// items are failed and the save stops saying that the destination is gone.
TEST_F(SaveTest, AStoreWhoseFolderIsGoneIsNotSaved)
{
    ScannedFile file(Fixture(), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("pst");
    QDir().mkpath(out);
    RecordingDriver driver(file.engine);
    driver.SetWriterExecutable(PSTR_REAL_COMPANION);
    struct Remover : IProgressSink {
        QString out;
        int items = 0;
        void SetStatusText(const QString&) override {}
        void SetSavingText(const QString&) override {}
        void SetProgressPos(int) override {}
        void SetItemText(const QString&) override
        {
            if (++items == 3) {
                ASSERT_TRUE(QDir(out).removeRecursively());
            }
        }
    } remover;
    remover.out = out;
    driver.SetProgress(&remover);
    const SaveOutcome outcome = driver.Run(Options(true, true, out), file.Tree({"*"}));

    ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.error, "The destination folder is gone: " + out + "/");
    EXPECT_EQ(outcome.saved, 0u);
    EXPECT_EQ(outcome.failed, 6u);
    EXPECT_TRUE(outcome.stores.isEmpty());
    ASSERT_EQ(outcome.storeErrors.size(), 1);
    EXPECT_EQ(outcome.storeErrors[0],
              out + "/FIXTURE.PST: the store file is no longer in its folder: " + SystemErrorText(ENOENT));
    for (const SaveItemReport& r : driver.reports)
        EXPECT_NE(r.result, SaveItemReport::Result::Saved) << r.subject.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

// Saves every folder of the file as MSG files with the real store writer;
// the driver keeps each item's report.
SaveOutcome SaveEveryFolderAsMsg(ScannedFile& file, RecordingDriver& driver, const QString& out)
{
    QDir().mkpath(out);
    driver.SetWriterExecutable(PSTR_REAL_COMPANION);
    const SaveOutcome outcome = driver.Run(Options(true, false, out), file.Tree({"*"}));
    EXPECT_TRUE(outcome.started) << outcome.error.toStdString();
    EXPECT_EQ(outcome.failed, 0u);
    return outcome;
}

// Saves every folder of the file as MSG files and compares what msgconvert
// and olefile read from each file with the item's own document. Returns the
// kind texts of the items saved.
QStringList SaveMsgAndCompare(ScannedFile& file, const QString& out, const QString& scratch)
{
    QDir().mkpath(scratch);
    RecordingDriver driver(file.engine);
    const SaveOutcome outcome = SaveEveryFolderAsMsg(file, driver, out);
    QStringList msgs, docs, kinds;
    for (const SaveItemReport& r : driver.reports) {
        if (r.result == SaveItemReport::Result::Skipped)
            continue;
        EXPECT_EQ(r.result, SaveItemReport::Result::Saved) << r.reason.toStdString();
        const QString doc = file.engine.OpenItem(0, &r.locator);
        const QString copy = scratch + QStringLiteral("/doc-%1.eml").arg(msgs.size());
        EXPECT_TRUE(QFile::copy(doc, copy));
        msgs << r.output;
        docs << copy;
        kinds << r.kindText;
    }
    EXPECT_EQ(uint32_t(msgs.size()), outcome.saved);
    const QJsonObject fromMsg = ReadOutput(QStringList{"msg"} + msgs);
    const QJsonObject fromDoc = ReadOutput(QStringList{"eml"} + docs);
    const std::optional<QJsonObject> fromMsgReader = ReadWithMsgReader(msgs);
    std::printf("@kenjiuno/msgreader %s\n", fromMsgReader ? "read the MSG files too" : "is not installed: not run");
    for (int i = 0; i < msgs.size(); ++i) {
        const QJsonObject d = fromDoc[docs[i]].toObject();
        SCOPED_TRACE(msgs[i].toStdString() + " " + kinds[i].toStdString());
        const QJsonObject m = fromMsg[msgs[i]].toObject();
        EXPECT_TRUE(m["ole"].toBool());
        EXPECT_EQ(m["msgconvert"].toInt(), 0);
        std::vector<std::pair<const char*, QJsonObject>> readers{{"msgconvert", m}};
        if (fromMsgReader)
            readers.emplace_back("msgreader", (*fromMsgReader)[msgs[i]].toObject());
        for (const auto& [reader, read] : readers) {
            SCOPED_TRACE(reader);
            for (const char* field : {"subject", "attachments", "embedded"})
                EXPECT_EQ(read[field], d[field]) << field;
            // Recipients and senders without an SMTP address have none to
            // compare: the document names them with a stand-in in the domain
            // "invalid", which the store writer reads as no address, and
            // msgconvert gives them a placeholder. Those with addresses must
            // match, each under its own type.
            for (const char* field : {"from", "to", "cc"}) {
                QJsonArray addresses;
                for (const QJsonValue& a : d[field].toArray()) {
                    if (!a.toString().endsWith(QLatin1String("@invalid")))
                        addresses.append(a);
                }
                if (!addresses.isEmpty()) {
                    EXPECT_EQ(read[field], addresses) << field;
                }
            }
            if (!d["plain"].isNull()) {
                EXPECT_EQ(read["plain"], d["plain"]);
            }
        }
    }
    return kinds;
}

TEST_F(SaveTest, FolderNamesOnDiskKeepWhatFollowsANulAndLoseUnsafeCharacters)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const QString names[] = {QString("nul") + QChar(0) + "name.txt", QString(".rtl") + QChar(0x202E) + "gpj.exe"};
    for (const QString& name : names)
        b.AddMessage(b.AddFolder(nids.top, {.name = name}), {.subject = name, .body = "body"});
    ASSERT_TRUE(b.Build());
    ASSERT_TRUE(b.WriteFile(Path("names.pst")));
    ScannedFile file(Path("names.pst"), Path("work/"));
    ASSERT_TRUE(file.ok);
    const QString out = Path("eml");
    QDir().mkpath(out);
    RecordingDriver driver(file.engine);
    const SaveOutcome outcome = driver.Run(Options(false, false, out, false), file.Tree({"*"}));
    ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
    EXPECT_EQ(outcome.saved, 2u);
    const QStringList folders = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const char* expected : {"nul_name.txt", "_rtl_gpj.exe"})
        EXPECT_TRUE(folders.contains(expected)) << expected << " in " << folders.join(", ").toStdString();
    for (const QString& folder : folders)
        EXPECT_FALSE(folder.startsWith('.')) << folder.toStdString();
}

TEST_F(SaveTest, MsgOutputOfFoldersWithLongNamesShortensThemAndSaves)
{
    // Two sibling folders of 300 characters that differ only at their ends.
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const QString stem = QString(284, 'a');
    for (const char* end : {"-one-folder-name", "-two-folder-name"}) {
        const uint64_t folder = b.AddFolder(nids.top, {.name = stem + end});
        b.AddMessage(folder, {.subject = QString("In ") + end, .body = "body"});
    }
    ASSERT_TRUE(b.Build());
    ASSERT_TRUE(b.WriteFile(Path("long.pst")));
    ScannedFile file(Path("long.pst"), Path("work/"));
    ASSERT_TRUE(file.ok);
    // A destination deep enough that even the flat layout does not fit.
    const QString out = Path("msg-" + QString(40, 'd'));
    QDir().mkpath(out);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        RecordingDriver driver(file.engine);
        driver.SetWriterExecutable(PSTR_REAL_COMPANION);
        const SaveOutcome outcome = driver.Run(Options(true, false, out, keep), file.Tree({"*"}));
        ASSERT_TRUE(outcome.started) << outcome.error.toStdString();
        EXPECT_EQ(outcome.saved, 2u);
        EXPECT_EQ(outcome.failed, 0u);
        QStringList folders;
        for (const SaveItemReport& r : driver.reports) {
            EXPECT_EQ(r.result, SaveItemReport::Result::Saved) << r.reason.toStdString();
            EXPECT_TRUE(QFileInfo(r.output).isFile()) << r.output.toStdString();
            EXPECT_LT(r.output.size(), kItemPathUnits);
            folders << QFileInfo(r.output).path();
        }
        ASSERT_EQ(folders.size(), 2);
        EXPECT_NE(folders[0], folders[1]);
        EXPECT_TRUE(QFileInfo(folders[0]).fileName().startsWith(stem.left(20)));
    }
}

TEST_F(SaveTest, MsgOutputReadsBackLikeTheItemsDocuments)
{
    if (!HavePythonModule("olefile") || !QFileInfo::exists("/usr/bin/msgconvert"))
        GTEST_SKIP() << "olefile or msgconvert is not installed";
    {
        ScannedFile file(Fixture(), Path("work/"));
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(SaveMsgAndCompare(file, Path("fixture-msg"), Path("docs1")).size(), 6);
        // Recipients, sender and attachment bytes of the fixture's mail, as written.
        const QJsonObject hello =
            ReadOutput({"msg", Path("fixture-msg/Top of Personal Folders/Inbox/4.msg")}).begin()->toObject();
        EXPECT_EQ(hello["to"].toArray(), QJsonArray{"bob@x.com"});
        EXPECT_EQ(hello["cc"].toArray(), QJsonArray{"carl@x.com"});
        EXPECT_EQ(hello["from"].toArray(), QJsonArray{"ann@x.com"});
        EXPECT_EQ(hello["attachments"].toArray().size(), 1);
    }
    const QString sample = Sample("hughbe-Outlook.pst");
    if (sample.isEmpty())
        GTEST_SKIP() << "the one-of-each-kind sample is not there";
    ScannedFile file(sample, Path("work2/"));
    ASSERT_TRUE(file.ok);
    const QStringList kinds = SaveMsgAndCompare(file, Path("sample-msg"), Path("docs2"));
    for (const char* kind : {"EMAIL", "CONTACT", "TASK", "JOURNAL", "CALENDER"})
        EXPECT_TRUE(kinds.contains(kind)) << kind;
}

// Saved as MSG, each item keeps its source's submit, delivery, creation and
// modification times, and a recurring appointment its recurrence with its
// exceptions, hidden as in the source: olefile reads the MSG files,
// pffexport the source (msg_times.py).
TEST_F(SaveTest, MsgFilesKeepTheItemsTimesAndRecurrence)
{
    if (!HavePythonModule("olefile") || QStandardPaths::findExecutable(QStringLiteral("pffexport")).isEmpty())
        GTEST_SKIP() << "olefile or pffexport is not installed";
    struct Case {
        const char* sample;
        int compared;   // saved items that pffexport exports from the source too
        int recurring;  // recurring series among them
    } cases[] = {{"vitam-ContactCalendar-test.pst", 20, 10}, {"javalibpst-dist-list.pst", 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const QString sample = Sample(c.sample);
        if (sample.isEmpty())
            GTEST_SKIP() << "the sample is not there";
        ScannedFile file(sample, Path(QStringLiteral("work-%1/").arg(c.sample)));
        ASSERT_TRUE(file.ok);
        RecordingDriver driver(file.engine);
        SaveEveryFolderAsMsg(file, driver, Path(QStringLiteral("msg-%1").arg(c.sample)));
        QStringList msgs;
        for (const SaveItemReport& r : driver.reports)
            if (r.result == SaveItemReport::Result::Saved)
                msgs << r.output;
        QProcess process;
        process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(PSTR_MSG_TIMES_SCRIPT), sample,
                                                                      Path(QStringLiteral("pff-%1").arg(c.sample))} +
                                                              msgs);
        ASSERT_TRUE(process.waitForFinished(300000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(result["compared"].toInt(), c.compared);
        EXPECT_EQ(result["recurring"].toInt(), c.recurring);
        EXPECT_EQ(result["problems"].toArray(), QJsonArray()) << QJsonDocument(result).toJson().toStdString();
    }
}

}  // namespace
