// The real frame, driven end to end: Select File with scripted answers, the
// scan of real and fixture files, Cancel, close during a scan, the busy
// refusal and the advance-scan choice.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <gtest/gtest.h>

#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/history_combo.h"
#include "app/list_view.h"
#include "app/main_frame.h"
#include "app/preview_view.h"
#include "app/safe_html_view.h"
#include "app/source_selection_dlg.h"
#include "app/strings.h"
#include "app/type_pane.h"
#include "app/work_folders.h"
#include "app_test_support.h"
#include "engine/pst_engine.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "web/web_test_support.h"

namespace {

struct Row {
    int depth;
    QString text;
    int image;
    bool bold;
    bool expanded;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.depth << " '" << r.text.toStdString() << "' image " << r.image << (r.bold ? " bold" : "")
              << (r.expanded ? " expanded" : "");
}

// The tree below the root item, depth first (1 = child of the root).
void GuiRows(QTreeWidgetItem* item, int depth, std::vector<Row>& out)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        out.push_back({depth, child->text(0), child->data(0, ImageRole).toInt(), child->data(0, BoldRole).toBool(),
                       child->isExpanded()});
        GuiRows(child, depth + 1, out);
    }
}

// What the engine alone gives for the file (as the inspection tool shows it).
// The engine locks its file, so this runs while no other engine holds it.
std::vector<Row> EngineRows(const QString& path, uint8_t mode, bool* rootExpanded)
{
    QTemporaryDir work;
    RecordingTreeSink tree;
    CPstEngine engine(work.filePath("TempBkp/"), CEngineHooks{.rootItem = tree.Top()});
    std::vector<Row> rows;
    const bool opened = engine.OpenSourceFile(path);
    EXPECT_TRUE(opened) << path.toStdString();
    if (!opened)
        return rows;
    engine.Scan(&tree, mode);
    for (const auto& [item, depth] : tree.Walk()) {
        const auto& n = tree.At(item);
        rows.push_back({depth, n.text, n.image, n.bold, n.expanded});
    }
    *rootExpanded = tree.At(tree.Top()).expanded;
    return rows;
}

// A store of folders at three depths, each holding messages: the scan stops
// partway when the first pump asks it to, so a stop is seen in the tree.
QString FixtureStore(const QString& path, const QStringList& names = {})
{
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 1, {4, 4, 3}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    uint64_t parent = nids.top;
    const int count = names.isEmpty() ? 12 : int(names.size());
    for (int i = 0; i < count; ++i) {
        pstfix::FolderSpec spec;
        spec.name = names.isEmpty() ? QString("Folder %1").arg(i, 2, 10, QChar('0')) : names.at(i);
        const uint64_t folder = b.AddFolder(i % 3 == 0 ? nids.top : parent, spec);
        if (i % 3 == 0)
            parent = folder;
        for (int m = 0; m < 2; ++m) {
            pstfix::MessagePlan message;
            message.subject = QString("Message %1.%2").arg(i).arg(m);
            message.body = QString("Body %1 ").arg(i).repeated(20);
            b.AddMessage(folder, message);
        }
    }
    b.Build();
    b.WriteFile(path);
    return path;
}

class FrameScan : public ::testing::Test {
protected:
    void SetUp() override { frame = ShownFrame(env); }

    // The source dialog gets the file and a temporary folder; during() runs
    // from the first events the scan pumps.
    void AnswerSource(const QString& pst, std::function<void()> during = {})
    {
        env.dialogs.script = [this, pst, during](QDialog& d) -> int {
            if (auto* src = qobject_cast<CSourceSelectionDlg*>(&d)) {
                src->PstBox()->setEditText(pst);
                src->TempBox()->setEditText(env.dir.path());
                if (during)
                    QTimer::singleShot(0, frame.get(), during);
                src->OnOkButton();
                return src->result();
            }
            if (qobject_cast<CInformationDlg*>(&d)) {
                progressHiddenForInformation = !frame->ProgressDialog()->isVisible();
                return QDialog::Accepted;
            }
            return QDialog::Rejected;
        };
    }

    QTreeWidgetItem* Root() const { return frame->FolderView()->Tree()->topLevelItem(0); }

    // The sample file when the samples are there, else a fixture store.
    QString ScanSource(const char* sample)
    {
        const QString path = SampleFile(sample);
        if (!path.isEmpty())
            return path;
        return FixtureStore(env.Path("store.pst"));
    }

    // Advance Settings, OK with the box ticked (it posts a Select File).
    void TickAdvanceScan()
    {
        const ScriptedDialogs::Script previous = env.dialogs.script;
        env.dialogs.script = [](QDialog& d) -> int {
            auto* adv = qobject_cast<CAdvanceScanDlg*>(&d);
            EXPECT_NE(adv, nullptr);
            adv->Box()->setChecked(true);
            adv->accept();
            return adv->result();
        };
        frame->OnAdvanceSettings();
        env.dialogs.script = previous;
    }

