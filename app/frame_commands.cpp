// The frame's commands around the scan: close, help, About, the two settings
// dialogs, Save's first check, and the requests posted to the frame.
#include "app/main_frame.h"

#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/frame_scopes.h"
#include "app/help.h"
#include "app/strings.h"
#include "engine/pst_engine.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTreeWidgetItem>

bool CMainFrame::event(QEvent* event)
{
    const int type = int(event->type());
    if (m_bStopForSignal &&
        (type == FrameEvent::SelectFile || type == FrameEvent::ShowHelpTopic || type == FrameEvent::FolderSelected))
        return true;
    switch (type) {
    case FrameEvent::SelectFile:
        OnSelectFile();
        return true;
    case FrameEvent::ShowHelpTopic:
        OnShowHelpTopic(int(static_cast<FrameEvent*>(event)->Value()));
        return true;
    case FrameEvent::FolderSelected:
        OnFolderSelected(static_cast<FrameEvent*>(event)->Value());
        return true;
    default:
        return QMainWindow::event(event);
    }
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_closeConfirmed) {
        m_pProgressDlg->hide();
        event->accept();
        return;
    }
    if (!m_services.prompter->AskYesNo(Txt::kConfirmClose)) {
        event->ignore();
        return;
    }
    // Any running scan stops at its next pump call.
    m_bCancel = true;
    if (m_busy) {
        // The step that set busy closes the frame when it has returned.
        m_bCloseRequested = true;
        event->ignore();
        return;
    }
    m_closeConfirmed = true;
    m_pProgressDlg->hide();
    event->accept();
}

void CMainFrame::CloseIfRequested()
{
    if (!m_bCloseRequested || m_busy)
        return;
    m_bCloseRequested = false;
    m_closeConfirmed = true;
    close();
}

void CMainFrame::OnSave()
{
    if (!m_pEngine || m_bStopForSignal)
        return;
    // A save inside a running scan or listing would work on the same engine
    // and the same panes as that step.
    if (m_busy) {
        m_services.prompter->Message(Txt::kStopCurrentProcess);
        return;
    }
    m_lstReplyFirst.clear();
    m_lstReplySecond.clear();
    // The top item shows the source file: its own box does not count.
    const SaveFolderTree tree = SnapshotFolderTree();
    const SaveFolderTree::Node* top = tree.Find(m_hRootItem);
    const bool anyChecked = top && HasCheckedFolder(tree, m_hRootItem, top->text);
    if (top && top->children.empty()) {
        // No folder to check: asking for one would tell nothing of why.
        m_services.prompter->Message(CSaveDriver::NothingRecoveredText(m_pEngine->ScanMode()));
        return;
    }
    if (!anyChecked) {
        m_services.prompter->Message(Txt::kSelectFoldersToSave);
        return;
    }
    if (!m_saveDriver) {
        m_services.prompter->Message(Txt::kSaveNotBuilt);
        return;
    }
    {
        BusyScope busy(m_busy);
        m_saveDriver();
    }
    CloseIfRequested();
    ServeWaitingFolder();
}

void CMainFrame::OnAppAbout()
{
    CAboutDlg dlg(*m_services.urls, *m_services.prompter, this);
    m_services.dialogs->Run(dlg);
}

void CMainFrame::OnSoftwareHelp()
{
    m_help->ShowIndex();
}

void CMainFrame::OnShowHelpTopic(int topicId)
{
    m_help->ShowTopic(topicId);
}

void CMainFrame::OnAdvanceSettings()
{
    CAdvanceScanDlg dlg(this);
    if (m_services.dialogs->Run(dlg) != QDialog::Accepted)
        return;
    m_bAdvanceScan = dlg.Result() != 0;
    QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::SelectFile));
}

void CMainFrame::OnSettings()
{
    CZephrinAdvanceSettingDlg dlg(m_profile, this);
    dlg.SetStates(SettingsFlags());
    if (m_services.dialogs->Run(dlg) == QDialog::Accepted)
        LoadSettingsFlags();
}
