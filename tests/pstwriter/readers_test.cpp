// Stores written by the library, read back by programs that share nothing
// with it: pffinfo and pffexport (libpff), readpst (libpst), and this
// project's own engine in both scan modes. Each must find the same folders
// and items: subjects, senders, recipients, bodies and attachment bytes,
// including a 20 MB attachment and an attached message. The external
// programs are skipped where they are not installed.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "engine/pst_engine.h"
#include "tests/pstwriter/writer_util.h"
#include "tests/support/recording_sinks.h"

using namespace pstwtest;

namespace {

// What one written item should look like to every reader, with one entry per message added to the
// store in SetUpTestSuite and in the same order.
struct Expected {
    QString folder;  // below the IPM subtree, '/'-separated
    QString subject, senderName, senderEmail, body;
    QStringList to, cc;                      // display names
    std::map<QString, QString> attachments;  // name -> sha256
    // How many attached messages the item holds; readpst's summary must give this exact number,
    // while the pffexport test only looks for the inner headers when it is nonzero.
    int embedded = 0;
};

// The digest is lowercase hex text, so it can be compared as a string with the digests of exported
// attachment files and with those in the readpst summary.
QString Sha256(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Pseudo-random bytes from a fixed-seed linear congruential step, so every run writes the same
// attachment and yields the same expected digest.
QByteArray Noise(qint64 size)
{
    QByteArray b(size, '\0');
    uint32_t x = 12345;
    for (qint64 i = 0; i < size; ++i) {
        // Unsigned 32-bit arithmetic wraps modulo 2^32, which is the generator's modulus.
        x = x * 1103515245u + 12345u;
        // Only the top byte of the state is kept, because the low bits of such a generator repeat
        // with short periods.
        b[i] = static_cast<char>(x >> 24);
    }
    return b;
}

// Writes one store for the whole suite; each test only reads the shared file, and the exports they
// make go under the same temporary directory.
class Readers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Heap-allocated statics live from the first test to TearDownTestSuite, so the store and
        // every export under the directory outlast each single test.
        dir = new QTemporaryDir;
        // Just over 20 MiB, large enough that the strict checker must report an XXBLOCK for the
        // value.
        const QByteArray big = Noise(20 * 1024 * 1024 + 12345);
        // 16 bytes repeated 100 times, a 1600-byte attachment.
        const QByteArray small = QByteArray("0123456789abcdef").repeated(100);

        // A failed ASSERT inside the lambda returns only from the lambda, so later messages are
        // not written and expected ends up shorter than four entries; the count checks in the
        // tests then fail.
        written = new Written(WriteStore(*dir, QStringLiteral("store.pst"), [&](pstw::StoreWriter& w) {
            const uint32_t inbox = w.CreateFolder(w.IpmSubtree(), QStringLiteral("Inbox"), QStringLiteral("IPF.Note"));
            const uint32_t sub = w.CreateFolder(inbox, QStringLiteral("Sub"), QStringLiteral("IPF.Note"));
            // Big sits directly below the IPM subtree, beside Inbox, so its expected folder is
            // "Big" and not a path under Inbox.
            const uint32_t bigFolder =
                w.CreateFolder(w.IpmSubtree(), QStringLiteral("Big"), QStringLiteral("IPF.Note"));

            MailSpec s;
            s.subject = QStringLiteral("Hello there");
            s.body = QStringLiteral("The body text");
            s.to = {{QStringLiteral("Bob Receiver"), QStringLiteral("bob@example.org")},
                    {QStringLiteral("Dave Other"), QStringLiteral("dave@example.org")}};
            s.cc = {{QStringLiteral("Carol"), QStringLiteral("carol@example.org")}};
            mapi::Message m = MakeMail(s);
            m.attachments.push_back(MakeFileAttachment(QStringLiteral("data.bin"), small));
            MailSpec is;
            is.subject = QStringLiteral("Inner message");
            is.body = QStringLiteral("inner body");
            mapi::Attachment e;
            e.props.SetText(PR_DISPLAY_NAME, QStringLiteral("Inner message"));
            e.embedded = std::make_shared<mapi::Message>(MakeMail(is));
            m.attachments.push_back(e);
            ASSERT_NE(w.AddMessage(inbox, m), 0u) << qPrintable(w.ErrorString());
            // The sender fields come from the MailSpec defaults, as MakeMail saw them; the
            // embedded count of 1 is the "Inner message" attachment.
            expected.push_back({"Inbox",
                                s.subject,
                                s.senderName,
                                s.senderEmail,
                                s.body,
                                {"Bob Receiver", "Dave Other"},
                                {"Carol"},
                                {{"data.bin", Sha256(small)}},
                                1});

            MailSpec u;
            u.subject = QStringLiteral("Unread one");
            u.body = QStringLiteral("Not read yet");
            u.read = false;
            u.senderName = QStringLiteral("Eve Writer");
            u.senderEmail = QStringLiteral("eve@example.org");
            u.to = {{QStringLiteral("Bob Receiver"), QStringLiteral("bob@example.org")}};
            ASSERT_NE(w.AddMessage(inbox, MakeMail(u)), 0u);
            expected.push_back({"Inbox", u.subject, u.senderName, u.senderEmail, u.body, {"Bob Receiver"}, {}, {}, 0});

            MailSpec g;
            // The subject stays in the basic plane but the body has characters outside it, so the
            // pffexport body check is skipped for this item.
            g.subject = QStringLiteral("Grüße 日本語 ∑ עברית");
            g.body = QStringLiteral("Ünïcödé bödy — 😀 𝄞");
            g.to = {{QStringLiteral("Zoë Ærø"), QStringLiteral("zoe@example.org")}};
            ASSERT_NE(w.AddMessage(sub, MakeMail(g)), 0u);
            expected.push_back({"Inbox/Sub", g.subject, g.senderName, g.senderEmail, g.body, {"Zoë Ærø"}, {}, {}, 0});

            MailSpec b;
            b.subject = QStringLiteral("Twenty megabytes");
            b.body = QStringLiteral("See the attachment");
            b.to = {{QStringLiteral("Bob Receiver"), QStringLiteral("bob@example.org")}};
            mapi::Message bm = MakeMail(b);
            bm.attachments.push_back(MakeFileAttachment(QStringLiteral("big.bin"), big));
            ASSERT_NE(w.AddMessage(bigFolder, bm), 0u) << qPrintable(w.ErrorString());
            expected.push_back({"Big",
                                b.subject,
                                b.senderName,
                                b.senderEmail,
                                b.body,
                                {"Bob Receiver"},
                                {},
                                {{"big.bin", Sha256(big)}},
                                0});
        }));
    }
    // The store object is deleted before the directory that holds it; expected is cleared because
    // the static vector outlives the suite within the process.
    static void TearDownTestSuite()
    {
        delete written;
        delete dir;
        expected.clear();
    }