    // Folders below the root, at every depth.
    size_t FolderCount() const
    {
        std::vector<Row> rows;
        GuiRows(Root(), 1, rows);
        return rows.size();
    }

    void ExpectScanFinished(const char* page = "completed.html")
    {
        EXPECT_FALSE(frame->IsBusy());
        EXPECT_FALSE(frame->ProgressDialog()->isVisible());
        EXPECT_TRUE(frame->FolderView()->Tree()->isEnabled());
        EXPECT_TRUE(frame->TypePane()->isEnabled());
        EXPECT_TRUE(frame->ListView()->Report()->isEnabled());
        EXPECT_TRUE(frame->Preview()->GetBodyDlg()->isEnabled());
        EXPECT_EQ(frame->Preview()->PagePath(), env.services.pageFolder + page);
        EXPECT_TRUE(frame->Preview()->FullPage());
        EXPECT_EQ(frame->Preview()->GetBodyDlg()->Text(), Txt::kBodyClickItem);
        EXPECT_TRUE(frame->TypePaneSmall());
    }

    TestEnv env;
    std::unique_ptr<CMainFrame> frame;
    bool progressHiddenForInformation = false;
};

TEST_F(FrameScan, QuickScanOfRealFilesShowsTheEngineTree)
{
    // The samples that are there, and a fixture store (also an OST file).
    QStringList files;
    for (const char* name : {"libyal-outlook.pst", "aspose-net-Outlook.pst", "pstsdk-sample2-ansi.pst",
                             "vitam-ContactCalendar-test.pst", "aspose-net-SampleOstFile.ost"}) {
        if (const QString pst = SampleFile(name); !pst.isEmpty())
            files << pst;
    }
    files << FixtureStore(env.Path("store.ost"));
    for (const QString& pst : files) {
        const std::string name = QFileInfo(pst).fileName().toStdString();
        bool rootExpanded = false;
        const std::vector<Row> expected = EngineRows(pst, SCAN_MODE_QUICK, &rootExpanded);
        env.dialogs.runs.clear();
        env.prompter.messages.clear();
        AnswerSource(pst);
        frame->OnSelectFile();

        EXPECT_EQ(env.dialogs.runs, (QStringList{"CSourceSelectionDlg", "CInformationDlg"})) << name;
        EXPECT_TRUE(progressHiddenForInformation) << name;
        EXPECT_TRUE(env.prompter.messages.isEmpty()) << name;
        ExpectScanFinished();
        ASSERT_NE(frame->Engine(), nullptr);
        EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_QUICK);
        EXPECT_EQ(frame->LastSourcePath(), pst);

        ASSERT_EQ(frame->FolderView()->Tree()->topLevelItemCount(), 1) << name;
        QTreeWidgetItem* root = Root();
        EXPECT_EQ(root->text(0), pst);
        EXPECT_EQ(root->data(0, ImageRole).toInt(), 9);

        std::vector<Row> shown;
        GuiRows(root, 1, shown);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(shown, expected) << name;
        EXPECT_EQ(root->isExpanded(), rootExpanded) << name;
        // Every line, the root's too, has its own box, unticked: nothing
        // shows as chosen for Save that Save would not save.
        for (QTreeWidgetItemIterator it(root); *it; ++it)
            EXPECT_EQ((*it)->checkState(0), Qt::Unchecked);
    }
}

