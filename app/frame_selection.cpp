// After a scan: a folder request lists the folder (the newest request wins),
// a row change opens the item into the preview, the panes take turns at the
// focus, and the store writer's records reach the frame.
#include "app/main_frame.h"

#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/frame_scopes.h"
#include "app/list_view.h"
#include "app/preview_view.h"
#include "app/strings.h"
#include "app/type_pane.h"
#include "app/writer_records.h"
#include "engine/pst_engine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTableView>
#include <QTreeWidget>

void CMainFrame::OnFolderSelected(TreeItemId folder)
{
    // A request for a folder deleted meanwhile finds no item and is dropped.
    if (!m_treeSink->Exists(folder) || m_bStopForSignal)
        return;
    m_requestedFolder = folder;
    emit folderRequested(folder);
    if (m_bLoadRunning) {
        // The running listing stops at its next pump call and the newest
        // request is served when it has returned. Busy and the deferred
        // close stay with the running listing.
        if (folder != m_folderLoading) {
            m_bCancel = true;
            m_stoppedByRequest = true;
        }
        return;
    }
    if (m_busy) {
        // A scan or a save runs on the engine: the request waits for it.
        m_folderWaiting = true;
        return;
    }
    {
        BusyScope busy(m_busy);
        LoadFolder(folder);
    }
    m_bCancel = false;
    CloseIfRequested();
}

void CMainFrame::ServeWaitingFolder()
{
    if (!m_folderWaiting || m_busy || m_bCloseRequested || m_closeConfirmed)
        return;
    m_folderWaiting = false;
    QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::FolderSelected, m_requestedFolder));
}

void CMainFrame::LoadFolder(TreeItemId folder)
{
    m_bLoadRunning = true;
    m_stoppedByRequest = false;
    // The pump statistics cover the whole listing: from dropping the previous
    // rows to the caption with the count.
    m_pumpStats = {};
    m_sinceDispatch.restart();
    m_sincePump.restart();
    emit folderListingStarted(folder);

    m_pListView->ClearRows();
    m_folderLoading = folder;
    m_pListView->Planner()->Clear();

    m_pPreview->SetTo(QString());
    m_pPreview->SetDate(QString());
    m_pPreview->SetHeader(QString(), QString(), -1);
    m_pPreview->GetBodyDlg()->ShowText(Txt::kBodyPleaseWait);

    const QTreeWidgetItem* item = m_treeSink->Item(folder);
    const int image = item ? item->data(0, ImageRole).toInt() : 0;
    const QIcon icon = item ? item->icon(0) : QIcon();
    const QString text = item ? item->text(0) : QString();
    const bool calendar = image == FOLDER_ICON_CALENDAR;
    m_pListView->SetFolderCaption(text, icon, calendar, image);
    if (image == FOLDER_ICON_CONTACTS)
        HidePreviewPane();
    else
        RestorePreviewPane();
    m_bCalendarShown = calendar;
    m_nListedCount = 0;
    m_pListView->SetBusy(true);

    if (m_pEngine) {
        m_bCancel = false;
        const uint64_t failedReads = m_pEngine->SourceReadFaults().Reads();
        {
            EngineCall call(m_engineDepth);
            m_pEngine->ListFolderItems(folder, m_pListView, image);
        }
        // Node pages of a folder's items are read only by its listing (the
        // quick scan walks those of folders): items listed on pages the disk
        // did not give are missing from the rows and their count.
        const ReadFaultLog& faults = m_pEngine->SourceReadFaults();
        m_pPreview->GetBodyDlg()->ShowText(faults.Reads() != failedReads ? CPstEngine::ReadFaultsText(faults)
                                                                         : QString());
    }

    m_nListedCount = m_pListView->UpdateItemCount(icon);
    m_pListView->SetBusy(false);
    // The stretch after the last pump call counts too.
    m_pumpStats.maxCallGapMs = std::max(m_pumpStats.maxCallGapMs, m_sincePump.elapsed());
    m_pumpStats.maxGapMs = std::max(m_pumpStats.maxGapMs, m_sinceDispatch.elapsed());
    m_bLoadRunning = false;
    emit folderListingFinished(folder);

    // The newest request is served next: another folder, or this one again
    // when a request for another folder stopped this listing early.
    if ((m_requestedFolder != folder || m_stoppedByRequest) && !m_bCloseRequested)
        QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::FolderSelected, m_requestedFolder));
    m_stoppedByRequest = false;
}

void CMainFrame::SetSelectedRowHeader(const QString& from, const QString& subject, int kind, const QString& date)
{
    m_strRowDate = date;
    m_pPreview->SetHeader(from, subject, kind);
}

void CMainFrame::OnItemSelected(int kindImage, const ITEM_LOCATOR& locator)
{
    m_pPreview->SetDate(m_strRowDate);
    if (m_pEngine && !m_bStopForSignal) {
        QWidget* panes[] = {m_pFolderView->Tree(), m_pListView->Report(), m_pTypePane};
        for (QWidget* w : panes)
            w->setEnabled(false);
        // A failed opening must never leave the previous item's body under
        // the new item's header.
        m_pPreview->ClearBody();
        {
            BusyScope busy(m_busy);
            EngineCall call(m_engineDepth);
            try {
                m_pEngine->OpenItem(kindImage, &locator);
            } catch (...) {
                // The opening ends here; the panes come back below.
            }
        }
        for (QWidget* w : panes)
            w->setEnabled(true);
        m_pListView->Report()->setFocus();
    }
    CloseIfRequested();
    ServeWaitingFolder();
}

void CMainFrame::FocusNextPane(bool forward)
{
    // The four panes in order: folder tree, folder-type pane, item list,
    // preview. Panes that are hidden, pushed out or disabled are passed over.
    QWidget* panes[] = {m_pFolderView, m_pTypePane, m_pListView, m_pPreview};
    constexpr int n = 4;
    const QWidget* focus = QApplication::focusWidget();
    int current = -1;
    for (int i = 0; i < n && focus; ++i) {
        if (panes[i] == focus || panes[i]->isAncestorOf(focus))
            current = i;
    }
    const int start = current >= 0 ? current : (forward ? n - 1 : 0);
    for (int step = 1; step <= n; ++step) {
        const int i = (start + (forward ? step : n - step)) % n;
        if (i == 3 && m_bPreviewHidden)
            continue;
        if (QWidget* target = FirstFocusable(panes[i])) {
            target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

QWidget* CMainFrame::FirstFocusable(QWidget* pane)
{
    auto takes = [](const QWidget* w) { return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus); };
    if (takes(pane))
        return pane;
    for (QWidget* w = pane->nextInFocusChain(); w && w != pane; w = w->nextInFocusChain()) {
        if (pane->isAncestorOf(w) && takes(w))
            return w;
    }
    return nullptr;
}

void CMainFrame::OnWriterRecord(const void* link, uint32_t code, const QByteArray& bytes)
{
    // Only the writer the current engine's save started may report; a
    // record from a writer of an earlier engine, or from anywhere else, is
    // dropped.
    if (!link || link != m_writerLink)
        return;
    const WriterRecord record = ReadWriterRecord(code, bytes, m_pEngine != nullptr);
    switch (record.kind) {
    case WriterRecord::Kind::StoreSize:
        m_nOutputSize = record.storeSize;
        break;
    case WriterRecord::Kind::StringPair:
        m_lstReplyFirst << record.first;
        m_lstReplySecond << record.second;
        break;
    case WriterRecord::Kind::Ignored:
        break;
    }
}
