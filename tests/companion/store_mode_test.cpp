// The store writer's store mode, driven through the link as the program
// drives it: the stores it writes pass the strict checker and list the same
// items in this project's engine, whether finished on CLOSE, on SIGTERM or at
// the end of its input.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "companion_test_util.h"
#include "engine/pst_engine.h"
#include "tests/support/engine_listing.h"
#include "tests/support/pst_checker.h"
#include "tests/support/recording_sinks.h"
#include "writers/store_writer_link.h"

namespace {

QByteArray SimpleEml(const QString& subject)
{
    return ("From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject.toUtf8() +
            "\r\nDate: Tue, 02 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain\r\n\r\nBody of " +
            subject.toUtf8() + "\r\n");
}

QString Tagged(const char* label, const QString& value)
{
    return "<ITEM>" + QLatin1String(label) + " : " + value + "</ITEM>\r\n";
}

// The writer process the link started: the one child of this process.
pid_t OnlyChild()
{
    std::set<pid_t> children;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : file.readAll().split(' '))
            if (pid.trimmed().toInt() > 0)
                children.insert(pid.trimmed().toInt());
    }
    return children.size() == 1 ? *children.begin() : -1;
}

// The writer's wait status once it has exited (-1 if it has not within a minute).
int WaitForExit(pid_t writer)
{
    int status = -1;
    for (int i = 0; i < 3000 && ::waitpid(writer, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status;
}

class StoreMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* sub : {"mail", "contact", "list", "task", "out"})
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(sub));
        m_out = m_dir.filePath("out") + '/';
        ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath("mail/EmlFile.Eml"), companion_test::SampleEml()));
        ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath("contact/EmlFile.Eml"), SimpleEml("John Doe")));
        ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath("task/EmlFile.Eml"), SimpleEml("Send the figures")));
        ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath("list/EmlFile.Eml"), SimpleEml("Team")));
        m_link.SetExecutable(QStringLiteral(PSTR_REAL_COMPANION));
        m_link.SetNotifyHandler([this](uint32_t code, const QByteArray& bytes) { m_notes.push_back({code, bytes}); });
    }

    // Describes the next item as the program does, then sends it.
    bool Send(const QString& sub, const QString& kind, const QString& messageClass, const QString& itemText)
    {
        if (!companion_test::WriteFile(m_dir.filePath(sub) + "/11comtextjj.t",
                                       companion_test::DescriptionBytes(kind, "", 0, messageClass, 1, itemText)))
            return false;
        return m_link.SendItem(m_dir.filePath(sub) + '/', "", companion_test::kTestItemId);
    }

    // Sizes in the order the writer sent them.
    std::vector<int64_t> Sizes() const
    {
        std::vector<int64_t> sizes;
        for (const auto& [code, bytes] : m_notes)
            if (code == CDS_STORE_SIZE)
                sizes.push_back(DecodeSizeRecord(bytes).value_or(-1));
        return sizes;
    }

    // The string pairs the writer sent: (file, status).
    std::vector<std::pair<QString, QString>> Pairs() const
    {
        std::vector<std::pair<QString, QString>> pairs;
        for (const auto& [code, bytes] : m_notes)
            if (code == CDS_STRING_PAIR)
                if (auto pair = DecodeStringPairRecord(bytes))
                    pairs.push_back({pair->first, pair->second});
        return pairs;
    }

    void ExpectSoundStore(const QString& path, const Listed& want)
    {
        const pstcheck::Result check = pstcheck::CheckFile(path);
        EXPECT_TRUE(check.Ok()) << check.Text();
        EXPECT_EQ(check.stats.messages, int(want.size()));
        for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            SCOPED_TRACE(mode == SCAN_MODE_QUICK ? "quick" : "advance");
            EXPECT_EQ(EngineListing(path, mode), want);
        }
        const QString pffinfo = QStandardPaths::findExecutable(QStringLiteral("pffinfo"));
        if (!pffinfo.isEmpty()) {
            QProcess process;
            process.start(pffinfo, {path});
            ASSERT_TRUE(process.waitForFinished(60000));
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        }
    }

    QTemporaryDir m_dir;
    QString m_out;
    std::vector<std::pair<uint32_t, QByteArray>> m_notes;
    CStoreWriterLink m_link;
};