TEST_F(FrameScan, SaveNeedsAScanAndACheckedFolder)
{
    int optionsAsked = 0;
    frame->SetSaveOptionsSource([&](SaveWizardOptions&) {
        ++optionsAsked;
        return false;  // the person cancels the wizard
    });
    frame->OnSave();  // no scan yet: nothing at all
    EXPECT_TRUE(env.prompter.messages.isEmpty());
    const QString pst = ScanSource("pstsdk-sample1.pst");
    AnswerSource(pst);
    frame->OnSelectFile();
    // Nothing is ticked after a scan, and Save says so.
    frame->OnSave();
    EXPECT_EQ(env.prompter.messages, QStringList{Txt::kSelectFoldersToSave});
    ASSERT_GT(Root()->childCount(), 0);
    // One click on the root's box ticks every line, and Save goes on: a
    // ticked folder passes the check, the save asks for its options, and a
    // cancelled wizard ends it without a further message.
    FolderTree* tree = frame->FolderView()->Tree();
    const QRect line = tree->visualItemRect(Root());
    QPoint box(-1, line.center().y());
    for (int x = 0; x < line.right() && box.x() < 0; ++x) {
        QTreeWidgetItem* hit = nullptr;
        if (tree->HitTest({x, box.y()}, &hit) == FolderTree::Hit::CheckBox && hit == Root())
            box.setX(x + 2);
    }
    ASSERT_GE(box.x(), 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    for (QTreeWidgetItemIterator it(Root()); *it; ++it)
        EXPECT_EQ((*it)->checkState(0), Qt::Checked) << (*it)->text(0).toStdString();
    EXPECT_EQ(optionsAsked, 0);
    frame->OnSave();
    EXPECT_EQ(optionsAsked, 1);
    EXPECT_EQ(env.prompter.messages, QStringList{Txt::kSelectFoldersToSave});
}

TEST_F(FrameScan, OpenFailureShowsTheEngineTextAndStillFinishes)
{
    // The file goes away between the dialog's checks and the scan.
    const QString pst = WriteFile(env.Path("vanishing.pst"), QByteArray(100, 'z'));
    env.dialogs.script = [&](QDialog& d) -> int {
        auto* src = qobject_cast<CSourceSelectionDlg*>(&d);
        src->PstBox()->setEditText(pst);
        src->TempBox()->setEditText(env.dir.path());
        src->OnOkButton();
        QFile::remove(pst);
        return src->result();
    };
    frame->OnSelectFile();
    ASSERT_EQ(env.prompter.messages.size(), 1);
    EXPECT_EQ(env.prompter.messages.first(), "Unable to open sorce file");
    EXPECT_EQ(env.dialogs.runs, QStringList{"CSourceSelectionDlg"});
    EXPECT_EQ(Root()->childCount(), 0);
    // No scan happened: the page asks for a file again.
    ExpectScanFinished("SelFolder.mht");
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::NotOpened);
}

QString FixtureWithoutNbtRoot(const QString& path)
{
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 1, {3, 4, 3}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    pstfix::FolderSpec inboxSpec;
    inboxSpec.name = "Inbox";
    const uint64_t inbox = b.AddFolder(nids.top, inboxSpec);
    pstfix::FolderSpec projects;
    projects.name = "Projects";
    const uint64_t sub = b.AddFolder(inbox, projects);
    // Folders with messages are the ones the page scan can bring back.
    for (int i = 0; i < 4; ++i) {
        pstfix::MessagePlan m;
        m.subject = QString("Message %1").arg(i);
        m.body = QString("Body %1 ").repeated(100);
        b.AddMessage(i % 2 ? inbox : sub, m);
    }
    b.Build();
    b.ZeroPage(b.NbtRootOffset());
    b.WriteFile(path);
    return path;
}

TEST_F(FrameScan, QuickScanThatFindsNothingSwitchesToTheAdvanceScan)
{
    const QString pst = FixtureWithoutNbtRoot(env.Path("nbt.pst"));
    bool rootExpanded = false;
    ASSERT_TRUE(EngineRows(pst, SCAN_MODE_QUICK, &rootExpanded).empty());

    const CPstEngine* engineAtMessage = nullptr;
    bool progressUpAtMessage = false;
    AnswerSource(pst);
    struct : IPrompter {
        std::function<void(const QString&)> onMessage;
        void Message(const QString& t) override { onMessage(t); }
        bool AskYesNo(const QString&) override { return true; }
    } watch;
    watch.onMessage = [&](const QString& t) {
        env.prompter.messages << t;
        engineAtMessage = frame->Engine();
        progressUpAtMessage = frame->ProgressDialog()->isVisible();
    };
    env.services.prompter = &watch;
    frame = std::make_unique<CMainFrame>(*env.profile, env.services);
    frame->SetPumpThrottle(0);
    frame->show();

    frame->OnSelectFile();
    EXPECT_EQ(env.prompter.messages, QStringList{Txt::kSwitchingToAdvance});
    EXPECT_TRUE(progressUpAtMessage);
    // No information dialog after an advance scan; the same engine ran both.
    EXPECT_EQ(env.dialogs.runs, QStringList{"CSourceSelectionDlg"});
    ASSERT_NE(frame->Engine(), nullptr);
    EXPECT_EQ(frame->Engine(), engineAtMessage);
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_ADVANCE);
    QStringList names;
    for (QTreeWidgetItemIterator it(Root()); *it; ++it)
        names << (*it)->text(0);
    EXPECT_TRUE(names.contains("Inbox")) << names.join("|").toStdString();
    EXPECT_TRUE(names.contains("Projects")) << names.join("|").toStdString();
    ExpectScanFinished();
}

