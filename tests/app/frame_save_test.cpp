// The frame's save, offscreen, with the wizard's answers given by the test:
// the real frame, engine, save driver and store writer.
#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>

#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/hyperlink_label.h"
#include "app/list_view.h"
#include "app/main_frame.h"
#include "app/saved_files_dlg.h"
#include "app/strings.h"
#include "app_test_support.h"
#include "engine/pst_engine.h"
#include "platform/profile.h"

#include "tests/support/pst_builder.h"

namespace {

// Collects every regular file below root, subfolders included, as full paths; sorting them makes
// counts and list comparisons independent of the order the directory yields its entries.
QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// What the "Saved Files" dialog showed, and what a click on its location opened.
struct SavedFilesSeen {
    // How many times a Saved Files dialog ran during the test; 0 means the save ended with a
    // prompter message instead.
    int shown = 0;
    // Left empty when the dialog has no store list.
    QString storesText;  // empty: no list of stores
    QString locationText;
    QString counts;
    QStringList stores;
    QString location;
    // The URLs recorded by the test's URL opener from the single click on the location link.
    QList<QUrl> opened;
};

class FrameSaving : public ::testing::Test {
protected:
    // Each dialog the frame runs goes through the script: any dialog other than the Saved Files
    // dialog is rejected; that one is shown so its labels hold their text, read into seen, has its
    // link clicked and is accepted. SetUp is also called once per case by the busy-step test, so
    // it must work on a live fixture.
    void SetUp() override
    {
        // Cleared so a repeated SetUp does not carry the previous case's dialog counts.
        seen = SavedFilesSeen();
        env.dialogs.script = [this](QDialog& d) {
            auto* dlg = qobject_cast<CSavedFilesDlg*>(&d);
            if (!dlg)
                return int(QDialog::Rejected);
            ++seen.shown;
            dlg->show();
            // Only outputs that write stores give the dialog a stores label; otherwise it is null
            // and storesText stays empty.
            if (dlg->StoresText())
                seen.storesText = dlg->StoresText()->text();
            seen.locationText = dlg->LocationText()->text();
            seen.counts = dlg->CountsLine()->text();
            seen.stores.clear();
            if (dlg->StoreList()) {
                for (int i = 0; i < dlg->StoreList()->count(); ++i)
                    seen.stores << dlg->StoreList()->item(i)->text();
            }
            seen.location = dlg->LocationLink()->toolTip();
            // Emptied before the click so opened holds only what this click opened.
            env.urls.urls.clear();
            QTest::mouseClick(dlg->LocationLink(), Qt::LeftButton);
            seen.opened = env.urls.urls;
            return int(QDialog::Accepted);
        };
        // Replacing the unique_ptr destroys any frame from an earlier SetUp before the new one
        // takes over.
        frame = std::make_unique<CMainFrame>(*env.profile, env.services);
        frame->SetPumpThrottle(0);
        frame->resize(1000, 700);
        frame->show();
        // Store outputs are written by the real companion writer process, not by a fake.
        frame->SetWriterExecutable(PSTR_REAL_COMPANION);
        // Lets the show and resize take effect before a test drives the frame.
        QApplication::processEvents();
    }
    // Clears the tree so rows of an earlier scan do not mix in, quick-scans into a work folder
    // under the test environment, then drops the scan's prompter messages so a test sees only
    // those of its save. Returns whether the frame holds an engine afterwards.
    bool Scan(const QString& path)
    {
        frame->TreeSink()->Clear();
        frame->RunScan(path, env.Path("work/"), SCAN_MODE_QUICK);
        env.prompter.messages.clear();
        return frame->Engine() != nullptr;
    }
    // A copy of a shared sample, so that other test programs holding the
    // shared file do not get in the way.
    QString Sample(const QString& name)
    {
        const QString shared = SampleFile(name);
        // An empty path means the sample is not there, so nothing is copied.
        if (shared.isEmpty())
            return QString();
        QFile::copy(shared, env.Path(name));
        return env.Path(name);
    }
    // Ticks or unticks every descendant of the first top-level item, at every depth, leaving that
    // item's own box as it is. The std::function gives the lambda a name it can call recursively.
    void CheckAll(bool on)
    {
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            for (int i = 0; i < item->childCount(); ++i) {
                item->child(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
                walk(item->child(i));
            }
        };
        walk(frame->FolderView()->Tree()->topLevelItem(0));
    }
    // Exact name, searched at every depth; the first match wins. Callers use the result at once,
    // so the name must be in the scanned tree.
    QTreeWidgetItem* Folder(const QString& name)
    {
        const auto found = frame->FolderView()->Tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Replaces the wizard: each time the frame asks, options are copied into its structure and
    // finish is returned, false acting as a cancelled wizard. Captures are by value, so the
    // pointer asked must stay valid for as long as the frame may call back.
    void Answer(const SaveWizardOptions& options, int* asked = nullptr, bool finish = true)
    {
        frame->SetSaveOptionsSource([=](SaveWizardOptions& o) {
            if (asked)
                ++*asked;
            o = options;
            return finish;
        });
    }
    // Neither Outlook nor store output selects the plain-file output. The destination is created
    // up front.
    SaveWizardOptions Eml(const QString& out, bool hierarchy = true)
    {
        SaveWizardOptions o;
        o.saveToOutlook = false;
        o.saveToStore = false;
        o.savePath = out;
        o.hierarchy = hierarchy;
        QDir().mkpath(out);
        return o;
    }
    // Runs the project's reader script under python3 with "eml" and the files. It must finish
    // within 60 seconds with exit code 0. Its JSON output maps each path to an object whose
    // "defects" array the caller inspects. A failed run gives an empty object, so the size checks
    // fail as well.
    QJsonObject ReadEml(const QStringList& files)
    {
        QProcess process;
        process.start("/usr/bin/python3", QStringList{PSTR_READ_OUTPUT_SCRIPT, "eml"} + files);
        EXPECT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0);
        return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    }

