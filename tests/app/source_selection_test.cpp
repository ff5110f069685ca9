// The source selection dialog's checks, working folder, histories and keys.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/help.h"
#include "app/history_combo.h"
#include "app/search_pst_dlg.h"
#include "app/source_selection_dlg.h"
#include "app/work_folders.h"
#include "app_test_support.h"
#include "platform/profile.h"

namespace {

// Holds an exclusive lock on a file, as another program would.
class HeldLock {
public:
    // Opens the file read-only with O_CLOEXEC, so a child started by exec does not inherit the
    // descriptor. flock ties the lock to this open file description, so the lock lasts until the
    // destructor closes it.
    explicit HeldLock(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        // If open fails, m_fd is negative and no lock is taken. Held() reports this, so a test can
        // assert before it relies on the lock.
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    // Closing the descriptor is what releases the flock lock.
    ~HeldLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    // Negative when open failed; otherwise the descriptor that carries the lock.
    int m_fd;
};

// A temporary folder whose path holds neither "PST" nor "STM" in any case,
// so the name checks see only the names the test chose.
std::unique_ptr<QTemporaryDir> NeutralDir()
{
    // Retries until the random suffix gives a path free of both words. Each rejected QTemporaryDir
    // is destroyed when the next iteration replaces it, so no stray folders are left.
    for (;;) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/sel-XXXXXX");
        // Upper-casing once makes the test case-insensitive. For example, "/tmp/sel-aPsTq1"
        // becomes "/TMP/SEL-APSTQ1", which contains "PST" and is rejected.
        const QString upper = dir->path().toUpper();
        if (!upper.contains("PST") && !upper.contains("STM"))
            return dir;
    }
}

TEST(SourceSelection, ChecksInTheirOrderWithTheirMessages)
{
    // The owning pointer stays alive for the whole test, so every file below lives until the test
    // ends. The reference only shortens the calls.
    const auto neutral = NeutralDir();
    QTemporaryDir& d = *neutral;
    const QString pst = WriteFile(d.filePath("data/mail.pst"));
    const QString ost = WriteFile(d.filePath("data/mail.ost"));
    const QString upperOst = WriteFile(d.filePath("data/OFFLINE.OST"));
    const QString mixedPst = WriteFile(d.filePath("data/Mail.Pst"));
    // A .dat file inside a folder named "pstfiles" shows that the name check looks at the file's
    // extension, not at the rest of its path.
    const QString dat = WriteFile(d.filePath("pstfiles/mail.dat"));
    const QString inPstDir = WriteFile(d.filePath("pstdir/notes.txt"));
    const QString backup = WriteFile(d.filePath("data/mail.pst.bak"));
    const QString plain = WriteFile(d.filePath("plain.txt"));
    const QString temp = d.filePath("temp");
    QDir().mkpath(temp);
    QDir().mkpath(d.filePath("dir.pst"));
    const QString locked = WriteFile(d.filePath("data/locked.pst"));
    // The lock is held until the end of the test. The assert makes sure the "held by another
    // program" case really meets a lock.
    HeldLock lock(locked);
    ASSERT_TRUE(lock.Held());
    const QString fifo = d.filePath("data/p.pst");
    // Opening a FIFO for reading blocks until a writer appears. The timing check in the loop makes
    // sure the checks never wait on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString stm = WriteFile(d.filePath("data/b.STM"));
    const QString lockedStm = WriteFile(d.filePath("data/held.stm"));
    HeldLock stmLock(lockedStm);

    const QString kLog = "Please provide a valid path for log files...";
    const QString kPst = "Please provide a valid path for PST file...";
    const QString kTemp = "Please provide a valid path for temporary folder...";
    const QString kPstName = "Please provide a valid PST file path...";
    const QString kStmName = "Please provide a valid STM file path...";
    const QString kTempDir = "Please provide a valid Temp path...";
    const QString kLogDir = "Please provide a valid Log path...";
    // Compared exactly, including the space before the comma, so the message text must not change.
    const QString kLocked = "Unable to open file , Please be sure that its not shared";
    // The first four fields follow SourceSelectionInput's order, and an empty message means every
    // check passed.
    struct Case {
        const char* what;
        QString log, pst, stm, temp;
        QString message;
    };
    // Each case builds its own input from these fields, so the cases do not depend on each other.
    const Case cases[] = {
        {"all good", "", pst, "", temp, ""},
        {"log missing", d.filePath("nolog"), pst, "", temp, kLog},
        {"pst empty", "", "", "", temp, kPst},
        {"pst missing", "", d.filePath("none.pst"), "", temp, kPst},
        {"temp empty", "", pst, "", "", kTemp},
        {"temp missing", "", pst, "", d.filePath("notemp"), kTemp},
        // The file's own extension counts, .pst or .ost in any letter case.
        {"ost", "", ost, "", temp, ""},
        {"upper-case ost", "", upperOst, "", temp, ""},
        {"mixed-case pst", "", mixedPst, "", temp, ""},
        {"PST in a folder name is no pst", "", dat, "", temp, kPstName},
        {"any file in a pstdir", "", inPstDir, "", temp, kPstName},
        {"pst before another extension", "", backup, "", temp, kPstName},
        {"stm without STM", "", pst, plain, temp, kStmName},
        {"stm with STM", "", pst, stm, temp, ""},
        {"temp is a file", "", pst, "", plain, kTempDir},
        {"log is a file", plain, pst, "", temp, kLogDir},
        {"pst held by another program", "", locked, "", temp, kLocked},
        {"pst is a folder", "", d.filePath("dir.pst"), "", temp, kPst},
        {"pst is a folder, given with a slash", "", d.filePath("dir.pst") + "/", "", temp, kPst},
        {"pst is a fifo", "", fifo, "", temp, kLocked},
        {"stm held by another program", "", pst, lockedStm, temp, kLocked},
        // First failure wins: the log check comes before the PST check.
        {"first failure wins", d.filePath("nolog"), "", "", "", kLog},
    };
    for (const Case& c : cases) {
        QElapsedTimer t;
        t.start();
        // The last two input fields stay empty in every case.
        const SourceSelectionInput in{c.log, c.pst, c.stm, c.temp, QString(), QString()};
        EXPECT_EQ(CheckSourceSelection(in), c.message) << c.what;
        // Two seconds is far more than a check needs, but far less than a blocking open on the
        // FIFO would take.
        EXPECT_LT(t.elapsed(), 2000) << c.what;  // a FIFO must not block
    }
}

// The second argument names the previous scan's file. Both files are really locked, so only the
// identity comparison can make IsFileLocked report false.
TEST(SourceSelection, PreviousScanFilesCountAsNotLockedByIdentityNotSpelling)
{
    QTemporaryDir d;
    const QString mail = WriteFile(d.filePath("d/Mail.pst"));
    const QString other = WriteFile(d.filePath("d/MAIL.pst"));
    HeldLock a(mail);
    HeldLock b(other);
    // The running engine holds the previous file; another spelling of the
    // same file is skipped ...
    EXPECT_FALSE(IsFileLocked(d.filePath("d/../d/Mail.pst"), mail, QString()));
    // On Unix QFile::link makes a symbolic link, so the alias reaches the previous file through
    // another name.
    QFile::link(mail, d.filePath("alias.pst"));
    EXPECT_FALSE(IsFileLocked(d.filePath("alias.pst"), mail, QString()));
    // ... a different file whose name differs only in case is not.
    EXPECT_TRUE(IsFileLocked(other, mail, QString()));
    // An empty path is never reported as locked.
    EXPECT_FALSE(IsFileLocked(QString(), mail, QString()));
}

TEST(SourceSelection, WorkingFolderIsFreshPrivateAndNeverALink)
{
    QTemporaryDir d;
    QString error;
    // Every scan gets a numbered folder of its own, the first one too, so the
    // previous scan's engine, which removes its own folder, never holds the
    // new one inside it.
    const QString first = MakeWorkingFolder(d.path(), &error);
    // The first call already gets a numbered folder, "((0))", with a trailing slash.
    EXPECT_EQ(first, d.filePath("TempBkp/((0))") + "/");
    // Both the shared TempBkp parent and the numbered folder must lack group read and others' read
    // and write permission.
    for (const QString& folder : {d.filePath("TempBkp"), first})
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());
    // A trailing slash on the base does not change the parent, and the numbering goes on to ((1)).
    EXPECT_EQ(MakeWorkingFolder(d.path() + "/", &error), d.filePath("TempBkp/((1))") + "/");
    QDir().mkpath(d.filePath("TempBkp/((2))"));
    // With ((0)) to ((2)) present, the next call gives ((3)), so a folder that is already there is
    // never reused.
    EXPECT_EQ(MakeWorkingFolder(d.path(), &error), d.filePath("TempBkp/((3))") + "/");