// True when the label draws its text as the characters they are: the same
// pixels as a plain-text label of the same text, font, size and palette.
bool DrawsAsPlainText(const QLabel* label, Qt::TextFormat reference = Qt::PlainText)
{
    QLabel plain;
    plain.setTextFormat(reference);
    plain.setText(label->text());
    plain.setFont(label->font());
    plain.setPalette(label->palette());
    plain.setAlignment(label->alignment());
    plain.setWordWrap(label->wordWrap());
    plain.setIndent(label->indent());
    plain.setMargin(label->margin());
    plain.resize(label->size());
    // Text only, on the same white ground.
    auto draw = [](QLabel* w) {
        QImage image(w->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    return draw(const_cast<QLabel*>(label)) == draw(&plain);
}

TEST_F(FrameScan, NamesFromTheFileStayPlainText)
{
    const QStringList names = {"<b>Bold</b> &amp; <i>more</i>", "<img src=\"/etc/hostname\">x",
                               "<font color=red>Red</font>", "<a href=\"https://example.com\">link</a>"};
    const QString pst = FixtureStore(env.Path("names.pst"), names);
    AnswerSource(pst);
    frame->OnSelectFile();
    ExpectScanFinished();
    QStringList shown;
    for (QTreeWidgetItemIterator it(Root()); *it; ++it)
        shown << (*it)->text(0);
    for (const QString& name : names)
        EXPECT_TRUE(shown.contains(name)) << name.toStdString();

    // The progress window's status line, a label that could render markup,
    // shows each folder name as the engine hands it over.
    QLabel* status = frame->ProgressDialog()->StatusLine();
    status->resize(400, 30);
    EXPECT_TRUE(names.contains(status->text())) << status->text().toStdString();
    for (const QString& name : names) {
        frame->ProgressDialog()->SetStatusText(name);
        ASSERT_TRUE(Qt::mightBeRichText(status->text()));
        EXPECT_TRUE(DrawsAsPlainText(status)) << name.toStdString();
        // The comparison tells the two apart.
        EXPECT_FALSE(DrawsAsPlainText(status, Qt::RichText)) << name.toStdString();
    }
}

TEST_F(FrameScan, PanesAreDisabledAndTheProgressPageShownWhileScanning)
{
    const QString pst = ScanSource("libyal-outlook.pst");
    frame->HidePreviewPane();  // a contact listing had pushed the preview out
    bool checked = false;
    AnswerSource(pst, [&] {
        checked = true;
        EXPECT_TRUE(frame->IsBusy());
        EXPECT_GT(frame->PumpDepth(), 0);
        EXPECT_FALSE(frame->FolderView()->Tree()->isEnabled());
        EXPECT_FALSE(frame->TypePane()->isEnabled());
        EXPECT_FALSE(frame->ListView()->Report()->isEnabled());
        EXPECT_FALSE(frame->ListView()->Planner()->isEnabled());
        EXPECT_FALSE(frame->Preview()->GetBodyDlg()->isEnabled());
        EXPECT_TRUE(frame->ProgressDialog()->isVisible());
        EXPECT_TRUE(frame->ProgressDialog()->KeepVisible());
        EXPECT_EQ(frame->Preview()->PagePath(), env.services.pageFolder + "progress.html");
        EXPECT_TRUE(frame->Preview()->FullPage());
        EXPECT_FALSE(frame->PreviewHidden());
        EXPECT_FALSE(frame->TypePane()->Dialog()->EmptyText()->isHidden());
    });
    frame->OnSelectFile();
    EXPECT_TRUE(checked);
    ExpectScanFinished();
}

// What the preview really draws: the page the HTML viewer has loaded, when
// it is the one visible, else the text box's text.
QString PreviewShows(CMainFrame& frame)
{
    CPreviewBodyDlg* body = frame.Preview()->GetBodyDlg();
    if (body->PageShown())
        return body->Browser()->page()->title();
    return body->TextBox()->isVisible() ? body->Text() : QString();
}

// The pages say what is happening: the completed page behind the dialog that
// says the scan completed, and nothing of the last file (its listed rows,
// the body of its previewed item) while the next file is scanned.
TEST_F(FrameScan, PagesShowTheScanOfTheFileBeingScannedOnly)
{
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 1, {}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    b.AddMessage(b.AddFolder(nids.top, {.name = "Mail"}),
                 {.subject = "First file mail", .html = "<html><head><title>First file body</title></head></html>"});
    ASSERT_TRUE(b.Build());
    const QString first = env.Path("first.pst");
    ASSERT_TRUE(b.WriteFile(first));

    QString behindInformation;
    AnswerSource(first);
    const ScriptedDialogs::Script answer = env.dialogs.script;
    env.dialogs.script = [&](QDialog& d) {
        if (qobject_cast<CInformationDlg*>(&d)) {
            WaitUntil([&] { return PreviewShows(*frame) == "Scan completed"; }, 10000);
            behindInformation = PreviewShows(*frame);
        }
        return answer(d);
    };
    frame->OnSelectFile();
    EXPECT_EQ(behindInformation, "Scan completed");
    ExpectScanFinished();
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(*frame) == "Scan completed"; }));

    // The item of the first file previewed.
    QTreeWidgetItem* mail = Root()->child(0)->child(1);
    ASSERT_EQ(mail->text(0), "Mail");
    frame->OnFolderSelected(mail->data(0, ItemIdRole).value<TreeItemId>());
    ASSERT_TRUE(WaitUntil([&] { return frame->ListView()->Model()->Count() == 1 && !frame->LoadRunning(); }));
    QTableView* report = frame->ListView()->Report();
    report->selectionModel()->select(report->model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(*frame) == "First file body"; }));

    // The next file: from the scan's first pump to its end, only its own
    // pages show, never the first file's body or rows.
    QStringList shownDuringScan;
    bool rowsLeft = true;
    AnswerSource(FixtureStore(env.Path("second.pst")), [&] {
        rowsLeft = frame->ListView()->Model()->Count() != 0;
        shownDuringScan << PreviewShows(*frame);
        WaitUntil([&] { return PreviewShows(*frame) == "Scanning"; }, 10000);
        shownDuringScan << PreviewShows(*frame);
    });
    frame->OnSelectFile();
    EXPECT_FALSE(rowsLeft);
    ASSERT_EQ(shownDuringScan.size(), 2);
    EXPECT_NE(shownDuringScan[0], "First file body");
    EXPECT_EQ(shownDuringScan[1], "Scanning");
    ExpectScanFinished();
    EXPECT_NE(PreviewShows(*frame), "First file body");
    EXPECT_NE(PreviewShows(*frame), "Scanning");
    EXPECT_TRUE(WaitUntil([&] { return PreviewShows(*frame) == "Scan completed"; }));
}