    TestEnv env;
    std::unique_ptr<CMainFrame> frame;
    SavedFilesSeen seen;
};

// Turns CRLF into LF so a constant written with Windows line ends compares equal to the label's
// text.
QString FlatText(const QString& text)
{
    return QString(text).replace("\r\n", "\n");
}

TEST_F(FrameSaving, EmlOfTheSampleParsesOneFilePerItemWithTheCounts)
{
    const QString pst = Sample("hughbe-Outlook.pst");
    if (pst.isEmpty())
        GTEST_SKIP() << "the one-of-each-kind sample is not there";
    // After the scan, CheckAll ticks every folder below the root, so all seven items of the sample
    // are selected.
    ASSERT_TRUE(Scan(pst));
    CheckAll(true);
    const QString out = env.Path("eml");
    int asked = 0;
    Answer(Eml(out), &asked);
    frame->OnSave();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(env.prompter.messages.isEmpty());
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.locationText, Txt::kSavedFilesText);
    EXPECT_EQ(seen.counts, "Items saved: 7, skipped: 0, failed: 0.");
    // With plain-file output the location link opens the destination folder itself, with a
    // trailing slash.
    EXPECT_EQ(seen.opened, QList<QUrl>{QUrl::fromLocalFile(out + "/")});
    const QStringList files = FilesUnder(out);
    EXPECT_EQ(files.size(), 7);
    const QJsonObject read = ReadEml(files);
    EXPECT_EQ(read.size(), 7);
    for (const QString& path : read.keys())
        EXPECT_TRUE(read[path].toObject()["defects"].toArray().isEmpty()) << path.toStdString();
    // With hierarchy on, folder paths below out mirror the store's folders, starting at its top
    // folder.
    EXPECT_TRUE(QFileInfo::exists(out + "/Top of Personal Folders/Tasks/7.eml"));
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->FolderView()->Tree()->isEnabled());
    // After the save the frame is idle again: tree enabled and progress dialog hidden.
    EXPECT_FALSE(frame->ProgressDialog()->isVisible());

    // Flat, only two folders, into the same destination: new names, nothing overwritten.
    CheckAll(false);
    Folder("Tasks")->setCheckState(0, Qt::Checked);
    Folder("Journal")->setCheckState(0, Qt::Checked);
    // hierarchy false puts each folder directly under out, into the same destination as the first
    // save.
    Answer(Eml(out, false));
    env.prompter.messages.clear();
    frame->OnSave();
    EXPECT_EQ(seen.shown, 2);
    EXPECT_EQ(seen.counts, "Items saved: 2, skipped: 0, failed: 0.");
    EXPECT_TRUE(QFileInfo::exists(out + "/Journal/1.eml"));
    EXPECT_TRUE(QFileInfo::exists(out + "/Tasks/2.eml"));
    // 7 files from the first save plus 2 from this one: the second save added new names instead of
    // replacing any.
    EXPECT_EQ(FilesUnder(out).size(), 9);
}

