// The real frame after a scan: folder clicks list folders (the newest request
// wins, a close waits for the listing), row changes open items into the
// preview, Save's guards, the writer's records, help and the pane keys; on
// real files, a click lists the rows the engine gives and each kind's preview
// shows its header colour.
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "app/artwork.h"
#include "app/caption_bar.h"
#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/list_view.h"
#include "app/main_frame.h"
#include "app/preview_view.h"
#include "app/strings.h"
#include "app/type_pane.h"
#include "app_test_support.h"
#include "engine/pst_engine.h"
#include "tests/engine/items_test_util.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"

namespace {

using Recorder = items::ItemListRecorder;

// One listing as the frame ran it: the folder and the rows it ended with.
struct Listing {
    // The folder is the argument of folderListingFinished, and rows is the model's count when the
    // signal arrived.
    TreeItemId folder;
    int rows;
    bool operator==(const Listing&) const = default;
};
// Lets gtest print Listing values in failure messages.
std::ostream& operator<<(std::ostream& os, const Listing& l)
{
    return os << "{" << l.folder << ", " << l.rows << "}";
}

// The frame's composer, which fails the way a broken item would once told to.
class FailingMime : public IMimeServices {
public:
    // While throwing is false, every call goes to the real composer. Once it is true, the
    // request's subject is recorded before the throw, so a test can tell which item the frame
    // tried to open.
    MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request) override
    {
        if (!throwing)
            return m_real.BuildMimeMessage(request);
        subjects << request.subject;
        throw std::runtime_error("cannot compose");
    }
    // Sender parsing always goes to the real composer, even while throwing.
    QString SenderFromHeaders(const QString& headers) override { return m_real.SenderFromHeaders(headers); }
    bool throwing = false;
    QStringList subjects;

private:
    CMimeServices m_real;
};

class FrameBrowse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The composer is installed in the services before ShownFrame builds the frame, so the
        // frame uses FailingMime.
        env.services.mime = &mime;
        frame = ShownFrame(env);
        // Every finished listing is recorded with its folder and the row count at that moment, in
        // the order the listings finish.
        QObject::connect(frame.get(), &CMainFrame::folderListingFinished, frame.get(), [this](TreeItemId f) {
            listings.push_back({f, frame->ListView()->Model()->Count()});
        });
    }

    void Scan(const QString& path, uint8_t mode = SCAN_MODE_QUICK)
    {
        // As Select File does: the tree of the last file goes first.
        frame->TreeSink()->Clear();
        // ++scans gives each scan its own work folder (work1/, work2/, ...).
        frame->RunScan(path, env.Path(QStringLiteral("work%1/").arg(++scans)), mode);
        ASSERT_NE(frame->Engine(), nullptr);
    }

    // Folders below the root, depth first.
    std::vector<QTreeWidgetItem*> Folders() const
    {
        // Each child is pushed before its own children (depth first), and the root itself is left
        // out.
        std::vector<QTreeWidgetItem*> out;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            for (int i = 0; i < item->childCount(); ++i) {
                out.push_back(item->child(i));
                walk(item->child(i));
            }
        };
        if (QTreeWidgetItem* root = frame->FolderView()->Tree()->topLevelItem(0))
            walk(root);
        return out;
    }
    TreeItemId Folder(const QString& name) const
    {
        // Returns the id of the first folder with that exact name. Otherwise it records a failure
        // and returns TREE_ITEM_NONE.
        for (QTreeWidgetItem* item : Folders())
            if (item->text(0) == name)
                return item->data(0, ItemIdRole).value<TreeItemId>();
        ADD_FAILURE() << "no folder " << name.toStdString();
        return TREE_ITEM_NONE;
    }

    // Handles every posted request until no listing runs and none is due.
    void Settle()
    {
        // Fifty rounds of event handling let posted folder requests chain into each other.
        // Afterwards no listing may still be running.
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents();
        EXPECT_FALSE(frame->LoadRunning());
    }
    void Click(TreeItemId folder)
    {
        // Calls the slot directly, then lets any posted requests run.
        frame->OnFolderSelected(folder);
        Settle();
    }
    // Selects a row of the report as a click does.
    void SelectRow(int row)
    {
        QTableView* report = frame->ListView()->Report();
        // ClearAndSelect with Rows leaves just this whole row selected, as a mouse click does. The
        // events that follow let the frame open it.
        report->selectionModel()->select(report->model()->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QApplication::processEvents();
    }
    // The colour of the preview's frame band.
    QColor BandColor() const { return frame->Preview()->grab().toImage().pixelColor(3, 3); }

    TestEnv env;
    FailingMime mime;
    std::unique_ptr<CMainFrame> frame;
    std::vector<Listing> listings;
    int scans = 0;
};

using namespace pstfix;

// Used both to fill Inbox and as the row count of a complete Inbox listing.
constexpr int kInboxMessages = 40;