TEST_F(FrameScan, CancelWithConfirmationStopsTheScanAndTheEndStepsStillRun)
{
    const QString pst = ScanSource("libyal-outlook.pst");
    bool rootExpanded = false;
    const size_t full = EngineRows(pst, SCAN_MODE_QUICK, &rootExpanded).size();
    ASSERT_GT(full, 1u);

    // First a No: nothing stops, and the scan completes.
    env.prompter.defaultAnswer = false;
    AnswerSource(pst, [this] { frame->ProgressDialog()->CancelButton()->click(); });
    frame->OnSelectFile();
    EXPECT_EQ(env.prompter.questions, QStringList{Txt::kConfirmStop});
    EXPECT_EQ(FolderCount(), full);
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::Completed);
    EXPECT_EQ(env.dialogs.runs.count("CInformationDlg"), 1);
    ExpectScanFinished();

    // Then a Yes: the scan stops at its next pump, with fewer folders; no
    // information dialog tells of a completed scan and the page says the
    // scan was stopped.
    env.prompter.defaultAnswer = true;
    env.prompter.questions.clear();
    env.dialogs.runs.clear();
    frame->OnSelectFile();
    EXPECT_EQ(env.prompter.questions, QStringList{Txt::kConfirmStop});
    EXPECT_TRUE(frame->CancelRequested());
    EXPECT_LT(FolderCount(), full);
    EXPECT_EQ(env.dialogs.runs, QStringList{"CSourceSelectionDlg"});
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::Stopped);
    EXPECT_TRUE(env.prompter.messages.isEmpty());
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_QUICK);
    ExpectScanFinished("stopped.html");
}

// A stop signal (the program is to end) stops the scan as Cancel does,
// without a question, and nothing new starts afterwards: every later pump
// asks to stop, requests posted to the frame are dropped, and Select File
// and Save do nothing.
TEST_F(FrameScan, StopForSignalStopsTheScanAndNothingNewStarts)
{
    const QString pst = ScanSource("libyal-outlook.pst");
    bool rootExpanded = false;
    const size_t full = EngineRows(pst, SCAN_MODE_QUICK, &rootExpanded).size();
    ASSERT_GT(full, 1u);

    AnswerSource(pst, [this] { frame->StopForSignal(); });
    frame->OnSelectFile();
    EXPECT_TRUE(frame->StoppingForSignal());
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::Stopped);
    EXPECT_LT(FolderCount(), full);
    EXPECT_EQ(env.dialogs.runs, QStringList{"CSourceSelectionDlg"});
    EXPECT_TRUE(env.prompter.questions.isEmpty());
    ExpectScanFinished("stopped.html");

    frame->SetPumpThrottle(0);
    QCoreApplication::postEvent(frame.get(), new FrameEvent(FrameEvent::SelectFile));
    QCoreApplication::postEvent(frame.get(), new FrameEvent(FrameEvent::FolderSelected, frame->RootItem()));
    QSignalSpy requests(frame.get(), &CMainFrame::folderRequested);
    EXPECT_TRUE(frame->PumpMessages());
    frame->OnSelectFile();
    frame->OnSave();
    EXPECT_EQ(requests.size(), 0);
    EXPECT_EQ(env.dialogs.runs, QStringList{"CSourceSelectionDlg"});
    EXPECT_TRUE(env.prompter.messages.isEmpty());
}