    // A folder that cannot be made is reported, not returned.
    error.clear();
    // Nothing can be made under /proc, so the call returns an empty string and puts the message in
    // error.
    EXPECT_EQ(MakeWorkingFolder("/proc", &error), QString());
    EXPECT_EQ(error, "Please provide a valid path for temporary folder...");

    // A "TempBkp" planted as a link (or writable by others) is refused.
    QTemporaryDir e;
    QDir().mkpath(e.filePath("target"));
    // TempBkp is a symbolic link to another folder, so anything created through it would land in
    // that folder.
    ASSERT_TRUE(QFile::link(e.filePath("target"), e.filePath("TempBkp")));
    error.clear();
    EXPECT_EQ(MakeWorkingFolder(e.path(), &error), QString());
    EXPECT_EQ(error, "Please provide a valid Temp path...");
    // The target stays empty, which shows that nothing was created through the link.
    EXPECT_TRUE(QDir(e.filePath("target")).isEmpty());

    QTemporaryDir f;
    QDir().mkpath(f.filePath("TempBkp"));
    ::chmod(QFile::encodeName(f.filePath("TempBkp")).constData(), 0777);
    EXPECT_EQ(MakeWorkingFolder(f.path(), &error), QString());
}

class DialogTest : public ::testing::Test {
protected:
    TestEnv env;
    // Members are built in declaration order, so env exists before help takes its prompter, URL
    // opener and help folder. Swapping the two members would hand help unbuilt objects.
    HelpLauncher help{env.prompter, env.urls, env.services.helpFolder};
};

