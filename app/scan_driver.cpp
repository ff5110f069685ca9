// From Select File to the scanned folder tree: the source dialog, the scan
// driver, the end-of-scan steps and the pump the engine calls.
#include "app/main_frame.h"

#include "app/artwork.h"
#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/frame_scopes.h"
#include "app/list_view.h"
#include "app/preview_view.h"
#include "app/source_selection_dlg.h"
#include "app/strings.h"
#include "app/type_pane.h"
#include "app/work_folders.h"
#include "engine/pst_engine.h"

#include <QCoreApplication>
#include <QTreeWidget>
#include <QtGlobal>
#include <utility>

void CMainFrame::OnSelectFile()
{
    if (m_bStopForSignal)
        return;
    if (m_busy) {
        m_services.prompter->Message(Txt::kStopCurrentProcess);
        return;
    }
    CSourceSelectionDlg dlg(m_profile, m_services, *m_help, this);
    dlg.SetOpenFiles(m_strLastSource, m_strLastStm);
    if (m_services.dialogs->Run(dlg) == QDialog::Accepted) {
        m_pListView->SetFolderCaption(QString(), QIcon(), false, 0);
        m_bCalendarShown = false;
        m_nListedCount = 0;
        m_treeSink->Clear();
        m_hRootItem = TREE_ITEM_NONE;
        m_pProgressDlg->ResetLines();
        m_strLastSource = dlg.GetPstPath();
        m_strLastStm = dlg.GetStmPath();
        // The mode is taken, and the choice cleared, before the scan: an
        // Advance Settings made during this scan then applies to the next one.
        const uint8_t mode = m_bAdvanceScan ? SCAN_MODE_ADVANCE : SCAN_MODE_QUICK;
        m_bAdvanceScan = false;
        {
            BusyScope busy(m_busy);
            RunScan(dlg.GetPstPath(), dlg.GetTempFolder(), mode);
        }
        CollapseTypePane();
    }
    CloseIfRequested();
    ServeWaitingFolder();
}

bool CMainFrame::RunScan(const QString& sourcePath, const QString& workFolder, uint8_t mode)
{
    m_pListView->ClearRows();
    m_pListView->ResetCards();
    m_pListView->Planner()->Clear();
    m_pTypePane->Dialog()->ShowEmpty();

    // The root line starts unticked like every folder: a tick stands for the
    // folder and everything below it, and nothing is chosen for Save yet.
    m_hRootItem = m_treeSink->InsertSorted(TREE_ITEM_NONE, sourcePath, Art::kRootImage);
    SetPanesEnabled(false);

    // The progress page must be visible even when a contact listing had
    // pushed the preview out.
    RestorePreviewPane();
    m_pPreview->GetBodyDlg()->ShowText(Txt::kBodyPleaseWait);
    m_pPreview->SetTo(QString());
    m_pPreview->SetDate(QString());
    m_pPreview->SetHeader(QString(), QString(), -1);
    ShowStatusPage(Txt::kStatusPageProgress);

    m_pProgressDlg->SetKeepVisible(true);
    m_pProgressDlg->show();
    m_bCancel = false;
    m_pumpStats = {};
    m_scanOutcome = ScanOutcome::NotOpened;

    DeleteEngine();
    bool tellQuickScanCompleted = false;
    if (mode == SCAN_MODE_QUICK || mode == SCAN_MODE_ADVANCE) {
        CEngineHooks hooks;
        hooks.pump = [this] { return PumpMessages(); };
        hooks.progress = m_pProgressDlg;
        hooks.rootItem = m_hRootItem;
        hooks.planner = m_pListView;
        hooks.preview = m_pPreview->Sink();
        hooks.mime = m_services.mime ? m_services.mime : &m_mime;
        m_pEngine = std::make_unique<CPstEngine>(workFolder, std::move(hooks));

        EngineCall call(m_engineDepth);
        if (!m_pEngine->OpenSourceFile(sourcePath)) {
            m_services.prompter->Message(m_pEngine->GetLastErrorText());
        } else if (mode == SCAN_MODE_QUICK) {
            ScanWithStats(SCAN_MODE_QUICK);
            QTreeWidgetItem* root = m_treeSink->Item(m_hRootItem);
            if (m_scanOutcome == ScanOutcome::Stopped) {
                // The user stopped the scan: an empty tree then says nothing
                // about the file, and no other scan starts against their word.
            } else if (m_bStopForSignal) {
                // The program ends: no other scan starts, whatever the
                // quick scan found.
            } else if (!root || root->childCount() == 0) {
                // Nothing found by the B-trees: read the file page by page, on
                // the same engine, with the progress dialog still up.
                m_services.prompter->Message(Txt::kSwitchingToAdvance);
                ScanWithStats(SCAN_MODE_ADVANCE);
                SayIfNoPstData();
            } else if (m_scanOutcome == ScanOutcome::Completed) {
                // The information dialog tells of a completed quick scan; a
                // stopped one goes straight to its end steps.
                tellQuickScanCompleted = true;
            }
        } else {
            ScanWithStats(SCAN_MODE_ADVANCE);
            SayIfNoPstData();
        }
    }

    // Pages of the B-trees on sectors the disk did not give hide the folders
    // and items they list, and nothing else in the tree shows it.
    QString unread;
    if (m_pEngine && m_scanOutcome != ScanOutcome::NotOpened)
        unread = CPstEngine::ReadFaultsText(m_pEngine->ScanReadFaults());

    m_pProgressDlg->SetKeepVisible(false);
    m_pProgressDlg->hide();
    OnScanFinished();
    // After the end steps, so that the page behind the dialog is the
    // completed page, not the progress page of a scan that is over.
    if (tellQuickScanCompleted) {
        CInformationDlg info(this, unread);
        m_services.dialogs->Run(info);
    } else if (!unread.isEmpty()) {
        if (m_pEngine->ScanMode() == SCAN_MODE_QUICK)
            unread += Txt::kUnreadAdvanceScanHint;
        m_services.prompter->Message(unread);
    }
    return true;
}