TEST_F(FrameScan, StoppedAdvanceScanKeepsTheFoldersItFound)
{
    const QString pst = FixtureStore(env.Path("store.pst"));
    bool rootExpanded = false;
    const size_t full = EngineRows(pst, SCAN_MODE_ADVANCE, &rootExpanded).size();
    ASSERT_GT(full, 1u);
    TickAdvanceScan();
    QCoreApplication::removePostedEvents(frame.get());  // the Select File it posts

    // Cancel, confirmed, as soon as the advance scan shows folders (it
    // shows what the live trees give before it reads page by page).
    std::vector<Row> atStop;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, frame.get(), [&] {
        if (!frame->IsBusy() || Root() == nullptr || Root()->childCount() == 0)
            return;
        poll.stop();
        GuiRows(Root(), 1, atStop);
        frame->ProgressDialog()->CancelButton()->click();
    });
    AnswerSource(pst, [&] { poll.start(); });
    frame->OnSelectFile();
    ASSERT_FALSE(atStop.empty());
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_ADVANCE);
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::Stopped);
    // Every folder on screen when the user stopped is still there.
    std::vector<Row> after;
    GuiRows(Root(), 1, after);
    for (const Row& row : atStop)
        EXPECT_NE(std::find_if(after.begin(), after.end(), [&](const Row& r) { return r.text == row.text; }),
                  after.end())
            << row;
    EXPECT_GE(after.size(), atStop.size());
    ExpectScanFinished("stopped.html");
}

TEST_F(FrameScan, FileWithoutPstDataSaysSo)
{
    const QString page = WriteFile(env.Path("saved-page.pst"), QByteArray("<!DOCTYPE html><html><body>") +
                                                                   QByteArray(20000, 'p') + "</body></html>");
    AnswerSource(page);
    frame->OnSelectFile();
    // The quick scan finds nothing and switches; the advance scan finds no
    // PST structure anywhere and says so.
    EXPECT_EQ(env.prompter.messages, (QStringList{Txt::kSwitchingToAdvance, CPstEngine::kNoPstDataText}));
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::NoPstData);
    EXPECT_EQ(Root()->childCount(), 0);
    ExpectScanFinished("SelFolder.mht");
}

TEST_F(FrameScan, SelectFileWhileBusyIsRefusedAndCloseWaitsForTheScan)
{
    const QString pst = ScanSource("libyal-outlook.pst");
    bool rootExpanded = false;
    const size_t full = EngineRows(pst, SCAN_MODE_QUICK, &rootExpanded).size();
    AnswerSource(pst, [this] {
        frame->SelectFileAction()->trigger();
        frame->close();
        // The close only waits: the frame is still there until the scan returns.
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->CloseRequested());
    });
    frame->OnSelectFile();
    // The confirmed close stopped the running scan at its next pump.
    EXPECT_TRUE(frame->CancelRequested());
    EXPECT_LT(FolderCount(), full);
    EXPECT_EQ(frame->LastScanOutcome(), CMainFrame::ScanOutcome::Stopped);
    // A stop is not taken for a damaged file: no switch to the advance scan.
    EXPECT_EQ(env.prompter.messages, QStringList{Txt::kStopCurrentProcess});
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_QUICK);
    EXPECT_EQ(env.prompter.questions, QStringList{Txt::kConfirmClose});
    EXPECT_EQ(env.dialogs.runs.count("CSourceSelectionDlg"), 1);
    // The end-of-scan steps ran, then the frame closed.
    EXPECT_EQ(frame->Preview()->PagePath(), env.services.pageFolder + "stopped.html");
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(FrameScan, CloseWhenIdleAsksAndNoKeepsTheFrame)
{
    env.prompter.defaultAnswer = false;
    frame->close();
    EXPECT_TRUE(frame->isVisible());
    env.prompter.defaultAnswer = true;
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(env.prompter.questions, (QStringList{Txt::kConfirmClose, Txt::kConfirmClose}));
}

TEST_F(FrameScan, AdvanceChoiceSurvivesACancelledDialogAndAppliesToOneScan)
{
    const QString pst = ScanSource("pstsdk-sample1.pst");
    int sourceRuns = 0;
    env.dialogs.script = [&](QDialog& d) -> int {
        if (auto* adv = qobject_cast<CAdvanceScanDlg*>(&d)) {
            EXPECT_FALSE(adv->Box()->isChecked());  // never pre-set
            adv->Box()->setChecked(true);
            adv->accept();
            return adv->result();
        }
        if (qobject_cast<CSourceSelectionDlg*>(&d))
            ++sourceRuns;
        return QDialog::Rejected;
    };
    frame->OnAdvanceSettings();
    QApplication::processEvents();  // the posted Select File
    EXPECT_EQ(sourceRuns, 1);
    EXPECT_TRUE(frame->AdvanceScanArmed());

    AnswerSource(pst);
    frame->OnSelectFile();
    ASSERT_NE(frame->Engine(), nullptr);
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_ADVANCE);
    EXPECT_FALSE(frame->AdvanceScanArmed());
    EXPECT_EQ(env.dialogs.runs.count("CInformationDlg"), 0);

    frame->OnSelectFile();
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_QUICK);
}