TEST_F(DialogTest, OpensWithEmptyPstBoxPrivateTempFolderAndHistoryInTheLists)
{
    // Both history keys hold the same path. The PST list ends up with one entry while its edit
    // text stays empty.
    env.profile->WriteString("Zephrin Info 4", "Temp Path0", "/old/one.pst");
    env.profile->WriteString("Zephrin Info 4", "Temp Path", "/old/one.pst");
    CSourceSelectionDlg dlg(*env.profile, env.services, help);
    EXPECT_EQ(dlg.PstBox()->currentText(), QString());
    EXPECT_EQ(dlg.PstBox()->count(), 1);
    const QString temp = dlg.TempBox()->currentText();
    // The user's own cache folder, not a shared one such as /tmp.
    EXPECT_EQ(temp, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/pstrepair/");
    EXPECT_TRUE(QFileInfo(temp).isDir());
    EXPECT_EQ(QFileInfo(temp).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
              QFile::Permissions());
    // isVisibleTo judges visibility relative to the dialog, so it works even though the dialog is
    // never shown.
    EXPECT_FALSE(dlg.LogBox()->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.StmBox()->isVisibleTo(&dlg));
}

TEST_F(DialogTest, OkCreatesTheFolderSavesHistoriesAndReturnsAbsolutePaths)
{
    const QString pst = WriteFile(env.Path("mail/box.pst"));
    const QString temp = env.Path("work");
    QDir().mkpath(temp);
    CSourceSelectionDlg dlg(*env.profile, env.services, help);
    dlg.PstBox()->setEditText(pst);
    dlg.TempBox()->setEditText(temp);
    // Called directly, without showing the dialog, so the result is read without an event loop.
    dlg.OnOkButton();
    EXPECT_TRUE(env.prompter.messages.isEmpty()) << env.prompter.messages.join("|").toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetPstPath(), pst);
    // canonicalFilePath resolves any link in the temporary path, which is how the dialog's
    // absolute path is expected to come out.
    const QString work = QFileInfo(temp).canonicalFilePath() + "/TempBkp/((0))/";
    EXPECT_EQ(dlg.GetTempFolder(), work);
    EXPECT_TRUE(QFileInfo(dlg.GetTempFolder()).isDir());
    // Recorded until the engine that uses it has removed it.
    EXPECT_EQ(WorkFolderRecord(*env.profile).Folders(), QStringList{QDir::cleanPath(work)});

    // Reopening makes the reads below come from what was stored, not from values held in memory.
    env.ReopenProfile();
    EXPECT_EQ(env.profile->GetString("Zephrin Info 4", "Temp Path0"), pst);
    EXPECT_EQ(env.profile->GetString("Zephrin Info 4", "Temp Path"), pst);
    // The folder the user typed is saved, not the numbered working folder made inside it.
    EXPECT_EQ(env.profile->GetString("Zephrin Info 1", "Edb File0"), temp);
}