TEST_F(FrameSaving, PstSaveReportsTheStoreAndTakesTheWritersRecords)
{
    const QString pst = Sample("hughbe-Outlook.pst");
    if (pst.isEmpty())
        GTEST_SKIP() << "the one-of-each-kind sample is not there";
    ASSERT_TRUE(Scan(pst));
    Folder("Inbox")->setCheckState(0, Qt::Checked);
    Folder("Tasks")->setCheckState(0, Qt::Checked);
    Folder("Contacts")->setCheckState(0, Qt::Checked);
    SaveWizardOptions o;
    o.saveToOutlook = true;
    o.saveToStore = true;
    o.savePath = env.Path("pst");
    o.prefix = "Old";
    QDir().mkpath(o.savePath);
    Answer(o);
    frame->OnSave();
    // The store file is named from the prefix followed by the source file name in upper case,
    // inside savePath.
    const QString store = o.savePath + "/OldHUGHBE-OUTLOOK.PST";
    EXPECT_TRUE(env.prompter.messages.isEmpty());
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.storesText, FlatText(Txt::kSavedPstText));
    EXPECT_EQ(seen.stores, QStringList{store});
    EXPECT_EQ(seen.locationText, Txt::kSavedOutlookText);
    // One item for each of the three checked folders.
    EXPECT_EQ(seen.counts, "Items saved: 3, skipped: 0, failed: 0.");
    EXPECT_EQ(seen.opened, QList<QUrl>{QUrl::fromLocalFile(o.savePath + "/")});
    EXPECT_TRUE(QFileInfo(store).size() > 0);
    // The store is all that is written there: no empty folders beside it.
    EXPECT_EQ(QDir(o.savePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"OldHUGHBE-OUTLOOK.PST"});
    // The size reports and the store's pair reached the frame.
    EXPECT_GT(frame->OutputSize(), 0);
    // The first record taken from the writer names the store that was written.
    EXPECT_TRUE(frame->ReplyFirst().contains(store));
}

TEST_F(FrameSaving, AnUnansweredWizardSavesNothing)
{
    const QString pst = Sample("hughbe-Outlook.pst");
    if (pst.isEmpty())
        GTEST_SKIP() << "the one-of-each-kind sample is not there";
    ASSERT_TRUE(Scan(pst));
    CheckAll(true);
    int asked = 0;
    // finish is false, so the wizard counts as cancelled.
    Answer(Eml(env.Path("none")), &asked, false);
    frame->OnSave();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(env.prompter.messages.isEmpty());
    // Eml created the folder, so it exists but must stay empty.
    EXPECT_TRUE(FilesUnder(env.Path("none")).isEmpty());
}

using namespace pstfix;

// Also fixed in the "of 30" pattern that the busy test checks.
constexpr int kMails = 30;

// Builds a Unicode store whose Inbox holds kMails messages that differ only by subject, writes it
// to path and returns path for Scan.
QString BuildMails(const QString& path)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    for (int i = 0; i < kMails; ++i) {
        MessagePlan m;
        m.subject = QString("Mail %1").arg(i);
        m.senderName = "Sam";
        m.senderEmail = "sam@example.org";
        m.body = "Body";
        m.deliveryTime = 132500000000000000ULL;
        b.AddMessage(inbox, m);
    }
    EXPECT_TRUE(b.Build());
    b.WriteFile(path);
    return path;
}