    static QTemporaryDir* dir;
    static Written* written;
    static std::vector<Expected> expected;
};

// Definitions of the suite's shared statics; they are null or empty until SetUpTestSuite runs.
QTemporaryDir* Readers::dir = nullptr;
Written* Readers::written = nullptr;
std::vector<Expected> Readers::expected;

// The value of a "Name:<tabs>value" line of a pffexport text file.
QString FieldValue(const QString& text, const QString& name)
{
    // Returns the first line that starts with the name and a colon, trimmed, so "Subject:\t\tHello
    // there" gives "Hello there"; the colon keeps "Sender name" from matching a longer field name.
    // A missing field gives an empty string.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(name + QLatin1Char(':')))
            return line.mid(name.size() + 1).trimmed();
    return QString();
}

// libpff turns UTF-16 surrogate pairs into wrong UTF-8; text outside the
// basic plane is compared only with the other readers.
bool InBasicPlane(const QString& s)
{
    // Any surrogate means a code point outside the basic plane, for example 😀, which UTF-16 stores
    // as two surrogate units.
    return std::none_of(s.begin(), s.end(), [](QChar c) { return c.isSurrogate(); });
}

bool RunTool(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    // Merged channels put the tool's error text into output, so a failed run can be shown in the
    // assertion message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // On a timeout of 300 s the output is left untouched and the run counts as failed.
    if (!p.waitForFinished(300000))
        return false;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // Succeeds only on a normal exit with code 0; a crash or a nonzero status is a failure.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(Readers, StorePassesTheStrictChecker)
{
    ASSERT_TRUE(written->closed) << qPrintable(written->error);
    EXPECT_TRUE(written->check.Ok()) << written->check.Text();
    // One XBLOCK does not cover the 20 MB value, so at least one XXBLOCK must appear.
    EXPECT_GE(written->check.stats.xxblocks, 1);  // the 20 MB value needs more than one XBLOCK
    EXPECT_EQ(written->check.stats.embeddedMessages, 1);
}

TEST_F(Readers, PffinfoAndPffexportFindEveryItem)
{
    ASSERT_TRUE(written->closed);
    const QString pffinfo = QStandardPaths::findExecutable(QStringLiteral("pffinfo"));
    const QString pffexport = QStandardPaths::findExecutable(QStringLiteral("pffexport"));
    if (pffinfo.isEmpty() || pffexport.isEmpty())
        GTEST_SKIP() << "pff-tools not installed";
    QString out;
    EXPECT_TRUE(RunTool(pffinfo, {written->path}, &out)) << qPrintable(out);
    const QString target = dir->filePath(QStringLiteral("pff"));
    // pffexport writes its tree to the target path with ".export" appended, which is why top below
    // adds that suffix.
    ASSERT_TRUE(RunTool(pffexport,
                        {QStringLiteral("-m"), QStringLiteral("all"), QStringLiteral("-f"), QStringLiteral("all"),
                         QStringLiteral("-t"), target, written->path},
                        &out))
        << qPrintable(out);
    const QString top = target + QStringLiteral(".export/Top of Personal Folders");
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.subject.toStdString());
        // The item folders of this folder (attached messages lie deeper).
        QDir folder(top + QLatin1Char('/') + e.folder);
        ASSERT_TRUE(folder.exists());
        bool found = false;
        // Item directories do not carry the subject in their names, so each Message* directory is
        // opened and matched by its Subject header; found is set on any match.
        for (const QString& item : folder.entryList({QStringLiteral("Message*")}, QDir::Dirs)) {
            QFile headers(folder.filePath(item + QStringLiteral("/OutlookHeaders.txt")));
            if (!headers.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(headers.readAll());
            if (FieldValue(text, QStringLiteral("Subject")) != e.subject)
                continue;
            found = true;
            EXPECT_EQ(FieldValue(text, QStringLiteral("Sender name")), e.senderName);
            EXPECT_EQ(FieldValue(text, QStringLiteral("Sender email address")), e.senderEmail);
            QFile body(folder.filePath(item + QStringLiteral("/Message.txt")));
            ASSERT_TRUE(body.open(QIODevice::ReadOnly));
            // Bodies with surrogates are skipped because of the libpff fault described at
            // InBasicPlane.
            if (InBasicPlane(e.body)) {
                EXPECT_EQ(QString::fromUtf8(body.readAll()).trimmed(), e.body);
            }
            QFile recipients(folder.filePath(item + QStringLiteral("/Recipients.txt")));
            ASSERT_TRUE(recipients.open(QIODevice::ReadOnly));
            const QString r = QString::fromUtf8(recipients.readAll());
            QStringList names;
            for (const QString& line : r.split(QLatin1Char('\n')))
                if (line.startsWith(QStringLiteral("Display name:")))
                    names << line.mid(13).trimmed();
            // The comparison expects To recipients first and then Cc, in the order they were
            // written.
            EXPECT_EQ(names, e.to + e.cc);
            for (const auto& [name, sha] : e.attachments) {
                const QStringList files = QDir(folder.filePath(item + QStringLiteral("/Attachments")))
                                              .entryList({QStringLiteral("*_") + name});
                // Exported attachment files end in "_" plus the attachment name, and exactly one
                // must match that name.
                ASSERT_EQ(files.size(), 1) << qPrintable(name);
                QFile a(folder.filePath(item + QStringLiteral("/Attachments/") + files.front()));
                ASSERT_TRUE(a.open(QIODevice::ReadOnly));
                EXPECT_EQ(Sha256(a.readAll()), sha);
            }
            if (e.embedded) {
                // The attached message's headers lie somewhere below the Attachments directory;
                // the first one found must mention the inner subject.
                QDirIterator it(folder.filePath(item + QStringLiteral("/Attachments")),
                                {QStringLiteral("OutlookHeaders.txt")}, QDir::Files, QDirIterator::Subdirectories);
                ASSERT_TRUE(it.hasNext());
                QFile inner(it.next());
                ASSERT_TRUE(inner.open(QIODevice::ReadOnly));
                EXPECT_TRUE(QString::fromUtf8(inner.readAll()).contains(QStringLiteral("Inner message")));
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(Readers, ReadpstExportsEveryItem)
{
    ASSERT_TRUE(written->closed);
    const QString readpst = QStandardPaths::findExecutable(QStringLiteral("readpst"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (readpst.isEmpty() || python.isEmpty())
        GTEST_SKIP() << "readpst (pst-utils) or python3 not installed";
    const QString target = dir->filePath(QStringLiteral("readpst"));
    ASSERT_TRUE(QDir().mkpath(target));
    QString out;
    ASSERT_TRUE(RunTool(
        readpst, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-o"), target, written->path}, &out))
        << qPrintable(out);
    // The script prints one JSON object per line for each exported item; empty lines are dropped
    // before parsing.
    ASSERT_TRUE(RunTool(python, {QStringLiteral(PSTWRITER_TEST_TOOLS "/eml_summary.py"), target}, &out))
        << qPrintable(out);
    std::vector<QJsonObject> items;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        items.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    // Equal counts mean the attached message must not be listed as an item of its own.
    EXPECT_EQ(items.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.subject.toStdString());
        // Items are found by subject, which is unique among the expected messages.
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const QJsonObject& o) { return o["subject"].toString() == e.subject; });
        ASSERT_NE(it, items.end());
        const QJsonObject& o = *it;
        // readpst names the top folder after the store.
        EXPECT_EQ(o["folder"].toString(), QStringLiteral("Test Store/") + e.folder);
        EXPECT_TRUE(o["from"].toString().contains(e.senderEmail));
        for (const QString& name : e.to)
            EXPECT_TRUE(o["to"].toString().contains(name)) << qPrintable(name);
        for (const QString& name : e.cc)
            EXPECT_TRUE(o["cc"].toString().contains(name)) << qPrintable(name);
        EXPECT_EQ(o["body"].toString().trimmed(), e.body);
        std::map<QString, QString> attachments;
        for (const QJsonValue& a : o["attachments"].toArray())
            attachments[a.toObject()["name"].toString()] = a.toObject()["sha256"].toString();
        // Comparing whole maps fails on any missing or extra attachment name as well as on a wrong
        // digest.
        EXPECT_EQ(attachments, e.attachments);
        EXPECT_EQ(o["embedded"].toInt(), e.embedded);
    }
}

TEST_F(Readers, EngineListsEveryItemInBothScanModes)
{
    ASSERT_TRUE(written->closed);
    // Both scan modes read the same written file, each with a fresh work directory and tree.
    for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
        SCOPED_TRACE(mode == SCAN_MODE_QUICK ? "quick" : "advance");
        QTemporaryDir work;
        RecordingTreeSink tree;
        CPstEngine engine(work.filePath(QStringLiteral("work/")), CEngineHooks{.rootItem = tree.Top()});
        ASSERT_TRUE(engine.OpenSourceFile(written->path)) << qPrintable(engine.GetLastErrorText());
        // The scan's outcome is not asserted; the listed items below show whether it found
        // everything.
        engine.Scan(&tree, mode);
        // (folder name, subject) of every listed item, folders by their own name.
        std::multiset<std::pair<QString, QString>> listed;
        std::map<QString, QString> senders;
        RecordingRowsSink rows;
        for (const auto& [item, depth] : tree.Walk()) {
            // Tree entries that the engine has no folder index for hold no items and are skipped.
            if (engine.FindFolderIndex(item) < 0)
                continue;
            // The one sink is reused across folders, so its rows are cleared before each listing.
            rows.rows.clear();
            engine.ListFolderItems(item, &rows, FOLDER_ICON_MAIL);
            for (const ItemRow& r : rows.rows) {
                // Folders are keyed by their own display text and not by their path, so a Sub
                // folder appears here as just "Sub".
                listed.insert({tree.At(item).text, r.subject});
                // Senders are keyed by subject; with unique subjects no row overwrites another.
                senders[r.subject] = r.from;
            }
        }
        std::multiset<std::pair<QString, QString>> want;
        for (const Expected& e : expected)
            want.insert({e.folder.section(QLatin1Char('/'), -1), e.subject});
        EXPECT_EQ(listed, want);
        for (const Expected& e : expected)
            EXPECT_TRUE(senders[e.subject].contains(e.senderName)) << qPrintable(senders[e.subject]);
    }
}

}  // namespace