TEST_F(DialogTest, FailedCheckStaysOpenAndCancelWritesNothing)
{
    const QString temp = env.Path("work");
    QDir().mkpath(temp);
    {
        // The braces destroy the dialog before the profile is reopened.
        CSourceSelectionDlg dlg(*env.profile, env.services, help);
        // Shown, so isVisible afterwards tells whether the failed check closed it.
        dlg.show();
        dlg.PstBox()->setEditText(env.Path("missing.pst"));
        dlg.TempBox()->setEditText(temp);
        dlg.OnOkButton();
        EXPECT_EQ(env.prompter.messages, QStringList{"Please provide a valid path for PST file..."});
        EXPECT_TRUE(dlg.isVisible());
        // The rejected text stays in the box so the user can correct it.
        EXPECT_EQ(dlg.PstBox()->currentText(), env.Path("missing.pst"));
        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    env.ReopenProfile();
    EXPECT_FALSE(env.profile->Contains("Zephrin Info 4", "Temp Path0"));
    // The check failed before any folder was made, so no TempBkp exists.
    EXPECT_FALSE(QFileInfo::exists(temp + "/TempBkp"));
}

// A path typed into the source field is the path scanned: a completion from
// the history is taken only when the user chooses it.
TEST_F(DialogTest, OkTakesTheTypedPathUnlessTheProposalWasChosen)
{
    const QString pst = WriteFile(env.Path("mail/box.pst"));
    const QString folder = env.Path("mail");
    const QString temp = env.Path("work");
    QDir().mkpath(temp);
    // This history entry is what the typed folder prefix completes to.
    env.profile->WriteString("Zephrin Info 4", "Temp Path0", pst);
    // The same typing runs twice: once leaving the proposal alone, once accepting it.
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen);
        env.prompter.messages.clear();
        CSourceSelectionDlg dlg(*env.profile, env.services, help);
        dlg.show();
        dlg.TempBox()->setEditText(temp);
        // Typed one key at a time, as a user would, so the completion proposes the history entry
        // while typing.
        QTest::keyClicks(dlg.PstBox()->lineEdit(), folder);
        ASSERT_EQ(dlg.PstBox()->lineEdit()->text(), pst);  // proposed
        if (chosen)
            QTest::keyClick(dlg.PstBox()->lineEdit(), Qt::Key_End);
        dlg.OnOkButton();
        if (chosen) {
            EXPECT_TRUE(env.prompter.messages.isEmpty()) << env.prompter.messages.join("|").toStdString();
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.GetPstPath(), pst);
        } else {
            // The folder typed is no PST file: the dialog says so and shows it.
            EXPECT_EQ(env.prompter.messages, QStringList{"Please provide a valid path for PST file..."});
            EXPECT_NE(dlg.result(), QDialog::Accepted);
            // The box shows the folder that was typed, so the proposal was dropped.
            EXPECT_EQ(dlg.PstBox()->currentText(), folder);
        }
    }
}