TEST_F(StoreMode, WritesMailContactAndTaskIntoASoundStoreFinishedOnClose)
{
    ASSERT_TRUE(m_link.Start(m_out, "ARCHIVE.PST", "", "", nullptr, 0)) << m_link.m_strLastError.toStdString();
    // The store file is made only when the first store request needs it.
    EXPECT_TRUE(QDir(m_out).entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(m_link.SendFolder("Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE));
    ASSERT_TRUE(Send("mail", "EMAIL", "IPM.Note", "")) << m_link.m_strLastError.toStdString();
    ASSERT_TRUE(m_link.SendFolder("Top of Personal Folders\\People", FOLDER_KIND_CONTACT));
    ASSERT_TRUE(Send("contact", "CONTACT", "IPM.Contact",
                     "<ITEM>GIVEN NAME : John</ITEM>\r\n<ITEM>FILE UNDER : Doe, John</ITEM>\r\n"));
    // A distribution list: its members are a multi-valued binary named property.
    ASSERT_TRUE(Send("list", "CONTACT", "IPM.DistList",
                     "<ITEM>DISTRIBUTION LIST : Team</ITEM>\r\n"
                     "<ITEM>CONTACT DL ITEM :  Bob TYPE : SMTP EMAIL ID : bob@example.com</ITEM>\r\n"
                     "<ITEM>CONTACT DL ITEM :  Carol TYPE : SMTP EMAIL ID : carol@example.com</ITEM>\r\n"));
    ASSERT_TRUE(m_link.SendFolder("Top of Personal Folders\\Work\\To do", FOLDER_KIND_TASK));
    ASSERT_TRUE(Send("task", "TASK", "IPM.Task", "<ITEM>START DATE : 133498368000000000</ITEM>\r\n"));
    // Back into an existing folder: it is reused, not made twice.
    ASSERT_TRUE(m_link.SendFolder("Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE));
    ASSERT_TRUE(Send("task", "EMAIL", "IPM.Note", ""));

    // A size after every item, never decreasing, growing with the items.
    const std::vector<int64_t> sizes = Sizes();
    ASSERT_EQ(sizes.size(), 5u);
    EXPECT_GT(sizes.front(), 0);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_GT(sizes.back(), sizes.front());

    EXPECT_TRUE(m_link.Close());
    const QString path = m_out + "ARCHIVE.PST";
    ASSERT_EQ(QDir(m_out).entryList(QDir::Files), QStringList({"ARCHIVE.PST"}));
    ASSERT_EQ(Pairs().size(), 2u);
    EXPECT_EQ(Pairs()[0], std::make_pair(QStringLiteral("ARCHIVE.PST"), QStringLiteral("STARTED")));
    EXPECT_EQ(Pairs()[1], std::make_pair(path, QStringLiteral("OK")));

    const pstcheck::Result check = pstcheck::CheckFile(path);
    EXPECT_EQ(check.stats.attachments, 3);  // data.bin, the attached message, its note.txt
    EXPECT_EQ(check.stats.embeddedMessages, 1);
    // The fixed folders and the four made here.
    EXPECT_EQ(check.stats.folders, 4 + 4);
    // Each folder shows by its container class: the last one of a path gets
    // its kind's, the ones made along the way hold mail.
    std::map<QString, int> images;
    EngineListing(path, SCAN_MODE_QUICK, &images);
    EXPECT_EQ(images["Inbox"], FOLDER_ICON_MAIL);
    EXPECT_EQ(images["People"], FOLDER_ICON_CONTACTS);
    EXPECT_EQ(images["Work"], FOLDER_ICON_MAIL);
    EXPECT_EQ(images["To do"], FOLDER_ICON_TASKS);
    ExpectSoundStore(path, {{"Inbox", "RE: Quarterly figures"},
                            {"People", "John Doe"},
                            {"People", "Team"},
                            {"To do", "Send the figures"},
                            {"Inbox", "Send the figures"}});
}

TEST_F(StoreMode, SigtermFinishesTheStoreWithEveryItemWrittenBefore)
{
    // A file of that name exists: the store gets the next free name and the
    // existing file is left as it was.
    ASSERT_TRUE(companion_test::WriteFile(m_out + "Saved.pst", "not mine"));
    ASSERT_TRUE(m_link.Start(m_out, "Saved", "", "", nullptr, 0)) << m_link.m_strLastError.toStdString();
    ASSERT_TRUE(m_link.SendFolder("Inbox", FOLDER_KIND_NOTE));
    ASSERT_TRUE(Send("mail", "EMAIL", "IPM.Note", ""));
    ASSERT_TRUE(Send("contact", "EMAIL", "IPM.Note", ""));
    const pid_t writer = OnlyChild();
    ASSERT_GT(writer, 0);
    ASSERT_EQ(::kill(writer, SIGTERM), 0);
    const int status = WaitForExit(writer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    QFile mine(m_out + "Saved.pst");
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "not mine");
    const QStringList files = QDir(m_out).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    const QString store = files.contains("Saved(1).pst") ? QStringLiteral("Saved(1).pst") : files.value(0);
    EXPECT_NE(store, "Saved.pst");
    ExpectSoundStore(m_out + store, {{"Inbox", "RE: Quarterly figures"}, {"Inbox", "John Doe"}});
}

TEST_F(StoreMode, AppointmentAndJournalLinesComeBackFromTheWrittenStore)
{
    // The item text each kind is saved with, in the order the engine writes
    // it: reading the written store must give the same lines back.
    struct Case {
        const char* sub;
        const char* subject;
        int folderKind;
        const char* kind;
        const char* messageClass;
        QString text;
    };
    const Case cases[] = {
        {"appointment", "Planning meeting", FOLDER_KIND_APPOINTMENT, "CALENDER", "IPM.Appointment",
         Tagged("START TIME", "133498368000000000") + Tagged("END TIME", "133498404000000000") +
             Tagged("Location", "Room 4 \u2014 K\u00f6ln") + Tagged("All Attendees", "Ann; Bob") +
             Tagged("Show As", "2") + Tagged("LABEL", "3") + Tagged("Is an online meeting", "1") +
             "Show As: Busy\r\nLABEL: Personal\r\n"},
        {"journal", "Call with the bank", FOLDER_KIND_JOURNAL, "JOURNAL", "IPM.Activity",
         Tagged("START TIME", "133498368000000000") + Tagged("END TIME", "133498370000000000") +
             Tagged("TYPE DESCRIPTION", "Phone call") + Tagged("COMPANY", "Bank Ltd") + Tagged("Contact Name", "Dora")},
    };
    ASSERT_TRUE(m_link.Start(m_out, "kinds.pst", "", "", nullptr, 0)) << m_link.m_strLastError.toStdString();
    Listed want;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(c.sub));
        ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath(c.sub) + "/EmlFile.Eml", SimpleEml(c.subject)));
        const QString folder = QStringLiteral("Top of Personal Folders\\") + c.sub;
        ASSERT_TRUE(m_link.SendFolder(folder, c.folderKind));
        ASSERT_TRUE(Send(c.sub, c.kind, c.messageClass, c.text)) << m_link.m_strLastError.toStdString();
        want.insert({c.sub, c.subject});
    }
    ASSERT_TRUE(m_link.Close());
    const QString path = m_out + "kinds.pst";
    ExpectSoundStore(path, want);
    std::map<QString, int> images;
    std::map<QString, QString> texts;
    EngineListing(path, SCAN_MODE_QUICK, &images, &texts);
    EXPECT_EQ(images["appointment"], FOLDER_ICON_CALENDAR);
    EXPECT_EQ(images["journal"], FOLDER_ICON_JOURNAL);
    for (const Case& c : cases)
        EXPECT_EQ((texts.count(c.subject) ? texts.at(c.subject) : QString()).toStdString(), c.text.toStdString())
            << c.sub;
}

TEST_F(StoreMode, SigtermDuringALargeItemFinishesItAndTheStore)
{
    // A mail with a 30 MB attachment: long enough to write that the signal
    // lands while its blocks go out.
    QByteArray noise(30 << 20, '\0');
    uint32_t x = 7;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QByteArray eml = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Large one\r\n"
                     "Date: Tue, 02 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                     "Content-Type: text/plain\r\n\r\nSee the file\r\n--b\r\n"
                     "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray base64 = noise.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += 76)
        eml += base64.mid(at, 76) + "\r\n";
    eml += "--b--\r\n";
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("large"));
    ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath("large/EmlFile.Eml"), eml));

    ASSERT_TRUE(m_link.Start(m_out, "cut.pst", "", "", nullptr, 0)) << m_link.m_strLastError.toStdString();
    ASSERT_TRUE(m_link.SendFolder("Inbox", FOLDER_KIND_NOTE));
    ASSERT_TRUE(Send("contact", "EMAIL", "IPM.Note", ""));
    ASSERT_TRUE(Send("task", "EMAIL", "IPM.Note", ""));
    const pid_t writer = OnlyChild();
    ASSERT_GT(writer, 0);
    const QString path = m_out + "cut.pst";
    const qint64 before = QFileInfo(path).size();

    bool sent = false;
    std::thread sender([&] { sent = Send("large", "EMAIL", "IPM.Note", ""); });
    // Signal once the large item's blocks are reaching the file.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QFileInfo(path).size() < before + (12 << 20) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const qint64 atSignal = QFileInfo(path).size();
    ASSERT_EQ(::kill(writer, SIGTERM), 0);
    sender.join();
    const int status = WaitForExit(writer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(atSignal, qint64(30) << 20) << "the signal came after the item was written";

    // The item being written when the signal came is finished and answered,
    // then the store; nothing written before it is lost.
    EXPECT_TRUE(sent);
    ExpectSoundStore(path, {{"Inbox", "John Doe"}, {"Inbox", "Send the figures"}, {"Inbox", "Large one"}});
    const pstcheck::Result check = pstcheck::CheckFile(path);
    EXPECT_EQ(check.stats.attachments, 1);
    EXPECT_GE(check.stats.xxblocks, 1);
}