// Inbox (40 mails, so a listing pumps 40 times), Other (5), Third (3),
// Calendar (2 appointments), Contacts (4 contacts); in advance mode one mail
// of Other is only on a stale page.
QString BuildStore(const QString& path)
{
    PstBuilder b({Layout::Unicode, 1, {4, 4, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t other = b.AddFolder(nids.top, {.name = "Other"});
    const uint64_t third = b.AddFolder(nids.top, {.name = "Third"});
    const uint64_t calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    const uint64_t contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    // The three ids are registered in the name-to-id map and then used as property tags.
    // Appointments carry start and end under them, contacts carry file-under.
    constexpr uint16_t kStart = 0x8010, kEnd = 0x8011, kFileUnder = 0x8012;
    b.AddNameToIdMap(StartEndFileUnderNames(kStart, kEnd, kFileUnder));
    // Each mail gets the same sender, body pattern and delivery time. Only the folder, subject and
    // live flag vary.
    auto mail = [&](uint64_t folder, const QString& subject, bool live = true) {
        MessagePlan m;
        m.subject = subject;
        m.senderName = "Sam";
        m.senderEmail = "sam@example.org";
        m.body = "Body of " + subject;
        m.deliveryTime = items::FileTime(2021, 3, 1, 9);
        m.live = live;
        return b.AddMessage(folder, m);
    };
    // Subjects are zero-padded to two digits, "Inbox mail 00" to "Inbox mail 39".
    for (int i = 0; i < kInboxMessages; ++i)
        mail(inbox, QString("Inbox mail %1").arg(i, 2, 10, QChar('0')));
    // Other's five node entries all go on one stale NBT leaf. The fifth (i == 4) is the only one
    // built with live false, and the advance-mode test expects exactly one lost row.
    std::vector<NbtEntry> stale;
    for (int i = 0; i < 5; ++i)
        stale.push_back(b.NodeEntry(mail(other, QString("Other mail %1").arg(i), i != 4)));
    b.AddStaleNbtLeaf(stale);
    for (int i = 0; i < 3; ++i)
        mail(third, QString("Third mail %1").arg(i));
    for (int i = 0; i < 2; ++i) {
        MessagePlan m;
        m.messageClass = "IPM.Appointment";
        m.subject = QString("Meeting %1").arg(i);
        // Each meeting runs 12:00 to 13:00 on 2 and 3 March (day 2 + i).
        m.extraProps = {PropValue::Systime(kStart, items::FileTime(2021, 3, 2 + i, 12)),
                        PropValue::Systime(kEnd, items::FileTime(2021, 3, 2 + i, 13))};
        b.AddMessage(calendar, m);
    }
    for (int i = 0; i < 4; ++i) {
        MessagePlan m;
        m.messageClass = "IPM.Contact";
        m.subject = QString("Person %1").arg(i);
        // The file-under value "Person, Number i" is what a contact's card shows.
        m.extraProps = {PropValue::Unicode(kFileUnder, QString("Person, Number %1").arg(i))};
        b.AddMessage(contacts, m);
    }
    // A failed Build fails the test, but the file is still written.
    EXPECT_TRUE(b.Build());
    b.WriteFile(path);
    return path;
}

class FrameBrowseFixture : public FrameBrowse {
protected:
    void SetUp() override
    {
        FrameBrowse::SetUp();
        // Every fixture test starts from this store scanned in quick mode, with the three folder
        // ids looked up by name.
        Scan(BuildStore(env.Path("store.pst")));
        inbox = Folder("Inbox");
        other = Folder("Other");
        third = Folder("Third");
    }

public:
    TreeItemId inbox = TREE_ITEM_NONE, other = TREE_ITEM_NONE, third = TREE_ITEM_NONE;
};

// Each case posts its requests, then clicks Inbox. The posted requests are only handled once the
// Inbox listing pumps events.
TEST_F(FrameBrowseFixture, NewestRequestWins)
{
    // Requests posted before Inbox's listing arrive at its first pump call.
    struct Case {
        const char* name;
        std::vector<TreeItemId FrameBrowseFixture::*> during;
        // The listings in order: folder and whether it ran to its end.
        std::vector<std::pair<TreeItemId FrameBrowseFixture::*, bool>> expected;
    };
    const Case cases[] = {
        {"B, C: A stops, B is never listed, C next",
         {&FrameBrowseFixture::other, &FrameBrowseFixture::third},
         {{&FrameBrowseFixture::inbox, false}, {&FrameBrowseFixture::third, true}}},
        {"A again: nothing changes", {&FrameBrowseFixture::inbox}, {{&FrameBrowseFixture::inbox, true}}},
        {"B, A: A is listed again in full",
         {&FrameBrowseFixture::other, &FrameBrowseFixture::inbox},
         {{&FrameBrowseFixture::inbox, false}, {&FrameBrowseFixture::inbox, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listings.clear();
        // Pointers to members are read through this at run time, because the folder ids exist only
        // after SetUp.
        for (auto member : c.during)
            QCoreApplication::postEvent(frame.get(), new FrameEvent(FrameEvent::FolderSelected, this->*member));
        Click(inbox);
        ASSERT_EQ(listings.size(), c.expected.size());
        for (size_t i = 0; i < listings.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(listings[i].folder, this->*c.expected[i].first);
            // Only Inbox and Third ever appear among the expected listings, with 40 and 3 rows
            // when complete.
            const int total = this->*c.expected[i].first == inbox ? kInboxMessages : 3;
            // A listing cut short by a newer request ends with fewer rows than its folder holds.
            if (c.expected[i].second)
                EXPECT_EQ(listings[i].rows, total);
            else
                EXPECT_LT(listings[i].rows, total);
        }
        const int last = listings.back().rows;
        // The caption format is "Name (N )", with a space before the closing bracket.
        EXPECT_EQ(frame->ListView()->Caption()->Text(),
                  QString("%1 (%2 )").arg(listings.back().folder == inbox ? "Inbox" : "Third").arg(last));
        EXPECT_FALSE(frame->IsBusy());
        EXPECT_FALSE(frame->CancelRequested());
        EXPECT_FALSE(frame->ListView()->IsBusy());
    }
}

TEST_F(FrameBrowseFixture, CloseDuringAListingWaitsForIt)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        listings.clear();
        env.prompter.messages.clear();
        env.prompter.defaultAnswer = yes;
        bool visibleAfterClose = false;
        // The single shot fires at the listing's first pump, so the close, Select File and Save
        // all arrive while Inbox is loading.
        QTimer::singleShot(0, frame.get(), [&] {
            ASSERT_TRUE(frame->LoadRunning());
            frame->close();
            visibleAfterClose = frame->isVisible();
            // Nothing else may start on the engine meanwhile.
            frame->OnSelectFile();
            frame->OnSave();
        });
        Click(inbox);
        EXPECT_TRUE(visibleAfterClose);
        // Three calls are made during the listing, and the prompter must record exactly two
        // kStopCurrentProcess messages.
        EXPECT_EQ(env.prompter.messages, QStringList({Txt::kStopCurrentProcess, Txt::kStopCurrentProcess}));
        ASSERT_EQ(listings.size(), 1u);
        // With Yes the frame ends up closed once the listing has finished. With No it stays open.
        EXPECT_EQ(frame->isVisible(), !yes);
        // Yes stops the listing at its next pump call; No lets it finish.
        if (yes)
            EXPECT_LT(listings[0].rows, kInboxMessages);
        else
            EXPECT_EQ(listings[0].rows, kInboxMessages);
        EXPECT_FALSE(frame->IsBusy());
    }
}

TEST_F(FrameBrowseFixture, RequestDuringABusyStepWaitsForIt)
{
    // A request while a save runs is served after the save, never inside it.
    std::vector<bool> loadDuringSave;
    // Checking Other gives Save a folder, so the driver runs.
    QTreeWidgetItem* item = frame->TreeSink()->Item(other);
    item->setCheckState(0, Qt::Checked);
    frame->SetSaveDriver([&] {
        EXPECT_TRUE(frame->IsBusy());
        frame->OnFolderSelected(third);
        loadDuringSave.push_back(frame->LoadRunning());
        EXPECT_TRUE(listings.empty());
    });
    // Inside the driver, the request for Third neither starts a listing nor lists anything. After
    // the save, Settle serves it as one complete listing of 3 rows.
    frame->OnSave();
    EXPECT_EQ(loadDuringSave, std::vector<bool>({false}));
    EXPECT_FALSE(frame->IsBusy());
    Settle();
    EXPECT_EQ(listings, std::vector<Listing>({{third, 3}}));
}

TEST_F(FrameBrowseFixture, SaveGuards)
{
    QTreeWidgetItem* child = frame->TreeSink()->Item(other);
    int driverRuns = 0;
    struct Case {
        const char* name;
        bool checked;
        bool driver;
        QStringList messages;
        int runs;
    };
    // Root alone checked gives kSelectFoldersToSave. A checked folder with no driver gives
    // kSaveNotBuilt. A checked folder with a driver runs it once and gives no message.
    const Case cases[] = {
        {"nothing but the root checked", false, true, {Txt::kSelectFoldersToSave}, 0},
        {"a folder checked, no save built", true, false, {Txt::kSaveNotBuilt}, 0},
        {"a folder checked", true, true, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.prompter.messages.clear();
        driverRuns = 0;
        child->setCheckState(0, c.checked ? Qt::Checked : Qt::Unchecked);
        // An empty SaveDriver stands for "no save built".
        frame->SetSaveDriver(c.driver ? CMainFrame::SaveDriver([&] {
            ++driverRuns;
            EXPECT_TRUE(frame->IsBusy());
        })
                                      : CMainFrame::SaveDriver());
        // Ctrl+S runs Save once.
        frame->activateWindow();
        QApplication::processEvents();
        QTest::keyClick(frame.get(), Qt::Key_S, Qt::ControlModifier);
        QApplication::processEvents();
        EXPECT_EQ(env.prompter.messages, c.messages);
        EXPECT_EQ(driverRuns, c.runs);
        EXPECT_FALSE(frame->IsBusy());
    }
}

// With no folder recovered there is nothing to check: Save says why nothing
// can be saved, and what the advance scan does, instead of asking for a check.
TEST_F(FrameBrowseFixture, SaveAfterAScanThatFoundNoFolderSaysNothingWasRecovered)
{
    // Taking all folders off the root looks like a scan that recovered none. They are put back
    // after Save so the tree stays whole. The message depends on the engine's scan mode.
    QTreeWidgetItem* root = frame->FolderView()->Tree()->topLevelItem(0);
    const QList<QTreeWidgetItem*> folders = root->takeChildren();
    int runs = 0;
    frame->SetSaveDriver([&] { ++runs; });
    env.prompter.messages.clear();
    frame->OnSave();
    root->addChildren(folders);
    EXPECT_EQ(env.prompter.messages, QStringList{CSaveDriver::NothingRecoveredText(frame->Engine()->ScanMode())});
    EXPECT_EQ(runs, 0);
}

// Before any scan, Save neither prompts nor runs the driver.
TEST(FrameSave, NothingBeforeAScan)
{
    TestEnv env;
    CMainFrame frame(*env.profile, env.services);
    int runs = 0;
    frame.SetSaveDriver([&] { ++runs; });
    frame.OnSave();
    EXPECT_TRUE(env.prompter.messages.isEmpty());
    EXPECT_EQ(runs, 0);
}

TEST_F(FrameBrowseFixture, ItemSelectionOpensTheRowAndRecoversFromAFailure)
{
    Click(third);
    ASSERT_EQ(frame->ListView()->Model()->Count(), 3);

    // A good opening: the header of the row, its document in the body.
    SelectRow(1);
    // Opening row 1 writes an .mht file whose text has "Subject: " followed by that row's subject.
    const QString subject = frame->ListView()->Model()->index(1, ItemListModel::ColSubject).data().toString();
    EXPECT_TRUE(frame->Preview()->PagePath().endsWith(".mht")) << frame->Preview()->PagePath().toStdString();
    QFile document(frame->Preview()->PagePath());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_TRUE(document.readAll().contains(("Subject: " + subject).toUtf8()));

    // A failing opening: the row's item was asked for, the old body is gone,
    // the panes are back and the report has the focus.
    mime.throwing = true;
    // The composer now throws, so opening row 2 fails.
    SelectRow(2);
    const QString second = frame->ListView()->Model()->index(2, ItemListModel::ColSubject).data().toString();
    // Exactly one compose was tried, for row 2's subject. Afterwards the body is empty, the panes
    // are enabled again and the report has focus.
    EXPECT_EQ(mime.subjects, QStringList({second}));
    EXPECT_TRUE(frame->Preview()->GetBodyDlg()->Text().isEmpty());
    EXPECT_FALSE(frame->Preview()->GetBodyDlg()->BrowserShown());
    EXPECT_TRUE(frame->FolderView()->Tree()->isEnabled());
    EXPECT_TRUE(frame->TypePane()->isEnabled());
    EXPECT_TRUE(frame->ListView()->Report()->isEnabled());
    EXPECT_EQ(frame->focusWidget(), frame->ListView()->Report());
    EXPECT_FALSE(frame->IsBusy());
}

// A contact folder shows four cards, collapses the preview to 0 and disables the splitter handle.
TEST_F(FrameBrowseFixture, ContactFolderPushesThePreviewOutAndAMailFolderBringsItBack)
{
    Click(Folder("Contacts"));
    EXPECT_TRUE(frame->PreviewHidden());
    EXPECT_EQ(frame->RightSplitter()->sizes().at(1), 0);
    EXPECT_FALSE(frame->RightSplitter()->handle(1)->isEnabled());
    EXPECT_TRUE(frame->ListView()->CardsShown());
    EXPECT_EQ(frame->ListView()->Cards()->CardCount(), 4);
    EXPECT_EQ(frame->ListView()->Caption()->Text(), "Contacts (4 )");

    // It stays out whatever size the window takes while the contacts are listed.
    for (const QSize size : {QSize(1400, 1000), QSize(900, 600), QSize(1600, 1150)}) {
        // Whatever the window size, the preview stays at 0 and the list keeps a nonzero height.
        frame->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(frame->RightSplitter()->sizes().at(1), 0) << size.width() << "x" << size.height();
        EXPECT_GT(frame->RightSplitter()->sizes().at(0), 0);
    }
    EXPECT_FALSE(frame->RightSplitter()->handle(1)->isEnabled());

    Click(inbox);
    EXPECT_FALSE(frame->PreviewHidden());
    EXPECT_GT(frame->RightSplitter()->sizes().at(1), 0);
    EXPECT_TRUE(frame->RightSplitter()->handle(1)->isEnabled());
    // Back on a mail folder, the list takes half the frame height minus 100, within one pixel.
    EXPECT_NEAR(frame->RightSplitter()->sizes().at(0), frame->height() / 2 - 100, 1);
    // Back in, the preview takes a resize again and the list keeps its height.
    const int listHeight = frame->RightSplitter()->sizes().at(0);
    const int previewHeight = frame->RightSplitter()->sizes().at(1);
    // Shrinking the window by 100 takes all of it from the preview, and the list keeps its height.
    frame->resize(frame->width(), frame->height() - 100);
    QApplication::processEvents();
    EXPECT_EQ(frame->RightSplitter()->sizes().at(0), listHeight);
    EXPECT_EQ(frame->RightSplitter()->sizes().at(1), previewHeight - 100);
}

// A card shows the lines that fit it; opening it (double click) shows the
// whole text, however long.
TEST_F(FrameBrowseFixture, OpeningAContactCardShowsItsWholeText)
{
    Click(Folder("Contacts"));
    ContactCardGrid* cards = frame->ListView()->Cards();
    QStringList lines{"FILE UNDER : Long, Contact"};
    for (int i = 0; i < 60; ++i)
        lines << QString("NOTE LINE %1 : %2").arg(i).arg(QString(i, 'w'));
    // Sixty-one lines joined by CRLF, with a trailing CRLF, far more than a card can show.
    const QString longText = lines.join("\r\n") + "\r\n";
    cards->AddCard(longText);
    QApplication::processEvents();
    const QModelIndex longCard = cards->model()->index(1, 1);  // after the fixture's four
    ASSERT_EQ(longCard.data().toString(), longText);
    QString shown, title;
    // Stands in for running the dialog. It captures the card dialog's text and title, then
    // accepts.
    env.dialogs.script = [&](QDialog& d) {
        if (auto* card = qobject_cast<ContactCardDialog*>(&d)) {
            shown = card->Text();
            title = card->windowTitle();
        }
        return int(QDialog::Accepted);
    };
    cards->scrollTo(longCard);
    const QPoint at = cards->visualRect(longCard).center();
    ASSERT_EQ(cards->indexAt(at), longCard) << cards->viewport()->height();
    // As a double click comes: a click, then the second press as a double click.
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(cards->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(env.dialogs.runs.count("ContactCardDialog"), 1);
    // The dialog shows the whole text with every '\r' removed. Its title is the FILE UNDER value,
    // "Long, Contact".
    EXPECT_EQ(shown, QString(longText).remove('\r'));
    EXPECT_EQ(title, "Long, Contact");
    // Enter opens the selected card too; an empty cell opens nothing.
    cards->setCurrentIndex(cards->model()->index(0, 0));
    // Return on the card at (0,0) opens a second dialog.
    QTest::keyClick(cards, Qt::Key_Return);
    EXPECT_EQ(env.dialogs.runs.count("ContactCardDialog"), 2);
    // Cell (1,2) holds no card, so Return there opens nothing and the count stays at 2.
    cards->setCurrentIndex(cards->model()->index(1, 2));
    QTest::keyClick(cards, Qt::Key_Return);
    EXPECT_EQ(env.dialogs.runs.count("ContactCardDialog"), 2);
}

// The list's Save list information waits for a busy step as Save and Select
// File do (its folder dialog would hold the step up).
TEST_F(FrameBrowseFixture, ListCommandsWaitForABusyStep)
{
    Click(inbox);
    QAction* saveList = frame->ListView()->SaveHtmlAction();
    ASSERT_TRUE(saveList->isEnabled());
    frame->TreeSink()->Item(other)->setCheckState(0, Qt::Checked);
    env.files.folder = env.Path("report");
    QDir().mkpath(env.files.folder);
    bool ran = false;
    frame->SetSaveDriver([&] {
        ran = true;
        // Asking for the list report during a save only prompts kStopCurrentProcess. No report is
        // written, and the action stays enabled afterwards.
        emit frame->ListView()->saveHtmlRequested();
        EXPECT_EQ(env.prompter.messages, QStringList{Txt::kStopCurrentProcess});
    });
    frame->OnSave();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(QDir(env.files.folder).isEmpty());
    EXPECT_TRUE(saveList->isEnabled());
}

TEST_F(FrameBrowseFixture, CalendarFolderFillsThePlanner)
{
    // The two appointments fill both the planner and the model.
    Click(Folder("Calendar"));
    EXPECT_TRUE(frame->CalendarShown());
    EXPECT_TRUE(frame->ListView()->CalendarShown());
    EXPECT_EQ(frame->ListView()->Planner()->AppointmentCount(), 2);
    EXPECT_EQ(frame->ListView()->Model()->Count(), 2);
    // It opens on the folder's own week (noon UTC on 2 and 3 March 2021 is
    // on those days in any zone within eleven hours of UTC), not on today's.
    const PlannerWidget* planner = frame->ListView()->Planner();
    EXPECT_TRUE(planner->VisibleDays().contains(QDate(2021, 3, 2)));
    EXPECT_TRUE(planner->VisibleDays().contains(QDate(2021, 3, 3)));
    EXPECT_TRUE(planner->Title().contains("2021")) << planner->Title().toStdString();
    // The next folder clears it.
    Click(inbox);
    // Listing Inbox next hides the planner and empties it.
    EXPECT_FALSE(frame->CalendarShown());
    EXPECT_EQ(frame->ListView()->Planner()->AppointmentCount(), 0);
}

TEST_F(FrameBrowseFixture, StopIsEnabledOnlyWhileAListingRuns)
{
    EXPECT_FALSE(frame->ListView()->StopAction()->isEnabled());
    bool enabledDuring = false;
    int rowsAtStop = -1;
    // Runs at the Inbox listing's first pump. There Stop is enabled, and triggering it cuts the
    // listing short.
    QTimer::singleShot(0, frame.get(), [&] {
        enabledDuring = frame->ListView()->StopAction()->isEnabled();
        frame->ListView()->StopAction()->trigger();
        rowsAtStop = 0;
    });
    Click(inbox);
    EXPECT_TRUE(enabledDuring);
    EXPECT_EQ(rowsAtStop, 0);
    ASSERT_EQ(listings.size(), 1u);
    // After Stop, Stop is disabled again and no cancel request is left pending for the next step.
    EXPECT_LT(listings[0].rows, kInboxMessages);
    EXPECT_FALSE(frame->ListView()->StopAction()->isEnabled());
    EXPECT_FALSE(frame->CancelRequested());
}

TEST(FrameBrowseAdvance, LostRowsAreRedInTheFrame)
{
    TestEnv env;
    CMainFrame frame(*env.profile, env.services);
    frame.SetPumpThrottle(0);
    frame.show();
    const QString path = BuildStore(env.Path("store.pst"));
    // Advance mode is what puts the stale-only fifth mail of Other in the listing.
    frame.RunScan(path, env.Path("work/"), SCAN_MODE_ADVANCE);
    ASSERT_NE(frame.Engine(), nullptr);
    // Searches the whole tree for "Other". If several items match, the last one wins.
    TreeItemId other = TREE_ITEM_NONE;
    for (QTreeWidgetItem* it : frame.FolderView()->Tree()->findItems("Other", Qt::MatchExactly | Qt::MatchRecursive))
        other = it->data(0, ItemIdRole).value<TreeItemId>();
    ASSERT_NE(other, TREE_ITEM_NONE);
    frame.OnFolderSelected(other);
    const ItemListModel& model = *frame.ListView()->Model();
    // All five of Other's mails are listed, and exactly one of them is marked "Lost/Deleted" with
    // a pure red subject.
    ASSERT_EQ(model.Count(), 5);
    int lost = 0;
    for (int i = 0; i < model.Count(); ++i) {
        if (model.index(i, ItemListModel::ColLost).data().toString() == "Lost/Deleted") {
            ++lost;
            EXPECT_EQ(model.index(i, ItemListModel::ColSubject).data(Qt::ForegroundRole).value<QBrush>().color(),
                      QColor(255, 0, 0));
        }
    }
    EXPECT_EQ(lost, 1);
}

// A store-size record of 10000 bytes, and a string pair "first", "second".
const QByteArray kSizeRecord = QByteArray::fromHex("1027000000000000");
QByteArray PairRecord()
{
    // Two 600-byte fields: "first" as UTF-16 at offset 0 and "second" at offset 600. The zero fill
    // ends each string with a NUL.
    QByteArray pair(1200, '\0');
    const QString first = "first", second = "second";
    memcpy(pair.data(), first.utf16(), size_t(first.size()) * 2);
    memcpy(pair.data() + 600, second.utf16(), size_t(second.size()) * 2);
    return pair;
}

TEST(FrameWriterRecords, NothingIsTakenWithoutAnEngine)
{
    TestEnv env;
    CMainFrame frame(*env.profile, env.services);
    int link = 0;
    const QByteArray size = kSizeRecord, pair = PairRecord();
    // No engine: every record is ignored, whatever link it comes from.
    frame.SetWriterLink(&link);
    // Even the registered link is ignored while the frame has no engine.
    frame.OnWriterRecord(&link, 3, size);
    frame.OnWriterRecord(&link, 4, pair);
    EXPECT_EQ(frame.OutputSize(), 0);
    EXPECT_TRUE(frame.ReplyFirst().isEmpty());
    EXPECT_TRUE(frame.ReplySecond().isEmpty());
}

TEST_F(FrameBrowseFixture, WriterRecordsTable)
{
    int link = 0, otherLink = 0;
    const QByteArray size = kSizeRecord, pair = PairRecord();
    const QString first = "first", second = "second";
    // Fills the whole first field with 300 UTF-16 'a' characters, leaving no NUL in it. The
    // expected value is all 300, so the field is read to its 600-byte end.
    QByteArray noNul = pair;
    for (int i = 0; i < 600; i += 2) {
        noNul[i] = 'a';
        noNul[i + 1] = 0;
    }
    struct Case {
        const char* name;
        const void* link;
        uint32_t code;
        QByteArray bytes;
        int64_t size;
        QStringList first, second;
    };
    // Size records shorter than the full record, records from another link or no link, pair
    // records one byte short and unknown codes each leave both size and strings empty.
    const Case cases[] = {
        {"size", &link, 3, size, 10000, {}, {}},
        {"size of 7 bytes", &link, 3, size.left(7), 0, {}, {}},
        {"size from another link", &otherLink, 3, size, 0, {}, {}},
        {"size from no link", nullptr, 3, size, 0, {}, {}},
        {"pair", &link, 4, pair, 0, {first}, {second}},
        {"pair from another link", &otherLink, 4, pair, 0, {}, {}},
        {"pair of 1199 bytes", &link, 4, pair.left(1199), 0, {}, {}},
        {"pair without a NUL in the first field", &link, 4, noNul, 0, {QString(300, 'a')}, {second}},
        {"other code", &link, 5, size, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the size and, through Save, clears the collected strings, so each case starts
        // from nothing.
        frame->SetOutputSize(0);
        frame->OnSave();  // empties the collected strings (and asks for folders)
        frame->SetWriterLink(&link);
        frame->OnWriterRecord(c.link, c.code, c.bytes);
        EXPECT_EQ(frame->OutputSize(), c.size);
        EXPECT_EQ(frame->ReplyFirst(), c.first);
        EXPECT_EQ(frame->ReplySecond(), c.second);
    }
    // A new scan forgets the link of the old engine.
    Scan(env.Path("store.pst"));
    // The link is not registered again after the new scan, so a size record on it changes nothing.
    frame->OnWriterRecord(&link, 3, size);
    EXPECT_EQ(frame->OutputSize(), 0);
}

// The path of a folder as names from the top ("Top/Inbox").
QString PathOf(const RecordingTreeSink& tree, TreeItemId item)
{
    QStringList names;
    // Climbs parents up to, but not into, the sink's top item, prepending each name. The result is
    // the folder path without the top's own name.
    for (TreeItemId at = item; at != TREE_ITEM_NONE && at != tree.Top(); at = tree.At(at).parent)
        names.prepend(tree.At(at).text);
    return names.join('/');
}
QString PathOf(QTreeWidgetItem* item)
{
    QStringList names;
    // Stops at the item with no parent, the root, so the root's name is left out as in the sink
    // version and both sides give the same keys.
    for (QTreeWidgetItem* at = item; at && at->parent(); at = at->parent())
        names.prepend(at->text(0));
    return names.join('/');
}

struct EngineFolder {
    // The rows the engine lists for one folder, and how many cards it gives there.
    std::vector<ItemRow> rows;
    int cards = 0;
};

// What the engine alone lists for every folder of a file (run while no other
// engine holds the file).
std::map<QString, EngineFolder> EngineListings(const QString& path, uint8_t mode)
{
    // A separate engine with its own temporary work folder and a recording sink. The frame plays
    // no part in it.
    QTemporaryDir work;
    CMimeServices mime;
    CAppointmentColors colors;
    RecordingTreeSink tree;
    CPstEngine engine(work.filePath("TempBkp/"),
                      CEngineHooks{.rootItem = tree.Top(), .mime = &mime, .appointmentColors = &colors});
    std::map<QString, EngineFolder> out;
    // A file that will not open yields an empty map, which the caller asserts against.
    if (!engine.OpenSourceFile(path))
        return out;
    engine.Scan(&tree, mode);
    for (const auto& [item, depth] : tree.Walk()) {
        Recorder rec;
        // Each folder is listed with the image the scan recorded for it.
        engine.ListFolderItems(item, &rec, tree.At(item).image);
        out[PathOf(tree, item)] = {rec.rows, int(rec.cards.size())};
    }
    return out;
}

TEST_F(FrameBrowse, FolderClicksListTheRowsTheEngineGivesInBothModes)
{
    const char* names[] = {"aspose-net-Outlook.pst", "hughbe-Outlook.pst", "vitam-ContactCalendar-test.pst",
                           "aspose-net-PersonalStorageFile1-contacts.pst", "pstsdk-sample1.pst"};
    int files = 0;
    for (const char* name : names) {
        const QString pst = SampleFile(name);
        // Samples that are not present are skipped. The test is skipped as a whole only if none is
        // found.
        if (pst.isEmpty())
            continue;
        ++files;
        for (const uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
            SCOPED_TRACE(std::string(name) + (mode == SCAN_MODE_QUICK ? " quick" : " advance"));
            // The frame's engine goes first: the expected listing needs the
            // file to itself.
            frame->TreeSink()->Clear();
            frame->RunScan(QString(), env.Path("none/"), 0xFF);
            const std::map<QString, EngineFolder> expected = EngineListings(pst, mode);
            ASSERT_FALSE(expected.empty());
            Scan(pst, mode);
            size_t compared = 0;
            for (QTreeWidgetItem* item : Folders()) {
                const QString path = PathOf(item);
                SCOPED_TRACE(path.toStdString());
                const auto want = expected.find(path);
                if (want == expected.end())
                    continue;  // two folders of one name and parent: the path is not unique
                ++compared;
                Click(item->data(0, ItemIdRole).value<TreeItemId>());
                const ItemListModel& model = *frame->ListView()->Model();
                // The frame's model must have the engine's row count, and each row must match its
                // subject, sender, date text, lost mark, colour and node id.
                ASSERT_EQ(model.Count(), int(want->second.rows.size()));
                for (int i = 0; i < model.Count(); ++i) {
                    const ItemRow& r = want->second.rows[size_t(i)];
                    EXPECT_EQ(model.index(i, ItemListModel::ColSubject).data().toString(), r.subject);
                    EXPECT_EQ(model.index(i, ItemListModel::ColFrom).data().toString(), r.from);
                    EXPECT_EQ(model.index(i, ItemListModel::ColDate).data().toString(), r.dateText);
                    EXPECT_EQ(model.index(i, ItemListModel::ColLost).data().toString(), r.lost ? "Lost/Deleted" : "");
                    EXPECT_EQ(
                        model.index(i, ItemListModel::ColSubject).data(Qt::ForegroundRole).value<QBrush>().color(),
                        r.lost ? QColor(255, 0, 0) : QColor(0, 0, 0));
                    EXPECT_EQ(model.index(i, ItemListModel::ColNid).data().toULongLong(), r.locator.nid);
                }
                EXPECT_EQ(frame->ListView()->Cards()->CardCount(), want->second.cards);
                // A contact folder has no rows but has cards, so the caption counts whichever is
                // nonzero. An empty folder's caption is not checked.
                const int count = model.Count() ? model.Count() : want->second.cards;
                if (count > 0) {
                    EXPECT_TRUE(frame->ListView()->Caption()->Text().endsWith(QString(" (%1 )").arg(count)))
                        << frame->ListView()->Caption()->Text().toStdString();
                }
            }
            EXPECT_GT(compared, 0u);
        }
    }
    if (files == 0)
        GTEST_SKIP() << "sample files absent";
}

TEST_F(FrameBrowse, EachKindPreviewsWithItsHeaderColour)
{
    const QString pst = SampleFile("hughbe-Outlook.pst");
    if (pst.isEmpty())
        GTEST_SKIP() << "sample file absent";
    Scan(pst);
    // Kind image of the row -> frame colour of the header.
    std::map<int, QColor> seen;
    std::map<int, QString> subjects;
    // Every folder is clicked, and only the first row of each kind image is opened, so each kind's
    // band colour is taken once.
    for (QTreeWidgetItem* item : Folders()) {
        Click(item->data(0, ItemIdRole).value<TreeItemId>());
        const ItemListModel& model = *frame->ListView()->Model();
        for (int i = 0; i < model.Count(); ++i) {
            const int kind = model.index(i, ItemListModel::ColIcon).data(ItemListModel::ImageRole).toInt();
            if (seen.count(kind))
                continue;
            SelectRow(i);
            // Pixel (3, 3) of the grabbed preview lies in its header band.
            seen[kind] = BandColor();
            subjects[kind] = model.index(i, ItemListModel::ColSubject).data().toString();
            // The opened document belongs to this row.
            EXPECT_FALSE(frame->Preview()->PagePath().isEmpty()) << subjects[kind].toStdString();
        }
    }
    // Mail (read or unread), journal, task and appointment, each in the
    // colour of its kind. (Contacts and distribution lists live in a contact
    // folder, which shows cards and pushes the preview out.)
    const std::pair<int, QColor> want[] = {
        {ITEM_KIND_JOURNAL, QColor(0, 128, 0)},
        {ITEM_KIND_TASK, QColor(255, 85, 85)},
        {ITEM_KIND_APPOINTMENT, QColor(80, 80, 255)},
    };
    for (const auto& [kind, colour] : want) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(seen.count(kind));
        EXPECT_EQ(seen[kind], colour) << subjects[kind].toStdString();
    }
    // Kinds 0 and 1 are checked only if some folder held them, and must be grey (133, 133, 133).
    for (const int mail : {0, 1}) {
        if (seen.count(mail)) {
            EXPECT_EQ(seen[mail], QColor(133, 133, 133));
        }
    }
}

TEST(FrameHelp, KeysAndTopicsOpenTheirPages)
{
    TestEnv env;
    CMainFrame frame(*env.profile, env.services);
    frame.show();
    frame.activateWindow();
    QApplication::processEvents();
    QTest::keyClick(&frame, Qt::Key_F1);
    QTest::keyClick(&frame, Qt::Key_H, Qt::ControlModifier);
    // F1 and Ctrl+H each open index.html. A topic number opens topic-<number>.html in the same
    // help folder.
    frame.OnShowHelpTopic(560);
    const QUrl index = QUrl::fromLocalFile(env.services.helpFolder + "index.html");
    EXPECT_EQ(env.urls.urls,
              QList<QUrl>({index, index, QUrl::fromLocalFile(env.services.helpFolder + "topic-560.html")}));
    EXPECT_TRUE(env.prompter.messages.isEmpty());

    // Without the pages: the message, and nothing is opened.
    TestEnv bare;
    // A help folder that does not exist gives kHelpMissing and opens no page.
    bare.services.helpFolder = bare.Path("nohelp/");
    CMainFrame other(*bare.profile, bare.services);
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    QTest::keyClick(&other, Qt::Key_F1);
    EXPECT_TRUE(bare.urls.urls.isEmpty());
    EXPECT_EQ(bare.prompter.messages, QStringList({Txt::kHelpMissing}));
}

TEST(FrameKeys, F6CyclesThePanesAndCtrlXAsksBeforeClosing)
{
    TestEnv env;
    CMainFrame frame(*env.profile, env.services);
    frame.resize(1000, 700);
    frame.show();
    frame.activateWindow();
    QApplication::processEvents();
    frame.FolderView()->Tree()->setFocus();
    QApplication::processEvents();
    // Returns which of the four panes holds the focus widget, counting the pane itself or any
    // child of it. Returns -1 for none.
    auto paneOf = [&]() -> int {
        const QWidget* f = QApplication::focusWidget();
        const QWidget* panes[] = {frame.FolderView(), frame.TypePane(), frame.ListView(), frame.Preview()};
        for (int i = 0; i < 4; ++i)
            if (f && (panes[i] == f || panes[i]->isAncestorOf(f)))
                return i;
        return -1;
    };
    std::vector<int> forward, backward;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        forward.push_back(paneOf());
    }
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
        backward.push_back(paneOf());
    }
    // Starting from the folder tree, F6 steps forward through type pane, list, preview and back to
    // the tree. Shift+F6 runs the reverse.
    EXPECT_EQ(forward, std::vector<int>({1, 2, 3, 0}));
    EXPECT_EQ(backward, std::vector<int>({3, 2, 1, 0}));

    // Ctrl+X asks kConfirmClose. No keeps the frame shown, and Yes closes it.
    env.prompter.defaultAnswer = false;
    QTest::keyClick(frame.FolderView()->Tree(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(env.prompter.questions, QStringList({Txt::kConfirmClose}));
    EXPECT_TRUE(frame.isVisible());
    env.prompter.defaultAnswer = true;
    QTest::keyClick(frame.FolderView()->Tree(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_FALSE(frame.isVisible());
}

}  // namespace