TEST_F(FrameScan, AdvanceChoiceIsClearedBeforeTheScanStarts)
{
    const QString pst = ScanSource("pstsdk-sample1.pst");
    TickAdvanceScan();
    QCoreApplication::removePostedEvents(frame.get());  // the Select File it posts
    ASSERT_TRUE(frame->AdvanceScanArmed());

    // During the advance scan the choice is already cleared, so a new choice
    // made then is kept for the next scan, not wiped when this one ends.
    bool armedDuringScan = true;
    AnswerSource(pst, [&] {
        armedDuringScan = frame->AdvanceScanArmed();
        TickAdvanceScan();
    });
    frame->OnSelectFile();
    EXPECT_FALSE(armedDuringScan);
    ASSERT_NE(frame->Engine(), nullptr);
    EXPECT_EQ(frame->Engine()->ScanMode(), SCAN_MODE_ADVANCE);
    EXPECT_TRUE(frame->AdvanceScanArmed());
}

TEST_F(FrameScan, SecondSelectFileAcceptsTheFileTheEngineStillHolds)
{
    const QString pst = ScanSource("pstsdk-sample1.pst");
    AnswerSource(pst);
    frame->OnSelectFile();
    ASSERT_NE(frame->Engine(), nullptr);
    const QString firstWork = frame->Engine()->TempFolder().m_strPath;
    env.prompter.messages.clear();
    frame->OnSelectFile();
    EXPECT_TRUE(env.prompter.messages.isEmpty()) << env.prompter.messages.join("|").toStdString();
    EXPECT_NE(frame->Engine()->TempFolder().m_strPath, firstWork);
    EXPECT_EQ(Root()->text(0), pst);
}

TEST_F(FrameScan, SecondScanIntoTheSameTempFolderKeepsItsOwnWorkingFolder)
{
    const QString pst = ScanSource("pstsdk-sample1.pst");
    const QString temp = QFileInfo(env.dir.path()).canonicalFilePath();
    AnswerSource(pst);
    frame->OnSelectFile();
    ASSERT_NE(frame->Engine(), nullptr);
    const QString first = frame->Engine()->TempFolder().m_strPath;
    EXPECT_EQ(first, temp + "/TempBkp/((0))/");
    frame->OnSelectFile();
    const QString second = frame->Engine()->TempFolder().m_strPath;
    EXPECT_EQ(second, temp + "/TempBkp/((1))/");
    // The old engine removed its own folder only; the new one's is there,
    // still private, and the record holds it alone.
    EXPECT_FALSE(QFileInfo::exists(first));
    ASSERT_TRUE(QFileInfo(second).isDir());
    EXPECT_EQ(QFileInfo(second).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(WorkFolderRecord(*env.profile).Folders(), QStringList{QDir::cleanPath(second)});
    // Closing the frame removes the last one and forgets it.
    frame.reset();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(WorkFolderRecord(*env.profile).Folders().isEmpty());
}

// The engine is never deleted while a call into it runs: the frame destroyed
// from inside a scan's pump ends the program with its message, in every
// build, instead of running on in a deleted engine.
using FrameScanDeathTest = FrameScan;
TEST_F(FrameScanDeathTest, EngineIsNeverDeletedUnderARunningCall)
{
    // A file of its own where it can be had: a shared sample may be held by
    // another process, and then no scan (and no death) would follow.
    const QString pst = FixtureStore(env.Path("store.pst"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AnswerSource(pst, [this] { frame.reset(); });
            frame->OnSelectFile();
        },
        "deleted while a call into it is running");
}

TEST_F(FrameScan, PumpReturnsTheFlagAtOnceAndDispatchesPostedRequests)
{
    EXPECT_FALSE(frame->PumpMessages());
    frame->OnCancelProcess();
    EXPECT_TRUE(frame->PumpMessages());

    FolderTreeSink& sink = *frame->TreeSink();
    const TreeItemId root = sink.InsertSorted(TREE_ITEM_NONE, "/x.pst", 9);
    const TreeItemId inbox = sink.InsertSorted(root, "Inbox", 10);
    QSignalSpy requests(frame.get(), &CMainFrame::folderRequested);
    QCoreApplication::postEvent(frame.get(), new FrameEvent(FrameEvent::FolderSelected, inbox));
    frame->PumpMessages();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().first().toULongLong(), inbox);

    // A request for a folder deleted meanwhile is dropped.
    QCoreApplication::postEvent(frame.get(), new FrameEvent(FrameEvent::FolderSelected, inbox));
    sink.DeleteItem(inbox);
    frame->PumpMessages();
    EXPECT_EQ(requests.size(), 1);
}