void CMainFrame::OnScanFinished()
{
    SetPanesEnabled(true);
    m_pPreview->GetBodyDlg()->ShowText(Txt::kBodyClickItem);
    // The page says what happened: a scan that ran to its end, one the user
    // stopped, or nothing recovered at all (the file could not be opened or
    // holds no PST data: back to the page that asks for a file).
    switch (m_scanOutcome) {
    case ScanOutcome::Completed:
        ShowStatusPage(Txt::kStatusPageCompleted);
        break;
    case ScanOutcome::Stopped:
        ShowStatusPage(Txt::kStatusPageStopped);
        break;
    case ScanOutcome::NotOpened:
    case ScanOutcome::NoPstData:
        ShowStatusPage(Txt::kStatusPageSelFolder);
        break;
    }
}

void CMainFrame::SayIfNoPstData()
{
    if (m_scanOutcome == ScanOutcome::NoPstData)
        m_services.prompter->Message(m_pEngine->GetLastErrorText());
}

void CMainFrame::ScanWithStats(uint8_t mode)
{
    m_sinceDispatch.restart();
    m_sincePump.restart();
    switch (m_pEngine->Scan(m_treeSink.get(), mode)) {
    case CPstEngine::ScanOutcome::Completed:
        m_scanOutcome = ScanOutcome::Completed;
        break;
    case CPstEngine::ScanOutcome::Stopped:
        m_scanOutcome = ScanOutcome::Stopped;
        break;
    case CPstEngine::ScanOutcome::NoPstData:
        m_scanOutcome = ScanOutcome::NoPstData;
        break;
    }
    // The stretch after the last pump call counts too.
    m_pumpStats.maxCallGapMs = std::max(m_pumpStats.maxCallGapMs, m_sincePump.elapsed());
    m_pumpStats.maxGapMs = std::max(m_pumpStats.maxGapMs, m_sinceDispatch.elapsed());
}

bool CMainFrame::PumpMessages()
{
    ++m_pumpStats.calls;
    m_pumpStats.maxCallGapMs = std::max(m_pumpStats.maxCallGapMs, m_sincePump.restart());
    // Dispatching costs far more than the engine's step between two calls, so
    // events are handled at most once per throttle interval.
    if (m_pumpThrottleMs > 0 && m_sinceDispatch.elapsed() < m_pumpThrottleMs)
        return m_bCancel || m_bStopForSignal;
    m_pumpStats.maxGapMs = std::max(m_pumpStats.maxGapMs, m_sinceDispatch.elapsed());
    ++m_pumpDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_pumpDepth;
    m_sinceDispatch.restart();
    return m_bCancel || m_bStopForSignal;
}

void CMainFrame::StopForSignal()
{
    m_bStopForSignal = true;
    m_bCancel = true;
}

void CMainFrame::DeleteEngine()
{
    // Deleting the engine under a running call into it would pull the ground
    // from under that call. Such a call is a fault of the program; it stops
    // here, in every build, instead of running on in freed memory.
    if (m_pumpDepth != 0 || m_engineDepth != 0)
        qFatal("The recovery engine was to be deleted while a call into it is running (pump depth %d, engine "
               "calls %d)",
               m_pumpDepth, m_engineDepth);
    if (!m_pEngine)
        return;
    // The engine removes its working folder as it goes; the record of it
    // goes with the folder.
    const QString folder = m_pEngine->TempFolder().m_strPath;
    // A writer of the old engine can no longer report to the frame.
    m_writerLink = nullptr;
    m_nOutputSize = 0;
    m_pEngine.reset();
    WorkFolderRecord(m_profile).Forget(folder);
}