// During the save: busy, panes off, the progress dialog with its lines; and
// what Cancel and a confirmed close do to it.
TEST_F(FrameSaving, BusyStepWithProgressCancelAndClose)
{
    enum class During { Watch, Cancel, Close };
    struct Case {
        const char* name;
        During during;
        bool allSaved;
        bool frameOpen;
    } cases[] = {
        {"watched", During::Watch, true, true},
        {"cancelled", During::Cancel, false, true},
        {"closed", During::Close, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh frame and clears seen; env, its prompter and its dialogs carry
        // over, which is why Scan clears the prompter messages.
        SetUp();
        // A separate file per case, so no case scans a file the previous frame's engine may still
        // hold.
        ASSERT_TRUE(Scan(BuildMails(env.Path(QString("mails-%1.pst").arg(c.name)))));
        Folder("Inbox")->setCheckState(0, Qt::Checked);
        // The listed folder's rows can be saved as a report, but not during the save.
        frame->OnFolderSelected(FolderTree::IdOf(Folder("Inbox")));
        QAction* saveList = frame->ListView()->SaveHtmlAction();
        ASSERT_TRUE(saveList->isEnabled());
        const QString out = env.Path(QString("out-%1").arg(c.name));
        Answer(Eml(out));
        bool sawBusy = false, panesOff = false, dialogUp = false;
        QString savingLine, itemLine;
        int bar = -1;
        // A zero-interval timer fires each time the save lets the event loop run, so the checks
        // run from inside OnSave.
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            // Waits until the frame is busy and the saving line has text. It records only once,
            // because savingLine is non-empty after the first capture.
            if (!frame->IsBusy() || savingLine.size() || !frame->ProgressDialog()->SavingLine()->text().size())
                return;
            sawBusy = true;
            panesOff = !frame->FolderView()->Tree()->isEnabled() && !saveList->isEnabled();
            dialogUp = frame->ProgressDialog()->isVisible();
            savingLine = frame->ProgressDialog()->SavingLine()->text();
            itemLine = frame->ProgressDialog()->ItemLine()->text();
            bar = frame->ProgressDialog()->Bar()->value();
            if (c.during == During::Cancel)
                frame->OnCancelProcess();
            if (c.during == During::Close)
                frame->close();
        });
        watcher.start();
        // Confirms the close's question in the close case.
        env.prompter.defaultAnswer = true;
        frame->OnSave();
        watcher.stop();
        EXPECT_TRUE(sawBusy);
        EXPECT_TRUE(panesOff);
        EXPECT_TRUE(dialogUp);
        EXPECT_TRUE(QRegularExpression("^Saving \\d+ of 30$").match(savingLine).hasMatch()) << savingLine.toStdString();
        EXPECT_TRUE(itemLine.startsWith("Mail ")) << itemLine.toStdString();
        EXPECT_GT(bar, 0);
        const int saved = FilesUnder(out).size();
        if (c.allSaved) {
            EXPECT_EQ(saved, kMails);
            EXPECT_TRUE(env.prompter.messages.isEmpty());
            EXPECT_EQ(seen.shown, 1);
        } else {
            // Fewer than all files written proves the stop took effect before the end.
            EXPECT_LT(saved, kMails);
            // A save that did not end is never shown as a success.
            EXPECT_EQ(seen.shown, 0);
            ASSERT_FALSE(env.prompter.messages.isEmpty());
            EXPECT_EQ(
                env.prompter.messages.last(),
                QString("The save was stopped before its end.\nItems saved: %1, skipped: 0, failed: 0.").arg(saved));
        }
        // Only the confirmed close hides the frame.
        EXPECT_EQ(frame->isVisible(), c.frameOpen);
        EXPECT_FALSE(frame->IsBusy());
        // The cancel request does not outlive the save it stopped.
        EXPECT_FALSE(frame->CancelRequested());
        EXPECT_TRUE(saveList->isEnabled());
    }
}