TEST_F(StoreMode, EndOfInputFinishesTheStore)
{
    QString path;
    {
        CStoreWriterLink link;
        link.SetExecutable(QStringLiteral(PSTR_REAL_COMPANION));
        ASSERT_TRUE(link.Start(m_out, "eof.pst", "", "", nullptr, 0)) << link.m_strLastError.toStdString();
        ASSERT_TRUE(link.SendFolder("Top of Personal Folders\\Pinboard", FOLDER_KIND_STICKY));
        ASSERT_TRUE(companion_test::WriteFile(m_dir.filePath("task") + "/11comtextjj.t",
                                              companion_test::DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, "")));
        ASSERT_TRUE(link.SendItem(m_dir.filePath("task") + '/', "", companion_test::kTestItemId));
        const pid_t writer = OnlyChild();
        ASSERT_GT(writer, 0);
        // Close the connection without CLOSE: the writer reads the end of its
        // input and finishes the store before it exits.
        for (int fd = 3; fd < 1024; ++fd) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
                ::shutdown(fd, SHUT_WR);
        }
        const int status = WaitForExit(writer);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        path = m_out + "eof.pst";
    }
    ASSERT_TRUE(QFileInfo::exists(path));
    ExpectSoundStore(path, {{"Pinboard", "Send the figures"}});
    std::map<QString, int> images;
    EngineListing(path, SCAN_MODE_QUICK, &images);
    EXPECT_EQ(images["Pinboard"], FOLDER_ICON_NOTES);
}

}  // namespace
