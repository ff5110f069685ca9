#pragma once
// The one top-level window: menu bar, banner toolbar, status bar, and four
// panes (folder tree over folder-type pane on the left, item list over preview
// on the right). It owns the recovery engine of the current file and drives
// the scan; the engine keeps the window alive by calling the frame's pump.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

#include "app/save_options.h"
#include "app/ui_services.h"
#include "engine/item_types.h"
#include "engine/sinks.h"
#include "writers/mime_composer.h"
#include "writers/save_driver.h"

class AppProfile;
class BannerToolBar;
class CPstEngine;
class CProgressDlg;
class CSplashDlg;
class CZephrinFolderView;
class CZephrinListView;
class CZephrinMailPreviewView;
class CZephrinOtherItemView;
class FolderTreeSink;
class HelpLauncher;
class LeftColumn;
class QSplitter;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDefaultLook = 32839;
    // The frame never gets smaller (unless the screen is).
    static constexpr QSize kMinimumSize{640, 480};

    CMainFrame(AppProfile& profile, const UiServices& services, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // ---- panes and their geometry
    void ExpandTypePane();
    void CollapseTypePane();
    void HidePreviewPane();
    void RestorePreviewPane();
    void OnApplicationLook(int id);

    // ---- scan driver
    void OnSelectFile();
    bool RunScan(const QString& sourcePath, const QString& workFolder, uint8_t mode);
    void OnScanFinished();
    // How the last scan ended: it ran to its end, the user stopped it (Cancel
    // or a confirmed close; the tree keeps what was found), the source file
    // could not be opened, or it holds no PST data at all.
    enum class ScanOutcome { Completed, Stopped, NotOpened, NoPstData };
    ScanOutcome LastScanOutcome() const { return m_scanOutcome; }
    // The engine's pump: dispatches pending events and returns the stop request.
    bool PumpMessages();
    void OnCancelProcess() { m_bCancel = true; }
    // The program is to end (a stop signal): the running step stops as its
    // Stop would, every later pump call asks to stop too, and the requests
    // still posted to the frame are dropped, so that nothing new starts.
    void StopForSignal();
    bool StoppingForSignal() const { return m_bStopForSignal; }

    // ---- commands
    void OnSave();
    void OnAppAbout();
    void OnSoftwareHelp();
    void OnShowHelpTopic(int topicId);
    void OnAdvanceSettings();
    void OnSettings();
    // A folder was asked for. One listing runs at a time and the newest
    // request wins: a request during a listing stops it and is served when
    // it has returned; a request during a scan or a save waits for it.
    void OnFolderSelected(TreeItemId folder);
    // Lists one folder into the item list pane (rows, planner or cards).
    void LoadFolder(TreeItemId folder);
    // The selected row's texts: the header of the preview, and the date the
    // opening shows.
    void SetSelectedRowHeader(const QString& from, const QString& subject, int kind, const QString& date);
    // Opens the item of the selected row into the preview.
    void OnItemSelected(int kindImage, const ITEM_LOCATOR& locator);
    // The focus moves to the next (or previous) of the four panes.
    void FocusNextPane(bool forward);
    // Performs a close that was confirmed while a step ran.
    void CloseIfRequested();

    // ---- saving (the save driver plugs in here)
    // Runs the save of the checked folders; called by Save once the checks
    // have passed, with busy set. RunSave unless another is set; without
    // one, Save says that saving is not there.
    using SaveDriver = std::function<void()>;
    void SetSaveDriver(SaveDriver driver) { m_saveDriver = std::move(driver); }
    // Where the save driver takes the wizard's answers from (the save wizard
    // in a normal run; tests give their own answers).
    void SetSaveOptionsSource(SaveOptionsSource source) { m_saveOptionsSource = std::move(source); }
    // The store writer's link of the current engine: records are taken only
    // from this link. The save driver sets it when it starts the writer and
    // clears it (nullptr) when the writer has ended; a new scan clears it.
    void SetWriterLink(const void* link) { m_writerLink = link; }
    // A record from a store writer's link: the size of the store written so
    // far, or a pair of strings that are collected. Records from any other
    // link than the current one, and malformed records, are ignored.
    void OnWriterRecord(const void* link, uint32_t code, const QByteArray& bytes);
    int64_t OutputSize() const { return m_nOutputSize; }
    void SetOutputSize(int64_t size) { m_nOutputSize = size; }
    QStringList ReplyFirst() const { return m_lstReplyFirst; }
    QStringList ReplySecond() const { return m_lstReplySecond; }
    // The save of the checked folders with the options source's answers: the
    // default save driver.
    void RunSave();
    // The folder tree with its check boxes as it is now.
    SaveFolderTree SnapshotFolderTree() const;
    // The message that ends a save which did not write every item (stopped,
    // failures, nothing saved), with the counts; empty when everything was
    // written, which the "Saved Files" dialog shows instead.
    static QString SaveResultText(const SaveOutcome& outcome, const SaveWizardOptions& options);
    // The end of a save: that message, or the "Saved Files" dialog. unread,
    // when given, says what of the source the save could not read: pages
    // that may list items no count knows of, so the save is not told as
    // complete.
    void ShowSaveResult(const SaveOutcome& outcome, const SaveWizardOptions& options,
                        const QString& unread = QString());
    SaveOutcome LastSaveOutcome() const { return m_lastSaveOutcome; }
    // The store writer program the save starts (tests); empty: the one
    // beside this program.
    void SetWriterExecutable(const QString& path) { m_writerExecutable = path; }
    // A split size in bytes in place of the wizard's option (tests); 0: the option's.
    void SetSplitBytes(int64_t bytes) { m_splitBytes = bytes; }

    // ---- state, for the views and for tests
    bool IsBusy() const { return m_busy; }
    bool LoadRunning() const { return m_bLoadRunning; }
    TreeItemId RequestedFolder() const { return m_requestedFolder; }
    int ListedCount() const { return m_nListedCount; }
    bool CalendarShown() const { return m_bCalendarShown; }
    bool CancelRequested() const { return m_bCancel; }
    bool CloseRequested() const { return m_bCloseRequested; }
    bool AdvanceScanArmed() const { return m_bAdvanceScan; }
    int PumpDepth() const { return m_pumpDepth; }
    bool TypePaneSmall() const { return m_bTypePaneSmall; }
    bool PreviewHidden() const { return m_bPreviewHidden; }
    int LookId() const { return m_nLookId; }
    // The five Settings flags in profile order (Check1..Check5).
    std::array<bool, 5> SettingsFlags() const;
    TreeItemId RootItem() const { return m_hRootItem; }
    CPstEngine* Engine() const { return m_pEngine.get(); }
    QString LastSourcePath() const { return m_strLastSource; }
    QString LastStmPath() const { return m_strLastStm; }

    CZephrinFolderView* FolderView() const { return m_pFolderView; }
    CZephrinOtherItemView* TypePane() const { return m_pTypePane; }
    CZephrinListView* ListView() const { return m_pListView; }
    CZephrinMailPreviewView* Preview() const { return m_pPreview; }
    CProgressDlg* ProgressDialog() const { return m_pProgressDlg; }
    FolderTreeSink* TreeSink() const { return m_treeSink.get(); }
    BannerToolBar* MainToolBar() const { return m_pToolBar; }
    LeftColumn* LeftPane() const { return m_pLeft; }
    QSplitter* RightSplitter() const { return m_pRightSplitter; }
    QAction* SelectFileAction() const { return m_actSelectFile; }

    // Pump calls of the last scan or folder listing: how many, the longest time the engine ran
    // without calling the pump, and the longest time between two dispatches
    // of events (what the user feels).
    struct PumpStats {
        qint64 calls = 0;
        qint64 maxCallGapMs = 0;
        qint64 maxGapMs = 0;
    };
    PumpStats LastPumpStats() const { return m_pumpStats; }
    // At most one event dispatch per interval (0: every call dispatches).
    void SetPumpThrottle(int ms) { m_pumpThrottleMs = ms; }

signals:
    // A folder was asked for (label click, arrow key); listing comes later.
    void folderRequested(TreeItemId folder);
    // A listing starts or has returned (for the status line and for tests).
    void folderListingStarted(TreeItemId folder);
    void folderListingFinished(TreeItemId folder);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateBars();
    void CreatePanes();
    void ApplyDefaultGeometry();
    void LayOutPanes();
    void LoadSettingsFlags();
    void SetPanesEnabled(bool enabled);
    void DeleteEngine();
    void ShowStatusPage(const QString& name);
    void ScanWithStats(uint8_t mode);
    void ServeWaitingFolder();
    // The first widget of a pane that takes the focus by the keyboard.
    QWidget* FirstFocusable(QWidget* pane);
    // The engine's message when the advance scan found no PST data.
    void SayIfNoPstData();

    AppProfile& m_profile;
    UiServices m_services;
    std::unique_ptr<HelpLauncher> m_help;

    // The frame's state: counts, flags and the panes it drives.
    int m_nListedCount = 0;
    bool m_bCalendarShown = false;
    BannerToolBar* m_pToolBar = nullptr;
    QSplitter* m_pMainSplitter = nullptr;
    QSplitter* m_pRightSplitter = nullptr;
    LeftColumn* m_pLeft = nullptr;
    int m_nLookId = kDefaultLook;
    CProgressDlg* m_pProgressDlg = nullptr;
    QString m_strRowDate;
    CZephrinListView* m_pListView = nullptr;
    CSplashDlg* m_pSplash = nullptr;
    QString m_strLastSource;
    QString m_strLastStm;
    std::unique_ptr<CPstEngine> m_pEngine;
    bool m_bAskEdbVersion = false;
    bool m_bShowAllItemTypes = false;
    bool m_bShowAllMessages = false;
    bool m_bAllPagesCorrupt = false;
    bool m_bFromFromMessageTable = false;
    bool m_bCloseRequested = false;
    bool m_bCancel = false;
    bool m_bStopForSignal = false;
    QStringList m_lstReplyFirst;
    QStringList m_lstReplySecond;
    bool m_bTypePaneSmall = true;
    bool m_bAdvanceScan = false;

    bool m_bPreviewHidden = false;
    bool m_busy = false;
    TreeItemId m_requestedFolder = TREE_ITEM_NONE;
    // The listing that runs: its folder, and whether a request for another
    // folder stopped it (then the newest request is served afterwards, even
    // when it is this folder again).
    bool m_bLoadRunning = false;
    TreeItemId m_folderLoading = TREE_ITEM_NONE;
    bool m_stoppedByRequest = false;
    // A request that came while a scan or save was busy.
    bool m_folderWaiting = false;
    SaveDriver m_saveDriver;
    SaveOptionsSource m_saveOptionsSource;
    SaveWizardOptions m_saveOptions;  // the answers of the last save, offered again
    SaveOutcome m_lastSaveOutcome;
    QString m_writerExecutable;
    int64_t m_splitBytes = 0;
    const void* m_writerLink = nullptr;
    int64_t m_nOutputSize = 0;
    // How the engine composes item documents and reads senders from headers.
    CMimeServices m_mime;
    TreeItemId m_hRootItem = TREE_ITEM_NONE;

    CZephrinFolderView* m_pFolderView = nullptr;
    CZephrinOtherItemView* m_pTypePane = nullptr;
    CZephrinMailPreviewView* m_pPreview = nullptr;
    std::unique_ptr<FolderTreeSink> m_treeSink;

    QAction* m_actSelectFile = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actHelp = nullptr;
    QAction* m_actStatusBar = nullptr;

    // Re-entrancy bookkeeping: the engine is never deleted while a call into
    // it, or a pump it started, is on the stack.
    int m_pumpDepth = 0;
    int m_engineDepth = 0;
    bool m_closeConfirmed = false;
    bool m_rightSplitInitialised = false;
    int m_pumpThrottleMs = 10;
    QElapsedTimer m_sinceDispatch;
    QElapsedTimer m_sincePump;
    PumpStats m_pumpStats;
    ScanOutcome m_scanOutcome = ScanOutcome::NotOpened;
    class ShortcutGate* m_shortcutGate = nullptr;
};