TEST_F(FrameScan, ShortcutsWaitWhileAStepPumps)
{
    int selectRuns = 0;
    QObject::connect(frame->SelectFileAction(), &QAction::triggered, [&] { ++selectRuns; });
    frame->activateWindow();
    QApplication::processEvents();
    // During a pump, Ctrl+R does not start Select File ...
    QTimer::singleShot(0, frame.get(), [&] { QTest::keyClick(frame.get(), Qt::Key_R, Qt::ControlModifier); });
    frame->PumpMessages();
    EXPECT_EQ(selectRuns, 0);
    // ... between steps it does.
    env.dialogs.script = [](QDialog&) { return int(QDialog::Rejected); };
    QTest::keyClick(frame.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(selectRuns, 1);
}

QString UnreadText(uint64_t at)
{
    return QStringLiteral("1 area of the file could not be read (Input/output error at offset %1): the folders and "
                          "items on them may be missing.")
        .arg(at);
}

}  // namespace

// A node page the disk does not give hides what it lists. The page of a
// folder is read by the scan: the information after a quick scan has one
// more line that says so, and an advance scan ends with the same words in a
// message. The page of a folder's items is read by its listing: the body box
// under the rows says so. A sound file's scan and listing say nothing.
TEST_F(FrameScan, TheScanAndTheListingSayWhatCouldNotBeRead)
{
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 0, {4, 4, 3}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t archive = b.AddFolder(nids.top, {.name = "Archive"});
    uint64_t lastMessage = 0;
    for (int i = 0; i < 6; ++i)
        b.AddMessage(archive, {.subject = QStringLiteral("Message %1").arg(i)});
    for (int i = 0; i < 6; ++i)
        lastMessage = b.AddMessage(inbox, {.subject = QStringLiteral("Mail %1").arg(i)});
    ASSERT_TRUE(b.Build());
    const QString pst = env.Path("failing.pst");
    ASSERT_TRUE(b.WriteFile(pst));
    const uint64_t folderPage = b.NbtLeafOf(archive);
    const uint64_t itemPage = b.NbtLeafOf(lastMessage);
    ASSERT_NE(folderPage, 0u);
    ASSERT_NE(itemPage, 0u);
    ASSERT_NE(itemPage, folderPage);
    ASSERT_NE(itemPage, b.NbtLeafOf(inbox));

    QStringList unreadLines;
    AnswerSource(pst);
    const ScriptedDialogs::Script answer = env.dialogs.script;
    env.dialogs.script = [&](QDialog& d) {
        if (qobject_cast<CInformationDlg*>(&d)) {
            const auto* line = d.findChild<QLabel*>(QStringLiteral("unread"));
            unreadLines << (line ? line->text() : QString());
        }
        return answer(d);
    };
    const auto listInbox = [&] {
        QTreeWidgetItem* top = Root()->child(0);
        for (int i = 0; top && i < top->childCount(); ++i) {
            if (top->child(i)->text(0) == "Inbox")
                frame->OnFolderSelected(top->child(i)->data(0, ItemIdRole).value<TreeItemId>());
        }
        EXPECT_TRUE(WaitUntil([&] { return !frame->LoadRunning(); }));
        return frame->ListView()->Model()->Count();
    };

    // The sound disk.
    frame->OnSelectFile();
    EXPECT_EQ(unreadLines, QStringList{QString()});
    EXPECT_EQ(listInbox(), 6);
    EXPECT_EQ(frame->Preview()->GetBodyDlg()->Text(), QString());

    {
        const BadPage bad(folderPage);
        unreadLines.clear();
        frame->OnSelectFile();
        EXPECT_EQ(unreadLines, QStringList{UnreadText(folderPage)});
        std::vector<Row> rows;
        GuiRows(Root(), 1, rows);
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.text == "Archive"; }));
        EXPECT_TRUE(env.prompter.messages.isEmpty()) << env.prompter.messages.join('\n').toStdString();

        TickAdvanceScan();
        QCoreApplication::removePostedEvents(frame.get());  // the Select File it posts
        unreadLines.clear();
        frame->OnSelectFile();
        EXPECT_TRUE(unreadLines.isEmpty());
        EXPECT_EQ(env.prompter.messages, QStringList{UnreadText(folderPage)});
    }

    const BadPage bad(itemPage);
    unreadLines.clear();
    env.prompter.messages.clear();
    frame->OnSelectFile();
    EXPECT_EQ(unreadLines, QStringList{QString()});
    EXPECT_LT(listInbox(), 6);
    EXPECT_EQ(frame->Preview()->GetBodyDlg()->Text(), UnreadText(itemPage));
    EXPECT_TRUE(env.prompter.messages.isEmpty());
}
