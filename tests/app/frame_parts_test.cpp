// The frame's construction, pane geometry, banner, profile flags and small
// dialogs; start-up and the single-instance guard.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/artwork.h"
#include "app/banner_toolbar.h"
#include "app/caption_bar.h"
#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/help.h"
#include "app/left_column.h"
#include "app/list_view.h"
#include "app/main_frame.h"
#include "app/preview_document.h"
#include "app/preview_view.h"
#include "app/source_selection_dlg.h"
#include "app/strings.h"
#include "app/type_pane.h"
#include "app/work_folders.h"
#include "app_test_support.h"
#include "platform/single_instance.h"

namespace {

// Builds a frame from the test environment's profile and services and sizes it before showing, so
// the first layout already sees the wanted size. The caller owns the returned frame, which is
// destroyed when the pointer goes out of scope.
std::unique_ptr<CMainFrame> ShownFrame(TestEnv& env, QSize size)
{
    auto frame = std::make_unique<CMainFrame>(*env.profile, env.services);
    frame->resize(size);
    frame->show();
    // Without this event pass the show and resize events would still be queued, and any pane
    // height read right after would come from the unlaid-out widgets.
    QApplication::processEvents();
    return frame;
}

TEST(Frame, TitleBarsAndMenus)
{
    TestEnv env;
    auto frame = ShownFrame(env, {1000, 700});
    EXPECT_EQ(frame->windowTitle(), "Tarvel for Outlook PST Repair - Version 10.10.01");
    QStringList menus;
    for (QAction* a : frame->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Tools", "&Help"}));
    QStringList buttons;
    for (QAction* a : frame->MainToolBar()->actions())
        buttons << a->toolTip();
    EXPECT_EQ(buttons, (QStringList{"Select file (Ctrl+R)", "Save", "Help (Ctrl+H )"}));
    EXPECT_FALSE(frame->MainToolBar()->isMovable());
    // The frame's look id and the value stored under Settings/ApplicationLook must be the same
    // number.
    EXPECT_EQ(frame->LookId(), 32839);
    EXPECT_EQ(env.profile->GetInt("Settings", "ApplicationLook"), 32839);
    EXPECT_EQ(frame->FolderView()->Caption()->Text(), "Folder List");
    // The page path is plain concatenation, so services.pageFolder must end with a separator for
    // this to match.
    EXPECT_EQ(frame->Preview()->PagePath(), env.services.pageFolder + "SelFolder.mht");
    // The shipped page is really shown, not an empty browser.
    ASSERT_TRUE(frame->Preview()->GetBodyDlg()->HtmlDocument());
    EXPECT_TRUE(frame->Preview()->GetBodyDlg()->HtmlDocument()->Text().contains("PST or OST file"));
}

TEST(Frame, PaneGeometryFollowsTheFrameHeight)
{
    TestEnv env;
    // Each height gets a fresh frame, and checking two heights shows the folder view follows the
    // frame by a fixed offset rather than having a fixed size. Collapsed it is 540 at h = 700 and
    // 740 at h = 900; expanded it is 400 and 600.
    for (int h : {700, 900}) {
        auto frame = ShownFrame(env, {1000, h});
        ASSERT_EQ(frame->height(), h);
        CZephrinFolderView* folders = frame->FolderView();
        LeftColumn* column = frame->LeftPane();
        // The type pane gets whatever the left column leaves after the folder view and the bar, so
        // its expected height is derived from the column rather than fixed.
        auto typeHeight = [&] { return column->height() - folders->height() - LeftColumn::kBarHeight; };
        EXPECT_EQ(folders->height(), h - 160) << h;
        EXPECT_EQ(frame->TypePane()->height(), typeHeight()) << h;

        // Expanding takes 140 more pixels from the folder view, moving its allowance from 160 to
        // 300; collapsing gives them back.
        frame->ExpandTypePane();
        EXPECT_EQ(folders->height(), h - 300) << h;
        EXPECT_EQ(frame->TypePane()->height(), typeHeight()) << h;
        frame->CollapseTypePane();
        EXPECT_EQ(folders->height(), h - 160) << h;

        // Hiding the status bar gives its room to the type pane only.
        frame->statusBar()->hide();
        QApplication::processEvents();
        EXPECT_EQ(folders->height(), h - 160) << h;
        EXPECT_EQ(frame->TypePane()->height(), typeHeight()) << h;
        frame->statusBar()->show();
        QApplication::processEvents();

        QSplitter* right = frame->RightSplitter();
        // Hiding shrinks the preview to zero and disables splitter handle 1, the bar between list
        // and preview, so it cannot be dragged open again.
        frame->HidePreviewPane();
        EXPECT_EQ(frame->Preview()->height(), 0);
        EXPECT_FALSE(right->handle(1)->isEnabled());
        frame->RestorePreviewPane();
        // Restoring from hidden gives the list half the frame height less 100: 250 at h = 700 and
        // 350 at h = 900.
        EXPECT_EQ(frame->ListView()->height(), h / 2 - 100) << h;
        EXPECT_TRUE(right->handle(1)->isEnabled());
        // A position the user chose survives a second restore.
        right->setSizes({150, right->height() - 150});
        const int userHeight = frame->ListView()->height();
        frame->RestorePreviewPane();
        EXPECT_EQ(frame->ListView()->height(), userHeight);
    }
}

TEST(Frame, ShortWindowsNeverGetANegativePane)
{
    TestEnv env;
    // 600 by 250 is asked for, but the window is raised to kMinimumSize instead.
    auto frame = ShownFrame(env, {600, 250});
    // The frame stops at its minimum size, where every pane still has room.
    ASSERT_EQ(frame->size(), CMainFrame::kMinimumSize);
    const int h = frame->height();
    CZephrinFolderView* folders = frame->FolderView();
    LeftColumn* column = frame->LeftPane();
    auto typeHeight = [&] { return column->height() - folders->height() - LeftColumn::kBarHeight; };
    // At the minimum height the named allowances stand in for the literals 160 and 300. The
    // greater-than checks guard against either pane reaching zero or a negative height.
    EXPECT_EQ(folders->height(), h - LeftColumn::kSmallAllowance);
    EXPECT_EQ(frame->TypePane()->height(), typeHeight());
    EXPECT_GT(frame->TypePane()->height(), 0);
    frame->ExpandTypePane();
    EXPECT_EQ(folders->height(), h - LeftColumn::kLargeAllowance);
    EXPECT_GT(folders->height(), 0);
    EXPECT_EQ(frame->TypePane()->height(), typeHeight());
    EXPECT_GT(frame->TypePane()->height(), 0);

    // Dragging the bars to their ends leaves each pane its minimum.
    QSplitter* right = frame->RightSplitter();
    // The central widget must be the splitter holding the left column and the right splitter. The
    // assertion stops the test before a null pointer is used.
    auto* main = qobject_cast<QSplitter*>(frame->centralWidget());
    ASSERT_NE(main, nullptr);
    // Asking for zero on one side is clamped by the pane minimums. The left column keeps 120 wide,
    // the right splitter 240 wide, and the list 60 tall, with the preview taking the rest less the
    // handle.
    main->setSizes({0, main->width()});
    EXPECT_EQ(column->width(), 120);
    main->setSizes({main->width(), 0});
    EXPECT_EQ(right->width(), 240);
    right->setSizes({0, right->height()});
    EXPECT_EQ(frame->ListView()->height(), 60);
    EXPECT_EQ(frame->Preview()->height(), right->height() - right->handleWidth() - 60);
}

TEST(Frame, FirstWindowIsLaidOutWithoutAWindowManager)
{
    // Shown as under a bare X server: nothing maximises or resizes it after
    // it is shown.
    TestEnv env;
    // No resize is made here, so the frame's own default size is what gets checked.
    CMainFrame frame(*env.profile, env.services);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // The default is nine tenths of the available area in each direction, multiplied before
    // dividing. For example, 1920x1040 available gives 1728x936.
    const QSize expected = avail.size() * 9 / 10;
    frame.show();
    QApplication::processEvents();
    ASSERT_EQ(frame.size(), expected);
    // A Manhattan distance of up to 2 pixels from the screen centre allows for an odd leftover
    // pixel on each axis.
    EXPECT_LE((frame.geometry().center() - avail.center()).manhattanLength(), 2);
    // The splash dialog is a child of the frame but must be hidden once the frame is up.
    auto* splash = frame.findChild<CSplashDlg*>();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isHidden());
    // The right split as on a resize: the list down to half the height less
    // 60, the preview below it.
    QSplitter* right = frame.RightSplitter();
    // This first layout uses half the height less 60, not the half less 100 used after restoring a
    // hidden preview.
    EXPECT_EQ(frame.ListView()->height(), frame.height() / 2 - 60);
    EXPECT_EQ(frame.Preview()->height(), right->height() - right->handleWidth() - frame.ListView()->height());
    EXPECT_EQ(frame.FolderView()->height(), frame.height() - LeftColumn::kSmallAllowance);
    EXPECT_EQ(frame.LeftPane()->width(), 215);

    // Maximised and restored: back to the default size, not a sliver.
    frame.showMaximized();
    QApplication::processEvents();
    EXPECT_TRUE(frame.isMaximized());
    EXPECT_GT(frame.height(), expected.height());
    EXPECT_EQ(frame.FolderView()->height(), frame.height() - LeftColumn::kSmallAllowance);
    frame.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(frame.size(), expected);
    // After leaving the maximised state the preview still keeps at least its 60-pixel minimum.
    EXPECT_GE(frame.Preview()->height(), 60);
}

TEST(Banner, LayoutOverTheToolbarWidths)
{
    // The banner is 502x67 and the bar is 72 tall in every case. The banner sits at y 6, while
    // both stretch strips start at y 5.
    const QSize banner(502, 67);
    struct Case {
        int width;
        QRect stretch1;
        int stretch2Width;
    };
    // Stretch1 spans the width left of the banner, width - 502: 98 at 600, 217 at 719, 698 at
    // 1200. At 400 that width is negative, so the rect is empty. Stretch2 stays 217 wide unless
    // the bar is narrower, in which case it spans the whole bar.
    const Case cases[] = {
        {400, QRect(), 400},              // narrower than the banner: the strip covers all
        {600, QRect(0, 5, 98, 67), 217},  // the 217-pixel stretch covers the banner's left part
        {719, QRect(0, 5, 217, 67), 217},
        {720, QRect(0, 5, 218, 67), 217},  // from here the banner is whole
        {1200, QRect(0, 5, 698, 67), 217},
    };
    for (const Case& c : cases) {
        const BannerRects r = BannerLayout(c.width, 72, banner);
        // The banner is always right-aligned, so at width 400 it starts at x -102 and its left
        // part falls outside the bar.
        EXPECT_EQ(r.banner, QRect(c.width - 502, 6, 502, 67)) << c.width;
        EXPECT_EQ(r.stretch1, c.stretch1) << c.width;
        EXPECT_EQ(r.stretch2, QRect(0, 5, c.stretch2Width, 67)) << c.width;
    }
}

TEST(Banner, PaintedAtTheRightEndAndClickOpensTheProductPage)
{
    TestEnv env;
    auto frame = ShownFrame(env, {1200, 700});
    BannerToolBar* bar = frame->MainToolBar();
    // The bar is grabbed as rendered and compared with the source artwork scaled to kBannerSize.
    const QImage shot = bar->grab().toImage();
    const QImage banner = QPixmap(Art::Pixmap("banner", kBannerSize)).toImage();
    const QRect r = bar->BannerRect();
    ASSERT_FALSE(r.isEmpty());
    // A pixel 10 left of the right edge and 10 above the bottom is the banner's.
    const QPoint p(bar->width() - 10, bar->height() - 10);
    // The same BannerLayout the painter uses maps the bar point into banner coordinates, so the
    // comparison does not depend on the bar's exact height.
    const QPoint inBanner = p - BannerLayout(bar->width(), bar->height(), kBannerSize).banner.topLeft();
    EXPECT_EQ(shot.pixelColor(p).rgb(), banner.pixelColor(inBanner).rgb());

    // A click inside BannerRect records exactly one URL, the maker's web address. A click at (2,
    // 2), outside the banner, records nothing more.
    QTest::mouseClick(bar, Qt::LeftButton, {}, r.center());
    ASSERT_EQ(env.urls.urls.size(), 1);
    EXPECT_EQ(env.urls.urls.first().toString(), Txt::kMakerWebUrl);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(env.urls.urls.size(), 1);
}

TEST(Banner, HotImagesOnlyAboveEightBitsPerPixel)
{
    // The same icon is built at 24 and at 8 bits per pixel. Only the deeper one gets an Active
    // image that differs from its Normal image.
    const QIcon deep = ToolbarIcon("tb-help", {48, 48}, 24);
    const QIcon flat = ToolbarIcon("tb-help", {48, 48}, 8);
    EXPECT_NE(deep.pixmap(48, 48, QIcon::Active).toImage(), deep.pixmap(48, 48, QIcon::Normal).toImage());
    EXPECT_EQ(flat.pixmap(48, 48, QIcon::Active).toImage(), flat.pixmap(48, 48, QIcon::Normal).toImage());
}

TEST(Frame, SettingsFlagsComeFromTheProfileByBoxId)
{
    TestEnv env;
    // Only the third dialog's third check is set before the frame is built. The frame reads it
    // into its flags at construction.
    env.profile->WriteInt("CZephrinAdvanceSettingDlg3", "Check3", 1);
    auto frame = ShownFrame(env, {1000, 700});
    EXPECT_EQ(frame->SettingsFlags(), (std::array<bool, 5>{false, false, true, false, false}));

    // Ticking one box writes exactly its own profile value; box 1084 is
    // stored third although it is drawn last.
    const int ids[] = {1052, 1085, 1084, 1086, 1087};
    for (int k = 1; k <= 5; ++k) {
        // The dialog runner calls this script instead of a modal loop, and the returned value
        // stands for the dialog's exec result.
        env.dialogs.script = [&](QDialog& d) -> int {
            auto* dlg = qobject_cast<CZephrinAdvanceSettingDlg*>(&d);
            EXPECT_NE(dlg, nullptr);
            for (int id : ids)
                dlg->Box(id)->setChecked(id == ids[k - 1]);
            dlg->accept();
            return dlg->result();
        };
        frame->OnSettings();
        std::array<bool, 5> expected{};
        expected[k - 1] = true;
        EXPECT_EQ(frame->SettingsFlags(), expected) << k;
        // All five profile values are read on every pass, so a write to a neighbouring key would
        // show up as a stray 1.
        for (int j = 1; j <= 5; ++j)
            EXPECT_EQ(env.profile->GetInt(QString("CZephrinAdvanceSettingDlg%1").arg(j), QString("Check%1").arg(j)),
                      j == k ? 1 : 0)
                << k << " " << j;
    }
    // Cancel with every box ticked changes nothing.
    env.dialogs.script = [&](QDialog& d) -> int {
        auto* dlg = qobject_cast<CZephrinAdvanceSettingDlg*>(&d);
        for (int id : ids)
            dlg->Box(id)->setChecked(true);
        dlg->reject();
        return dlg->result();
    };
    frame->OnSettings();
    // The last pass ticked only the fifth box. A cancelled dialog must keep that state, with key 1
    // still at 0.
    EXPECT_EQ(frame->SettingsFlags(), (std::array<bool, 5>{false, false, false, false, true}));
    EXPECT_EQ(env.profile->GetInt("CZephrinAdvanceSettingDlg1", "Check1"), 0);
}

TEST(Frame, HelpPagesOrTheMissingHelpMessage)
{
    TestEnv env;
    auto frame = ShownFrame(env, {1000, 700});
    // Two known pages and one unknown topic, which falls back to the index. No message is shown
    // because the help folder exists.
    frame->OnSoftwareHelp();
    frame->OnShowHelpTopic(1510);
    frame->OnShowHelpTopic(99999);  // no page of its own: the index
    ASSERT_EQ(env.urls.urls.size(), 3);
    EXPECT_EQ(env.urls.urls[0], QUrl::fromLocalFile(env.services.helpFolder + "index.html"));
    EXPECT_EQ(env.urls.urls[1], QUrl::fromLocalFile(env.services.helpFolder + "topic-1510.html"));
    EXPECT_EQ(env.urls.urls[2], QUrl::fromLocalFile(env.services.helpFolder + "index.html"));
    EXPECT_TRUE(env.prompter.messages.isEmpty());

    // A launcher over a folder that does not exist returns false, shows kHelpMissing, and opens
    // nothing, so the URL count stays at 3.
    HelpLauncher missing(env.prompter, env.urls, env.Path("nohelp"));
    EXPECT_FALSE(missing.ShowTopic(1510));
    EXPECT_EQ(env.prompter.messages, QStringList{Txt::kHelpMissing});
    EXPECT_EQ(env.urls.urls.size(), 3);
}

TEST(Frame, LinksThatNoProgramCanOpenSaySo)
{
    TestEnv env;
    // The fake opener fails every URL but still records it. Each of the five attempts then yields
    // one kCannotOpenLink message naming its link, in call order.
    env.urls.opens = false;
    auto frame = ShownFrame(env, {1200, 700});
    frame->OnSoftwareHelp();
    frame->OnShowHelpTopic(1510);
    env.dialogs.script = [](QDialog& d) -> int {
        auto* about = qobject_cast<CAboutDlg*>(&d);
        about->OnWebLink();
        about->OnHelpMailLink();
        return QDialog::Accepted;
    };
    frame->OnAppAbout();
    QTest::mouseClick(frame->MainToolBar(), Qt::LeftButton, {}, frame->MainToolBar()->BannerRect().center());
    EXPECT_EQ(env.prompter.messages, (QStringList{Txt::kCannotOpenLink.arg(env.services.helpFolder + "index.html"),
                                                  Txt::kCannotOpenLink.arg(env.services.helpFolder + "topic-1510.html"),
                                                  Txt::kCannotOpenLink.arg(Txt::kMakerWebUrl),
                                                  Txt::kCannotOpenLink.arg("mailto:" + Txt::kMakerHelpMail),
                                                  Txt::kCannotOpenLink.arg(Txt::kMakerWebUrl)}));
    EXPECT_EQ(env.urls.urls.size(), 5);
}

// The desktop launcher starts even where no program can open the link; only
// its exit says so, and that is reported.
TEST(Frame, DesktopLauncherThatEndsInFailureIsReported)
{
    TestEnv env;
    const QString argFile = env.Path("argument");
    // Writes an owner-executable shell script that stores its first argument in argFile and exits
    // with the given code. The script stands in for the desktop launcher.
    auto launcher = [&](const char* name, int exitCode) {
        const QString path = env.Path(name);
        WriteFile(
            path,
            QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(argFile).arg(exitCode).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QUrl page = QUrl::fromLocalFile(env.Path("help dir/index.html"));
    struct Case {
        const char* name;
        int exitCode;
        bool reported;
    } cases[] = {{"no-handler", 3, true}, {"action-failed", 4, true}, {"opened", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(argFile);
        DesktopUrlOpener opener(launcher(c.name, c.exitCode));
        QList<QUrl> failed;
        opener.SetFailureHandler([&](const QUrl& url) { failed << url; });
        // Open succeeds as soon as the process starts. A failure arrives later through the
        // handler, once the launcher's exit is seen.
        EXPECT_TRUE(opener.Open(page));
        // The launcher is gone once its reply was handled.
        EXPECT_TRUE(QTest::qWaitFor([] { return qApp->findChildren<QProcess*>().isEmpty(); }, 10000));
        EXPECT_EQ(failed, c.reported ? QList<QUrl>{page} : QList<QUrl>{});
        QFile file(argFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The path contains a space but must reach the script as one argument, given as a local
        // path rather than a URL.
        EXPECT_EQ(QString::fromUtf8(file.readAll()), page.toLocalFile());
    }
    // No launcher at all: Open fails at once, and OpenLinkOrSay says so.
    DesktopUrlOpener none(env.Path("no-such-launcher"));
    // With no launcher file, Open fails synchronously, and OpenLinkOrSay shows CannotOpenText for
    // the page.
    EXPECT_FALSE(OpenLinkOrSay(none, env.prompter, page));
    EXPECT_EQ(env.prompter.messages, QStringList{CannotOpenText(page)});
}

TEST(Frame, AboutOpensItsLinksThroughTheOpener)
{
    TestEnv env;
    auto frame = ShownFrame(env, {1000, 700});
    // Each of the three link handlers goes through the environment's opener: the web link as
    // https, the order and help mail links as mailto.
    env.dialogs.script = [](QDialog& d) -> int {
        auto* about = qobject_cast<CAboutDlg*>(&d);
        EXPECT_NE(about, nullptr);
        EXPECT_EQ(d.windowTitle(), Txt::kAboutTitle);
        about->OnWebLink();
        about->OnOrderMailLink();
        about->OnHelpMailLink();
        return QDialog::Accepted;
    };
    frame->OnAppAbout();
    ASSERT_EQ(env.urls.urls.size(), 3);
    EXPECT_EQ(env.urls.urls[0].scheme(), "https");
    EXPECT_EQ(env.urls.urls[1].scheme(), "mailto");
    EXPECT_EQ(env.urls.urls[2].scheme(), "mailto");
}

TEST(ProgressDialog, HidesItselfUnlessKeptAndCancelAsksFirst)
{
    TestEnv env;
    QWidget owner;
    CProgressDlg dlg(env.prompter, &owner);
    int stops = 0;
    QObject::connect(&dlg, &CProgressDlg::cancelRequested, [&] { ++stops; });

    // While kept visible the dialog is still up after 1.3 seconds. Once the flag is cleared it
    // hides itself within 1.5 seconds.
    dlg.SetKeepVisible(true);
    dlg.show();
    QTest::qWait(1300);
    EXPECT_TRUE(dlg.isVisible());
    dlg.SetKeepVisible(false);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 1500);

    dlg.SetKeepVisible(true);
    dlg.show();
    // Answering No, the Cancel click asks but emits nothing. Answering Yes, Escape and close each
    // ask and emit, giving two stops and three questions. The dialog stays visible throughout,
    // because cancelling only requests a stop.
    env.prompter.defaultAnswer = false;
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(dlg.isVisible());
    env.prompter.defaultAnswer = true;
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close();
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(env.prompter.questions, QStringList(3, Txt::kConfirmStop));

    dlg.SetStatusText("Inbox");
    dlg.SetSavingText("Saving 1 of 2");
    dlg.SetItemText("<b>subject</b>");
    // 140 is clamped to the bar's value of 100. The item line is plain text, so markup in a
    // subject is shown literally.
    dlg.SetProgressPos(140);
    EXPECT_EQ(dlg.ItemLine()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dlg.Bar()->value(), 100);
    dlg.ResetLines();
    EXPECT_EQ(dlg.StatusLine()->text(), QString());
    EXPECT_EQ(dlg.Bar()->value(), 0);
}

TEST(AdvanceScanDialog, BoxIsNeverPreSetAndOkReportsIt)
{
    for (bool tick : {true, false}) {
        // Each pass uses a fresh dialog whose box must start unticked. Result is 1 or 0 depending
        // on the box when OK is pressed.
        CAdvanceScanDlg dlg;
        EXPECT_FALSE(dlg.Box()->isChecked());
        dlg.Box()->setChecked(tick);
        dlg.accept();
        EXPECT_EQ(dlg.Result(), tick ? 1 : 0);
    }
}

TEST(Startup, SecondInstanceIsRefusedWithItsMessage)
{
    // The process id in the name keeps concurrent test runs from sharing one guard.
    const QByteArray name = "pstrepair-test-" + QByteArray::number(QCoreApplication::applicationPid());
    {
        SingleInstanceGuard first(name);
        EXPECT_EQ(first.Acquire(), SingleInstanceGuard::Result::Acquired);
        SingleInstanceGuard second(name);
        EXPECT_EQ(second.Acquire(), SingleInstanceGuard::Result::AlreadyRunning);

        TestEnv env;
        CTarvelExchengeMigrationApp app(*env.profile, env.services);
        // Acquire is called again here and still reports AlreadyRunning. Start-up must then stop
        // with the message and create no frame.
        EXPECT_FALSE(app.InitInstance(second.Acquire()));
        EXPECT_EQ(env.prompter.messages, QStringList{"Another instance of program is running"});
        EXPECT_EQ(app.MainFrame(), nullptr);
    }
    // The name is free again once the first copy is gone.
    SingleInstanceGuard third(name);
    EXPECT_EQ(third.Acquire(), SingleInstanceGuard::Result::Acquired);
}

TEST(Startup, LeftoverWorkingFoldersGoWhenNoOtherCopyRuns)
{
    TestEnv env;
    // Paths are compared in canonical form, so temp must resolve the same way when recorded and
    // when checked.
    auto canonical = [](const QString& p) { return QFileInfo(p).canonicalFilePath(); };
    // A run that was killed left its working folder: files, a folder and a
    // link to a file outside in it.
    QDir().mkpath(env.Path("temp/TempBkp/((0))/sub"));
    const QString left = canonical(env.Path("temp/TempBkp/((0))"));
    WriteFile(left + "/item.eml");
    const QString outside = WriteFile(env.Path("outside.txt"));
    ASSERT_TRUE(QFile::link(outside, left + "/sub/link"));
    // A recorded path that now leads through a symlink is not ours to remove.
    QDir().mkpath(env.Path("elsewhere/((1))"));
    ASSERT_TRUE(QFile::link(env.Path("elsewhere"), env.Path("temp/alias")));
    const QString throughLink = canonical(env.Path("temp")) + "/alias/((1))";
    WorkFolderRecord record(*env.profile);
    // Three folders are recorded: the left-over one, one reached through the alias link, and
    // ((7)), which was never created.
    for (const QString& f : {left, throughLink, canonical(env.Path("temp")) + "/TempBkp/((7))"})
        record.Add(f);

    {
        // The guard could not tell whether another copy runs: nothing goes.
        CTarvelExchengeMigrationApp app(*env.profile, env.services);
        // Failed lets start-up go on but skips the cleanup, so every folder and every record
        // stays.
        ASSERT_TRUE(app.InitInstance(SingleInstanceGuard::Result::Failed));
        app.ExitInstance(0);
        EXPECT_TRUE(QFileInfo::exists(left));
        EXPECT_EQ(record.Folders().size(), 3);
    }
    CTarvelExchengeMigrationApp app(*env.profile, env.services);
    // After this start and exit, the left-over folder is removed with its contents, but the file
    // its link points to survives. The folder reached through the alias also survives, and all
    // three records, the missing one included, are dropped.
    ASSERT_TRUE(app.InitInstance(SingleInstanceGuard::Result::Acquired));
    app.ExitInstance(0);
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(env.Path("elsewhere/((1))")));
    EXPECT_TRUE(record.Folders().isEmpty());
}

TEST(Startup, FrameComesUpMaximisedWithTheSourceDialogOverIt)
{
    TestEnv env;
    CTarvelExchengeMigrationApp app(*env.profile, env.services);
    QWidget* frameAtDialog = nullptr;
    // Records the dialog's parent and rejects it, so start-up goes on without a source.
    env.dialogs.script = [&](QDialog& d) -> int {
        frameAtDialog = d.parentWidget();
        return QDialog::Rejected;
    };
    // A Failed guard result does not stop start-up; InitInstance still returns true.
    ASSERT_TRUE(app.InitInstance(SingleInstanceGuard::Result::Failed));  // other errors let start-up go on
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->windowState() & Qt::WindowMaximized);
    // The source dialog is not run inside InitInstance. It runs on the first event pass, over the
    // maximised frame, and only once.
    EXPECT_TRUE(env.dialogs.runs.isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(env.dialogs.runs, QStringList{"CSourceSelectionDlg"});
    EXPECT_EQ(frameAtDialog, app.MainFrame());
    QApplication::processEvents();
    EXPECT_EQ(env.dialogs.runs.size(), 1);
    // ExitInstance hands back the exit code it was given.
    EXPECT_EQ(app.ExitInstance(3), 3);
}

}  // namespace