// Every output that wrote all its items ends with its Saved Files dialog, and
// the location opens the folder on disk that holds what was written.
TEST_F(FrameSaving, EachOutputEndsWithItsSavedFilesDialog)
{
    ASSERT_TRUE(Scan(BuildMails(env.Path("mails.pst"))));
    Folder("Inbox")->setCheckState(0, Qt::Checked);
    const QString root = env.Path("Maildir");
    // Points the mail-store output at root. The cur, new and tmp folders make ".Archive" a Maildir
    // folder that the "Archive" key can name.
    env.profile->WriteString(ProfileNames::kMailStoreSection, ProfileNames::kMailStoreRoot, root);
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(root + "/.Archive/" + sub);
    struct Case {
        const char* name;
        bool outlook;
        bool store;
        QString key;
        QString text;
        QString opens;
    } cases[] = {
        {"eml", false, false, "", Txt::kSavedFilesText, env.Path("eml") + "/"},
        {"msg", true, false, "", Txt::kSavedOutlookText, env.Path("msg") + "/"},
        {"mail-store inbox", false, true, "INBOX", Txt::kSavedFilesText, root},
        {"mail-store folder", false, true, "Archive", Txt::kSavedFilesText, root + "/.Archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own plain-file destination; the mail-store cases write under root
        // instead.
        SaveWizardOptions o = Eml(env.Path(c.name));
        o.saveToOutlook = c.outlook;
        o.saveToStore = c.store;
        o.storeFolderKey = c.key;
        Answer(o);
        // Reset per case because SetUp ran only once for this test.
        seen = SavedFilesSeen();
        env.prompter.messages.clear();
        frame->OnSave();
        EXPECT_TRUE(env.prompter.messages.isEmpty()) << env.prompter.messages.join('\n').toStdString();
        EXPECT_EQ(seen.shown, 1);
        EXPECT_TRUE(seen.storesText.isEmpty());
        EXPECT_TRUE(seen.stores.isEmpty());
        EXPECT_EQ(seen.locationText, c.text);
        EXPECT_EQ(seen.counts, QString("Items saved: %1, skipped: 0, failed: 0.").arg(kMails));
        EXPECT_EQ(seen.location, c.opens);
        EXPECT_EQ(seen.opened, QList<QUrl>{QUrl::fromLocalFile(c.opens)});
    }
}

// A node page of the Inbox's items that the disk does not give (a bad
// sector) hides them from the save's listing: the items read are saved and
// counted, and the end of the save says that it did not complete and what
// could not be read, instead of the Saved Files dialog.
TEST_F(FrameSaving, ASaveThatCouldNotReadAPageIsNotToldAsComplete)
{
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 0, {4, 4, 3}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    uint64_t last = 0;
    for (int i = 0; i < 6; ++i)
        last = b.AddMessage(inbox, {.subject = QStringLiteral("Mail %1").arg(i), .body = "body"});
    ASSERT_TRUE(b.Build());
    const QString pst = env.Path("failing.pst");
    ASSERT_TRUE(b.WriteFile(pst));
    // The node-tree leaf page holding the last message. It must differ from Inbox's own leaf, or
    // the folder itself would go missing from the scan.
    const uint64_t bad = b.NbtLeafOf(last);
    ASSERT_NE(bad, b.NbtLeafOf(inbox));
    // The quick scan walks the node pages of folders only: it does not meet
    // the page.
    std::optional<BadPage> badPage(bad);
    ASSERT_TRUE(Scan(pst));
    // Confirms that the scan did not meet the page, so any fault comes from the save.
    EXPECT_TRUE(frame->Engine()->ScanReadFaults().Empty());
    Folder("Inbox")->setCheckState(0, Qt::Checked);
    const QString out = env.Path("eml");
    Answer(Eml(out));
    frame->OnSave();
    // Ends the fault as soon as the save returns, so later reads are unaffected.
    badPage.reset();

    EXPECT_EQ(seen.shown, 0);
    const qsizetype saved = FilesUnder(out).size();
    EXPECT_GT(saved, 0);
    // Some of the six items were read and saved, but not all of them.
    EXPECT_LT(saved, 6);
    ASSERT_EQ(env.prompter.messages.size(), 1);
    // The message names the unread offset, the destination from the frame's last save outcome, and
    // the number of files actually on disk.
    EXPECT_EQ(env.prompter.messages[0],
              QStringLiteral("The save did not complete: 1 area of the file could not be read (Input/output error at "
                             "offset %1): the folders and items on them may be missing. The items that could be read "
                             "were saved to %2\nItems saved: %3, skipped: 0, failed: 0.")
                  .arg(bad)
                  .arg(frame->LastSaveOutcome().destination)
                  .arg(saved));
}

// Split after every item: the dialog lists exactly the store files on disk.
TEST_F(FrameSaving, PstSplitListsEveryStoreFileWritten)
{
    ASSERT_TRUE(Scan(BuildMails(env.Path("mails.pst"))));
    Folder("Inbox")->setCheckState(0, Qt::Checked);
    SaveWizardOptions o = Eml(env.Path("pst"));
    o.saveToOutlook = o.saveToStore = true;
    Answer(o);
    // With a limit of one byte, every item exceeds it, so each store takes exactly one item.
    frame->SetSplitBytes(1);
    frame->OnSave();
    EXPECT_TRUE(env.prompter.messages.isEmpty()) << env.prompter.messages.join('\n').toStdString();
    ASSERT_EQ(seen.shown, 1);
    QStringList onDisk;
    // entryList gives bare names, so the folder is prepended to compare them with the full paths
    // in the dialog's list.
    for (const QString& name : QDir(o.savePath).entryList({"*.PST"}, QDir::Files))
        onDisk << o.savePath + "/" + name;
    // One store for each item: a split starts the next store only for an
    // item to go into it, so none is left empty after the last.
    EXPECT_EQ(onDisk.size(), kMails);
    // Sorted so that only the set of stores counts, not the order the dialog lists them in.
    QStringList listed = seen.stores;
    listed.sort();
    EXPECT_EQ(listed, onDisk);
    EXPECT_EQ(seen.opened, QList<QUrl>{QUrl::fromLocalFile(o.savePath + "/")});
}

TEST_F(FrameSaving, ResultTexts)
{
    // Builds an outcome with one skipped item and destination "/out/". Its error text is the
    // select-folders text when the save never started and a problem text otherwise.
    auto outcome = [](bool started, bool cancelled, bool stopped, uint32_t failed, QStringList stores,
                      QStringList storeErrors, uint32_t saved = 4) {
        SaveOutcome o;
        o.started = started;
        o.cancelled = cancelled;
        o.stopped = stopped;
        o.saved = saved;
        o.skipped = 1;
        o.failed = failed;
        o.error = started ? "Some problem occurs while saving: gone" : "Please select folder(s) to save";
        o.destination = "/out/";
        o.stores = stores;
        o.storeErrors = storeErrors;
        return o;
    };
    // pst keeps the option defaults, which the expectations below show produce the PST wording;
    // eml turns both store outputs off.
    SaveWizardOptions pst, eml;
    eml.saveToOutlook = eml.saveToStore = false;
    const QString counts = "Items saved: 4, skipped: 1, failed: 0.";
    struct Case {
        SaveOutcome outcome;
        SaveWizardOptions options;
        QString expected;
    } cases[] = {
        {outcome(false, false, false, 0, {}, {}), eml, "Please select folder(s) to save"},
        // Everything written (empty rows skipped): the Saved Files dialog, no message.
        {outcome(true, false, false, 0, {}, {}), eml, ""},
        {outcome(true, false, false, 0, {}, {}, 0), eml,
         "No item was saved: the checked folders hold no item that could be saved.\n"
         "Items saved: 0, skipped: 1, failed: 0."},
        {outcome(true, false, false, 2, {}, {}), eml,
         "The save did not complete: some items could not be saved. The other items were saved to /out/\n"
         "Items saved: 4, skipped: 1, failed: 2."},
        {outcome(true, true, false, 0, {}, {}), eml, "The save was stopped before its end.\n" + counts},
        // A store finished before the stop holds its items: the end names it.
        {outcome(true, false, true, 0, {"/out/A.PST"}, {}), pst,
         "The save stopped: Some problem occurs while saving: gone\nPST files written:\n/out/A.PST\n" + counts},
        // A writer killed in the second store: the end names the file it was
        // writing, and that it is gone, beside the one it finished.
        {outcome(true, false, true, 2, {"/out/A.PST"},
                 {"/out/A(1).PST: the store writer stopped (the unfinished file "
                  "was removed)"}),
         pst,
         "The save stopped: Some problem occurs while saving: gone\nPST files that could not be finished:\n"
         "/out/A(1).PST: the store writer stopped (the unfinished file was removed)\nPST files written:\n/out/A.PST\n"
         "Items saved: 4, skipped: 1, failed: 2."},
        {outcome(true, false, false, 0, {"/out/A.PST", "/out/A(1).PST"}, {}), pst, ""},
        {outcome(true, false, false, 0, {"/out/A.PST"}, {}, 0), pst,
         "No item was saved: the checked folders hold no item that could be saved.\n"
         "PST files written (without items):\n/out/A.PST\nItems saved: 0, skipped: 1, failed: 0."},
        {outcome(true, false, false, 1, {"/out/A.PST"}, {}), pst,
         "The save did not complete.\nPST files written:\n/out/A.PST\nItems saved: 4, skipped: 1, failed: 1."},
        {outcome(true, false, false, 0, {}, {}), pst, "The save did not complete.\n" + counts},
        {outcome(true, false, false, 0, {}, {"/out/A.PST: FAILED: disk full"}), pst,
         "The save did not complete.\nPST files that could not be finished:\n/out/A.PST: FAILED: disk full\n" + counts},
    };
    // SaveResultText is static, so the texts are checked without running a save.
    for (const Case& c : cases)
        EXPECT_EQ(CMainFrame::SaveResultText(c.outcome, c.options), c.expected);
}

}  // namespace
