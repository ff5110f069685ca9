// Creation of the frame: bars, panes, pane geometry and the look.
#include "app/main_frame.h"

#include "app/artwork.h"
#include "app/banner_toolbar.h"
#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/help.h"
#include "app/html_report.h"
#include "app/left_column.h"
#include "app/list_view.h"
#include "app/preview_view.h"
#include "app/strings.h"
#include "app/type_pane.h"
#include "engine/pst_engine.h"
#include "platform/profile.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

namespace {
constexpr int kLeftColumnWidth = 215;
// The smallest the panes get: each keeps room to show a few lines.
constexpr int kMinLeftWidth = 120;
constexpr int kMinRightWidth = 240;
constexpr int kMinListHeight = 60;
constexpr int kMinPreviewHeight = 60;
}  // namespace

// While a long step pumps events, the frame's keyboard shortcuts stay quiet:
// they act only between steps, so no Save or Select File starts inside a scan.
class ShortcutGate : public QObject {
public:
    explicit ShortcutGate(CMainFrame* frame) : QObject(frame), m_frame(frame) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Shortcut && m_frame->PumpDepth() > 0) {
            if (watched->parent() == m_frame)
                return true;
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == m_frame)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CMainFrame* m_frame;
};

CMainFrame::CMainFrame(AppProfile& profile, const UiServices& services, QWidget* parent)
    : QMainWindow(parent), m_profile(profile), m_services(services)
{
    m_help = std::make_unique<HelpLauncher>(*m_services.prompter, *m_services.urls, m_services.helpFolder);
    // The title never carries a document name (and no display name is set,
    // which Qt would append).
    setWindowTitle(Txt::kFrameTitle);
    setWindowIcon(Art::Icon(QStringLiteral("app")));

    m_pSplash = new CSplashDlg(this);
    CreatePanes();
    CreateBars();
    m_saveDriver = [this] { RunSave(); };

    m_pProgressDlg = new CProgressDlg(*m_services.prompter, this);
    m_pProgressDlg->SetKeepVisible(false);
    m_pProgressDlg->hide();
    connect(m_pProgressDlg, &CProgressDlg::cancelRequested, this, &CMainFrame::OnCancelProcess);

    LoadSettingsFlags();
    OnApplicationLook(m_nLookId);
    ApplyDefaultGeometry();

    m_shortcutGate = new ShortcutGate(this);
    qApp->installEventFilter(m_shortcutGate);
    m_sinceDispatch.start();
    m_sincePump.start();
}

CMainFrame::~CMainFrame()
{
    qApp->removeEventFilter(m_shortcutGate);
    DeleteEngine();
}

void CMainFrame::CreatePanes()
{
    m_pFolderView = new CZephrinFolderView;
    m_pTypePane = new CZephrinOtherItemView;
    m_pTypePane->Dialog()->SetMainFrame(this);
    m_pLeft = new LeftColumn(m_pFolderView, m_pTypePane);
    m_pListView = new CZephrinListView;
    m_pPreview = new CZephrinMailPreviewView(m_services.pageFolder);
    m_treeSink = std::make_unique<FolderTreeSink>(m_pFolderView->Tree());

    m_pRightSplitter = new QSplitter(Qt::Vertical);
    m_pRightSplitter->addWidget(m_pListView);
    m_pRightSplitter->addWidget(m_pPreview);
    // Panes never push back with their size hints, so the splitter keeps the
    // sizes the frame sets; their minimums still hold.
    for (QWidget* w : {static_cast<QWidget*>(m_pListView), static_cast<QWidget*>(m_pPreview)})
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_pListView->setMinimumHeight(kMinListHeight);
    m_pPreview->setMinimumHeight(kMinPreviewHeight);
    // Only the preview can be pushed out (contact folders, and by the user);
    // the list keeps its height when the frame is resized and the preview
    // takes the change.
    m_pRightSplitter->setCollapsible(0, false);
    m_pRightSplitter->setCollapsible(1, true);
    m_pRightSplitter->setStretchFactor(0, 0);
    m_pRightSplitter->setStretchFactor(1, 1);
    m_pRightSplitter->setMinimumWidth(kMinRightWidth);

    m_pMainSplitter = new QSplitter(Qt::Horizontal);
    m_pMainSplitter->addWidget(m_pLeft);
    m_pMainSplitter->addWidget(m_pRightSplitter);
    m_pMainSplitter->setStretchFactor(0, 0);
    m_pMainSplitter->setStretchFactor(1, 1);
    m_pMainSplitter->setChildrenCollapsible(false);
    m_pLeft->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_pLeft->setMinimumWidth(kMinLeftWidth);
    m_pMainSplitter->setSizes({kLeftColumnWidth, 800});
    setCentralWidget(m_pMainSplitter);

    connect(m_pFolderView->Tree(), &FolderTree::folderRequested, this, [this](TreeItemId id, bool sent) {
        // A click posts the request (handled after the click is finished);
        // an arrow-key release hands it over at once.
        if (sent)
            OnFolderSelected(id);
        else
            QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::FolderSelected, id));
    });
    connect(m_pListView, &CZephrinListView::stopRequested, this, &CMainFrame::OnCancelProcess);
    connect(m_pListView->Cards(), &ContactCardGrid::cardOpened, this, [this](const QString& text) {
        ContactCardDialog card(text, this);
        m_services.dialogs->Run(card);
    });
    connect(m_pListView, &CZephrinListView::saveHtmlRequested, this, [this] {
        // Its folder dialog would hold up whatever step runs (a save, an
        // opening) until it is answered.
        if (m_busy) {
            m_services.prompter->Message(Txt::kStopCurrentProcess);
            return;
        }
        SaveListAsHtml(*m_pListView->Model(), this, m_services);
    });
    connect(m_pListView, &CZephrinListView::calendarShownChanged, this, [this](bool on) { m_bCalendarShown = on; });
    connect(m_pListView, &CZephrinListView::itemSelected, this,
            [this](int kind, const ITEM_LOCATOR& locator, const QString& from, const QString& subject,
                   const QString& date) {
                SetSelectedRowHeader(from, subject, kind, date);
                OnItemSelected(kind, locator);
            });
}

