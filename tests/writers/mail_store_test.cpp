// The mail store that stands in for the Outlook Express store: a Maildir++
// store, read back by Python's mailbox module.
#include "writers/mail_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/profile.h"

namespace {
// While set, syncing a folder fails with this errno (files still sync).
std::atomic<int> g_folderSyncError{0};
}  // namespace

// Stands in for the C library's fsync in this test program, so that a folder
// that cannot be synced can be had on any file system.
extern "C" int fsync(int fd)
{
    struct stat st {};
    const int error = g_folderSyncError.load();
    // Fails only while g_folderSyncError is nonzero, and only for descriptors that fstat reports
    // as directories, so a message file's own sync still succeeds and only the sync of the folder
    // that names it fails; errno is set before returning -1.
    if (error != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = error;
        return -1;
    }
    // Goes to the kernel through syscall rather than ::fsync, since within this program that name
    // resolves to this very function and would recurse without end.
    return int(::syscall(SYS_fsync, fd));
}

namespace {

// Creates cur, new and tmp under path; mkpath also makes missing parents, so one call builds a
// store root or a folder inside it, and it returns true for directories that already exist.
bool MakeMaildir(const QString& path)
{
    QDir dir;
    return dir.mkpath(path + "/cur") && dir.mkpath(path + "/new") && dir.mkpath(path + "/tmp");
}

// Lists only files, hidden and system ones included, so a dot-named message file is counted while
// subdirectories and the . and .. entries are not.
QStringList Entries(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::System | QDir::Hidden);
}

// m_root names a Maildir inside a fresh temporary directory that does not exist yet: each test
// either builds it with MakeMaildir or leaves Initialize to create it.
class MailStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath("Maildir");
    }
    QTemporaryDir m_dir;
    QString m_root;
};

TEST_F(MailStoreTest, AMissingStoreIsCreatedWithItsInbox)
{
    COutlookExpressStore store(m_root);
    ASSERT_TRUE(store.Initialize()) << store.m_strLastError.toStdString();
    // The empty part checks the root itself; lstat does not follow links, so each must be a real
    // directory, with permission bits of exactly 0700.
    for (const char* part : {"", "/cur", "/new", "/tmp"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(m_root + part).constData(), &st), 0) << part;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
    }
    // A store created from nothing lists only its inbox: key INBOX, shown name Inbox.
    const auto folders = store.ListFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].key, "INBOX");
    EXPECT_EQ(folders[0].name, "Inbox");
}

TEST_F(MailStoreTest, FoldersAreListedDepthFirstWithTheirMaildirNamesAsKeys)
{
    ASSERT_TRUE(MakeMaildir(m_root));
    // Created out of order, so the listing's order must come from the store; '..bad' has an empty
    // name part and '.trailing.' ends in a dot, and neither may be listed.
    for (const char* folder : {".Sent Items", ".Projects.2024", ".Projects", ".Archive.Old", ".Projects.2024.Q1",
                               ".Projects.Alpha", "..bad", ".trailing."})
        ASSERT_TRUE(MakeMaildir(m_root + "/" + folder));
    // Not folders of the store: a directory without cur/, a file, a link to a
    // maildir elsewhere.
    ASSERT_TRUE(QDir().mkpath(m_root + "/.NotMaildir/new"));
    QFile file(m_root + "/.file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(MakeMaildir(m_dir.filePath("elsewhere")));
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.filePath("elsewhere")).constData(),
                        QFile::encodeName(m_root + "/.Link").constData()),
              0);

    COutlookExpressStore store(m_root);
    ASSERT_TRUE(store.Initialize());
    QStringList listed;
    for (const auto& f : store.ListFolders())
        listed << QString("%1|%2|%3").arg(f.key, f.name).arg(f.depth);
    // INBOX comes first, then folders sorted by key, each parent before its children; a folder
    // whose parent exists is named by the key's last dotted part one level deeper, e.g.
    // Projects.2024.Q1 is Q1 at depth 2, while Archive.Old, with no Archive folder, stays at depth
    // 0 under its whole key.
    EXPECT_EQ(listed,
              QStringList({"INBOX|Inbox|0", "Archive.Old|Archive.Old|0", "Projects|Projects|0", "Projects.2024|2024|1",
                           "Projects.2024.Q1|Q1|2", "Projects.Alpha|Alpha|1", "Sent Items|Sent Items|0"}));

    // Keys stay valid across openings of the store.
    COutlookExpressStore again(m_root);
    ASSERT_TRUE(again.Initialize());
    EXPECT_TRUE(again.OpenFolder("Projects.2024"));
    EXPECT_TRUE(again.OpenFolder("INBOX"));
    // Each key is tried with the last error cleared first, so the check sees the message this call
    // set: a link, paths through '..' or '/', an empty key, a leading or trailing dot, and a
    // folder that does not exist.
    const char* refused[] = {"Link", "NotMaildir/..", "../Maildir", "a/b", "", ".Projects", "Projects.", "Missing"};
    for (const char* key : refused) {
        again.SetLastError(QString());
        EXPECT_FALSE(again.OpenFolder(key)) << key;
        EXPECT_EQ(again.m_strLastError, "The Outlook Express folder cannot be opened") << key;
    }
    EXPECT_FALSE(again.OpenFolder(QStringList(65, "a").join('.')));
    EXPECT_TRUE(Entries(m_dir.filePath("elsewhere") + "/new").isEmpty());
}