TEST_F(DialogTest, ReturnAndEscapeInTheBoxesDoNothing)
{
    CSourceSelectionDlg dlg(*env.profile, env.services, help);
    dlg.show();
    QTest::keyClicks(dlg.PstBox()->lineEdit(), "/some/file.pst");
    QTest::keyClick(dlg.PstBox()->lineEdit(), Qt::Key_Return);
    QTest::keyClick(dlg.PstBox()->lineEdit(), Qt::Key_Escape);
    QTest::keyClick(dlg.TempBox()->lineEdit(), Qt::Key_Enter);
    EXPECT_TRUE(dlg.isVisible());
    // Zero means neither accepted nor rejected was set.
    EXPECT_EQ(dlg.result(), 0);
    // Return did not add the typed text as an entry in the list.
    EXPECT_EQ(dlg.PstBox()->count(), 0);
    EXPECT_TRUE(env.prompter.messages.isEmpty());
}

TEST_F(DialogTest, BrowseAndSearchFillTheLogFolderAndFirstStmFile)
{
    const QString pst = WriteFile(env.Path("dir/a.pst"));
    // This folder's name ends in .stm, and the STM lookup must pass over it.
    QDir().mkpath(env.Path("dir/folder.stm"));  // a folder is no STM file
    WriteFile(env.Path("dir/B.STM"));
    // The scripted answer the file dialog gives to the browse call.
    env.files.file = pst;
    CSourceSelectionDlg dlg(*env.profile, env.services, help);
    dlg.OnBrowsePst();
    EXPECT_EQ(dlg.PstBox()->currentText(), pst);
    // The log box receives the folder that holds the chosen PST file.
    EXPECT_EQ(dlg.LogBox()->currentText(), env.Path("dir"));
    // The STM file found is the upper-case B.STM, not the folder.
    EXPECT_EQ(dlg.StmBox()->currentText(), env.Path("dir") + "/B.STM");
    // PST and OST files, both letter cases in the file filter: file dialogs
    // can match case.
    for (const char* pattern : {"*.pst", "*.PST", "*.ost", "*.OST"})
        EXPECT_TRUE(env.files.filters.last().contains(pattern)) << pattern;

    // The search dialog's choice fills the same way; a folder without STM
    // files empties the STM box.
    const QString other = WriteFile(env.Path("other/b.ost"));
    // Runs in place of the modal search dialog's own loop, drives it and returns its result.
    env.dialogs.script = [&](QDialog& d) {
        auto* search = qobject_cast<CSearchPstDlg*>(&d);
        EXPECT_NE(search, nullptr);
        search->FolderEdit()->setText(env.Path("other"));
        search->OnSearchStop();
        search->FileList()->topLevelItem(0)->setSelected(true);
        search->OnOK();
        return search->result();
    };
    dlg.OnSearch();
    EXPECT_EQ(dlg.PstBox()->currentText(), other);
    EXPECT_EQ(dlg.LogBox()->currentText(), env.Path("other"));
    // The other folder holds only b.ost, so the STM box is emptied.
    EXPECT_EQ(dlg.StmBox()->currentText(), QString());
}

TEST_F(DialogTest, TempBrowseAndHelpLink)
{
    env.files.folder = env.Path("chosen");
    CSourceSelectionDlg dlg(*env.profile, env.services, help);
    dlg.OnBrowseTempFolder();
    EXPECT_EQ(dlg.TempBox()->currentText(), env.Path("chosen"));
    // An empty scripted answer stands for a cancelled folder dialog and leaves the box as it was.
    env.files.folder.clear();
    dlg.OnBrowseTempFolder();
    EXPECT_EQ(dlg.TempBox()->currentText(), env.Path("chosen"));

    dlg.OnHelpLink();
    ASSERT_EQ(env.urls.urls.size(), 1);
    // Help opens a local file URL made from the help folder and the topic's file name.
    EXPECT_EQ(env.urls.urls.first(), QUrl::fromLocalFile(env.services.helpFolder + "topic-1510.html"));
}

}  // namespace