void CMainFrame::CreateBars()
{
    const int depth = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->depth() : 32;

    m_actSelectFile = new QAction(ToolbarIcon(QStringLiteral("tb-select"), QSize(48, 48), depth),
                                  QStringLiteral("&Select File..."), this);
    m_actSelectFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_actSelectFile->setStatusTip(QStringLiteral("Select File"));
    m_actSelectFile->setToolTip(QStringLiteral("Select file (Ctrl+R)"));
    m_actSelectFile->setIconText(QStringLiteral("Select File"));
    connect(m_actSelectFile, &QAction::triggered, this, &CMainFrame::OnSelectFile);

    m_actSave =
        new QAction(ToolbarIcon(QStringLiteral("tb-save"), QSize(48, 48), depth), QStringLiteral("&Save"), this);
    m_actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_actSave->setStatusTip(QStringLiteral("Save selected folders"));
    m_actSave->setToolTip(QStringLiteral("Save"));
    m_actSave->setIconText(QStringLiteral("Save"));
    connect(m_actSave, &QAction::triggered, this, &CMainFrame::OnSave);

    m_actHelp = new QAction(ToolbarIcon(QStringLiteral("tb-help"), QSize(48, 48), depth),
                            QStringLiteral("Software &Help"), this);
    m_actHelp->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_H), QKeySequence(Qt::Key_F1)});
    m_actHelp->setStatusTip(QStringLiteral("Display software help"));
    m_actHelp->setToolTip(QStringLiteral("Help (Ctrl+H )"));
    m_actHelp->setIconText(QStringLiteral("Help"));
    connect(m_actHelp, &QAction::triggered, this, &CMainFrame::OnSoftwareHelp);

    auto* exit = new QAction(QStringLiteral("E&xit"), this);
    connect(exit, &QAction::triggered, this, &QWidget::close);
    // Ctrl+X closes the frame (after the usual question); the copy, cut,
    // paste and undo keys are left to the text boxes.
    auto* closeKey = new QAction(this);
    closeKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(closeKey, &QAction::triggered, this, &QWidget::close);
    addAction(closeKey);
    // F6 and Shift+F6 move the focus to the next and the previous pane.
    for (const bool forward : {true, false}) {
        auto* paneKey = new QAction(this);
        paneKey->setShortcut(forward ? QKeySequence(Qt::Key_F6) : QKeySequence(Qt::SHIFT | Qt::Key_F6));
        paneKey->setShortcutContext(Qt::WindowShortcut);
        connect(paneKey, &QAction::triggered, this, [this, forward] { FocusNextPane(forward); });
        addAction(paneKey);
    }

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(m_actSelectFile);
    file->addAction(m_actSave);
    file->addAction(exit);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    m_actStatusBar = new QAction(QStringLiteral("&Status Bar"), this);
    m_actStatusBar->setCheckable(true);
    m_actStatusBar->setChecked(true);
    connect(m_actStatusBar, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addAction(m_actStatusBar);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    auto* advance = new QAction(QStringLiteral("&Advance Settings"), this);
    connect(advance, &QAction::triggered, this, &CMainFrame::OnAdvanceSettings);
    tools->addAction(advance);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    auto* about = new QAction(QStringLiteral("About"), this);
    connect(about, &QAction::triggered, this, &CMainFrame::OnAppAbout);
    help->addAction(about);
    help->addAction(m_actHelp);

    m_pToolBar = new BannerToolBar(this);
    m_pToolBar->setIconSize(QSize(48, 48));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_pToolBar->addAction(m_actSelectFile);
    m_pToolBar->addAction(m_actSave);
    m_pToolBar->addAction(m_actHelp);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    connect(m_pToolBar, &BannerToolBar::bannerClicked, this,
            [this] { OpenLinkOrSay(*m_services.urls, *m_services.prompter, QUrl(Txt::kMakerWebUrl)); });

    statusBar()->setSizeGripEnabled(true);
    // Fusion draws the bar flat; a rule sets it off from the panes.
    statusBar()->setStyleSheet(QStringLiteral("QStatusBar { border-top: 1px solid #a9c1df; }"));
    statusBar()->show();
}