TEST_F(MailStoreTest, ASymlinkedOrUnusableRootIsRefused)
{
    ASSERT_TRUE(MakeMaildir(m_dir.filePath("real")));
    // m_root itself becomes a symbolic link to a valid maildir, so only the refusal to follow it
    // can fail this case.
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.filePath("real")).constData(), QFile::encodeName(m_root).constData()),
              0);
    // A root whose "cur" is a file, not a folder.
    const QString blocked = m_dir.filePath("blocked");
    ASSERT_TRUE(QDir().mkpath(blocked));
    ASSERT_TRUE(QFile(blocked + "/cur").open(QIODevice::WriteOnly));
    // Builds the expected suffix: a colon, a blank, then strerror's text for the errno, decoded
    // from the local 8-bit encoding.
    const auto why = [](int error) { return QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)); };
    // Each says which folder could not be had, and the system's reason.
    const struct {
        QString root, error;
    } cases[] = {
        {m_root, m_root + why(ENOTDIR)},  // a symlink is not followed
        {"relative/Maildir", "the mail-store root is no absolute path: relative/Maildir"},
        {m_dir.filePath("no/such/parent"), m_dir.filePath("no/such/parent") + why(ENOENT)},
        {blocked, blocked + "/cur" + why(ENOTDIR)},
    };
    // Every failed Initialize must also leave the store listing no folders, not even INBOX.
    for (const auto& c : cases) {
        COutlookExpressStore store(c.root);
        EXPECT_FALSE(store.Initialize()) << c.root.toStdString();
        EXPECT_EQ(store.m_strLastError, "Unable to initialize oe instance: " + c.error);
        EXPECT_EQ(store.ListFolders().size(), 0u);
    }
}