void CMainFrame::LoadSettingsFlags()
{
    bool* flags[5] = {&m_bAskEdbVersion, &m_bShowAllItemTypes, &m_bShowAllMessages, &m_bAllPagesCorrupt,
                      &m_bFromFromMessageTable};
    for (int k = 1; k <= 5; ++k)
        *flags[k - 1] = m_profile.GetInt(ProfileNames::SettingsSection(k), ProfileNames::SettingsKey(k), 0) != 0;
}

std::array<bool, 5> CMainFrame::SettingsFlags() const
{
    return {m_bAskEdbVersion, m_bShowAllItemTypes, m_bShowAllMessages, m_bAllPagesCorrupt, m_bFromFromMessageTable};
}

void CMainFrame::OnApplicationLook(int id)
{
    if (id < 32833 || id > 32842)
        return;
    // Only one look exists on this platform (the light-blue one, set up with
    // the application); the id is kept and stored as before.
    m_nLookId = id;
    m_profile.WriteInt(QString::fromUtf8(ProfileNames::kKitSection), QString::fromUtf8(ProfileNames::kApplicationLook),
                       id);
    update();
}

void CMainFrame::ApplyDefaultGeometry()
{
    // Most of the available screen, centred: the size a restore from
    // maximised comes back to, and the size of the first window where no
    // window manager maximises it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setMinimumSize(kMinimumSize.boundedTo(avail.size()));
    resize((avail.size() * 9 / 10).expandedTo(minimumSize()));
    move(avail.center() - QPoint(width() / 2, height() / 2));
}

void CMainFrame::LayOutPanes()
{
    // The splash is gone once the frame is shown or sized, for good.
    if (m_pSplash && !m_pSplash->isHidden())
        m_pSplash->hide();
    if (isMinimized())
        return;
    if (!m_rightSplitInitialised && isVisible()) {
        m_rightSplitInitialised = true;
        const int total = m_pRightSplitter->height() - m_pRightSplitter->handleWidth();
        const int upper = std::clamp(height() / 2 - 60, kMinListHeight, std::max(kMinListHeight, total));
        m_pRightSplitter->setSizes({upper, std::max(0, total - upper)});
    }
    m_pLeft->Relayout();
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Without a window manager no resize follows the showing.
    LayOutPanes();
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayOutPanes();
}

void CMainFrame::ExpandTypePane()
{
    m_bTypePaneSmall = false;
    m_pLeft->SetAllowance(LeftColumn::kLargeAllowance);
}

void CMainFrame::CollapseTypePane()
{
    m_bTypePaneSmall = true;
    m_pLeft->SetAllowance(LeftColumn::kSmallAllowance);
}

void CMainFrame::HidePreviewPane()
{
    const int total = m_pRightSplitter->height();
    // The preview's minimum holds while it is shown, not while it is pushed out.
    m_pPreview->setMinimumHeight(0);
    m_pRightSplitter->setSizes({total, 0});
    // A resize of the frame goes to the list while the preview is out, or it
    // would bring the preview back, empty.
    m_pRightSplitter->setStretchFactor(0, 1);
    m_pRightSplitter->setStretchFactor(1, 0);
    // While the preview is pushed out its bar cannot be dragged.
    m_pRightSplitter->handle(1)->setEnabled(false);
    m_pRightSplitter->handle(1)->setCursor(Qt::ArrowCursor);
    m_bPreviewHidden = true;
}

void CMainFrame::RestorePreviewPane()
{
    if (!m_bPreviewHidden)
        return;
    const int total = m_pRightSplitter->height() - m_pRightSplitter->handleWidth();
    const int upper = std::clamp(height() / 2 - 100, 0, std::max(0, total));
    m_pRightSplitter->setSizes({upper, std::max(0, total - upper)});
    m_pPreview->setMinimumHeight(kMinPreviewHeight);
    m_pRightSplitter->setStretchFactor(0, 0);
    m_pRightSplitter->setStretchFactor(1, 1);
    m_pRightSplitter->handle(1)->setEnabled(true);
    m_pRightSplitter->handle(1)->unsetCursor();
    m_bPreviewHidden = false;
}

void CMainFrame::SetPanesEnabled(bool enabled)
{
    m_pFolderView->Tree()->setEnabled(enabled);
    m_pTypePane->setEnabled(enabled);
    m_pListView->Report()->setEnabled(enabled);
    m_pListView->Planner()->setEnabled(enabled);
    m_pListView->SetCommandsEnabled(enabled);
    m_pPreview->GetBodyDlg()->setEnabled(enabled);
}

void CMainFrame::ShowStatusPage(const QString& name)
{
    m_pPreview->ShowPage(m_services.pageFolder + name);
}