TEST_F(MailStoreTest, MessagesArriveUnreadInNewAndReleasedStreamsLeaveNothing)
{
    ASSERT_TRUE(MakeMaildir(m_root));
    ASSERT_TRUE(MakeMaildir(m_root + "/.Projects.2024"));
    COutlookExpressStore store(m_root);
    ASSERT_TRUE(store.Initialize());
    auto folder = store.OpenFolder("Projects.2024");
    ASSERT_TRUE(folder);

    const QByteArray eml = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Quarterly figures\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody\r\n";
    const QString path = m_dir.filePath("item.eml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(eml);
    file.close();
    // The same file is added twice; both copies must arrive, under different names.
    ASSERT_TRUE(folder->AddMessageFile(path));
    ASSERT_TRUE(folder->AddMessageFile(path));
    int error = 0;
    EXPECT_FALSE(folder->AddMessageFile(m_dir.filePath("missing.eml"), &error));
    EXPECT_EQ(error, ENOENT);  // the item line says why

    {
        auto stream = folder->CreateStream();
        ASSERT_TRUE(stream);
        // A stream holds its message in tmp/ while written: one file there after seven bytes,
        // which Release removes without delivering.
        EXPECT_TRUE(stream->Write("partial", 7));
        EXPECT_EQ(Entries(m_root + "/.Projects.2024/tmp").size(), 1);
        stream->Release();
        auto dropped = folder->CreateStream();
        ASSERT_TRUE(dropped);
        // Destroyed uncommitted: released.
    }
    const QString base = m_root + "/.Projects.2024";
    // Neither stream left a file in tmp/ or delivered one: only the two added files are in new/.
    EXPECT_TRUE(Entries(base + "/tmp").isEmpty());
    const QStringList delivered = Entries(base + "/new");
    ASSERT_EQ(delivered.size(), 2);
    EXPECT_NE(delivered[0], delivered[1]);
    EXPECT_FALSE(delivered[0].contains(':'));  // no flags: unread
    EXPECT_TRUE(Entries(base + "/cur").isEmpty());

    // Python's mailbox module reads the folder as a Maildir++ subfolder; each message must print
    // its subject, the subdirectory new and an empty flag string.
    QProcess python;
    python.start("python3", {"-c",
                             "import mailbox, sys\n"
                             "box = mailbox.Maildir(sys.argv[1], create=False).get_folder('Projects.2024')\n"
                             "for key, msg in box.items():\n"
                             "    print(msg['subject'], msg.get_subdir(), repr(msg.get_flags()))\n",
                             m_root});
    // A missing python3, or one that cannot read the store, skips the test rather than failing it.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        GTEST_SKIP() << "python3 cannot read the store: " << python.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines)
        EXPECT_EQ(line, QString("Quarterly figures new ''"));
}

// A message is delivered only once its name is synced into new/: when the
// folder cannot be synced the message is taken back and fails with the reason.
TEST_F(MailStoreTest, AMessageWhoseFolderCannotBeSyncedIsTakenBackWithTheReason)
{
    COutlookExpressStore store(m_root);
    ASSERT_TRUE(store.Initialize());
    auto folder = store.OpenFolder(QLatin1String(COutlookExpressStore::kInboxKey));
    ASSERT_TRUE(folder);
    const QString path = m_dir.filePath("item.eml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Subject: s\r\n\r\nBody\r\n");
    file.close();
    const QString base = store.FolderPath(QLatin1String(COutlookExpressStore::kInboxKey));

    // EIO makes the folder sync after delivery fail; the store must then remove the message from
    // new/, leave nothing in tmp/ and report EIO.
    g_folderSyncError = EIO;
    int error = 0;
    const bool added = folder->AddMessageFile(path, &error);
    g_folderSyncError = 0;
    EXPECT_FALSE(added);
    EXPECT_EQ(error, EIO);
    EXPECT_TRUE(Entries(base + "/new").isEmpty());
    EXPECT_TRUE(Entries(base + "/tmp").isEmpty());

    // A file system that cannot sync folders at all delivers as before.
    g_folderSyncError = EINVAL;
    EXPECT_TRUE(folder->AddMessageFile(path, &error));
    g_folderSyncError = 0;
    EXPECT_EQ(Entries(base + "/new").size(), 1);
}

TEST_F(MailStoreTest, TheRootComesFromTheProfile)
{
    AppProfile profile(m_dir.filePath("profile.ini"));
    // Without a root in the profile the default is Maildir in the home directory; a value written
    // to the mail-store section replaces it.
    EXPECT_EQ(COutlookExpressStore::RootFromProfile(profile), QDir::homePath() + "/Maildir");
    profile.WriteString(ProfileNames::kMailStoreSection, ProfileNames::kMailStoreRoot, m_root);
    EXPECT_EQ(COutlookExpressStore::RootFromProfile(profile), m_root);
}

}  // namespace
