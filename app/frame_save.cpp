// The frame's save: the checked folders taken as they are when Save is
// pressed, the wizard's answers from the options source, the save driver run
// as a busy step with the progress dialog, and its end: the "Saved Files"
// dialog when every item was written, else a message with the counts.
#include "app/main_frame.h"

#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/frame_scopes.h"
#include "app/saved_files_dlg.h"
#include "app/strings.h"
#include "engine/pst_engine.h"
#include "platform/profile.h"
#include "writers/mail_store.h"
#include "writers/save_driver.h"

#include <QTreeWidgetItem>

namespace {

// The save driver with the frame as its host: the store writer's records go
// to the frame (which keeps the store size), and messages to the person.
class FrameSaveDriver : public CSaveDriver {
public:
    FrameSaveDriver(CMainFrame& frame, CPstEngine& engine, IPrompter& prompter)
        : CSaveDriver(engine), m_frame(frame), m_prompter(prompter)
    {}
    int64_t OutputSize() const override { return m_frame.OutputSize(); }
    void SetOutputSize(int64_t size) override { m_frame.SetOutputSize(size); }
    void Message(const QString& text) override { m_prompter.Message(text); }
    void OnWriterRecord(const CStoreWriterLink* link, uint32_t code, const QByteArray& bytes) override
    {
        m_frame.OnWriterRecord(link, code, bytes);
    }

private:
    CMainFrame& m_frame;
    IPrompter& m_prompter;
};

QString CountsText(const SaveOutcome& outcome)
{
    QString text = QStringLiteral("Items saved: %1, skipped: %2, failed: %3.")
                       .arg(outcome.saved)
                       .arg(outcome.skipped)
                       .arg(outcome.failed);
    // Why an item failed is worth knowing before anything is deleted.
    if (!outcome.firstFailure.isEmpty())
        text += QStringLiteral("\nFirst item that failed: ") + outcome.firstFailure;
    return text;
}

}  // namespace

SaveFolderTree CMainFrame::SnapshotFolderTree() const
{
    SaveFolderTree tree;
    QTreeWidgetItem* root = m_treeSink->Item(m_hRootItem);
    if (!root)
        return tree;
    struct Pending {
        QTreeWidgetItem* item;
        TreeItemId parent;
    };
    std::vector<Pending> pending{{root, TREE_ITEM_NONE}};
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        const TreeItemId id = at.item->data(0, ItemIdRole).value<TreeItemId>();
        tree.Add(id, at.parent, at.item->text(0), at.item->data(0, ImageRole).toInt(),
                 at.item->checkState(0) == Qt::Checked);
        for (int i = at.item->childCount() - 1; i >= 0; --i)
            pending.push_back({at.item->child(i), id});
    }
    return tree;
}

QString CMainFrame::SaveResultText(const SaveOutcome& outcome, const SaveWizardOptions& options)
{
    if (!outcome.started)
        return outcome.error;
    const QString counts = CountsText(outcome);
    if (outcome.cancelled)
        return QStringLiteral("The save was stopped before its end.\n") + counts;
    // The stores a PST save could not finish, each with its file and why
    // (and that the unfinished file was removed), then the ones it wrote.
    const auto storeLines = [&outcome] {
        QString text;
        if (!outcome.storeErrors.isEmpty())
            text += QStringLiteral("\nPST files that could not be finished:\n") + outcome.storeErrors.join('\n');
        if (!outcome.stores.isEmpty())
            text += QStringLiteral("\nPST files written:\n") + outcome.stores.join('\n');
        return text;
    };
    const bool pst = options.saveToOutlook && options.saveToStore;
    if (outcome.stopped) {
        // The stores finished before the stop hold their items for good.
        const QString stores = pst ? storeLines() : QString();
        return QStringLiteral("The save stopped: ") + outcome.error + stores + QStringLiteral("\n") + counts;
    }
    if (pst && (outcome.stores.isEmpty() || !outcome.storeErrors.isEmpty() || outcome.failed != 0))
        return QStringLiteral("The save did not complete.") + storeLines() + QStringLiteral("\n") + counts;
    if (outcome.failed != 0) {
        return QStringLiteral("The save did not complete: some items could not be saved. The other items were "
                              "saved to ") +
               outcome.destination + QStringLiteral("\n") + counts;
    }
    if (outcome.saved == 0) {
        QString text = QStringLiteral("No item was saved: the checked folders hold no item that could be saved.");
        if (pst)
            text += QStringLiteral("\nPST files written (without items):\n") + outcome.stores.join('\n');
        return text + QStringLiteral("\n") + counts;
    }
    // Everything asked for was written: the Saved Files dialog says so.
    return QString();
}

void CMainFrame::ShowSaveResult(const SaveOutcome& outcome, const SaveWizardOptions& options, const QString& unread)
{
    QString message = SaveResultText(outcome, options);
    if (!unread.isEmpty() && message.isEmpty()) {
        message = QStringLiteral("The save did not complete: ") + unread +
                  QStringLiteral(" The items that could be read were saved to ") + outcome.destination +
                  QStringLiteral("\n") + CountsText(outcome);
    } else if (!unread.isEmpty()) {
        message += QStringLiteral("\n") + unread;
    }
    if (!message.isEmpty()) {
        m_services.prompter->Message(message);
        return;
    }
    CSavedFilesDlg::Content content;
    if (options.saveToOutlook)
        content.output = options.saveToStore ? CSavedFilesDlg::Output::Pst : CSavedFilesDlg::Output::Msg;
    else
        content.output = options.saveToStore ? CSavedFilesDlg::Output::MailStore : CSavedFilesDlg::Output::Eml;
    content.stores = outcome.stores;
    content.location = outcome.location;
    content.counts = CountsText(outcome);
    CSavedFilesDlg dialog(content, *m_services.urls, *m_services.prompter, this);
    m_services.dialogs->Run(dialog);
}

void CMainFrame::RunSave()
{
    if (!m_pEngine)
        return;
    SaveWizardOptions options = m_saveOptions;
    if (!m_saveOptionsSource || !m_saveOptionsSource(options))
        return;
    m_saveOptions = options;
    // The folders as they are checked now: nothing done during the save
    // changes what it saves.
    const SaveFolderTree tree = SnapshotFolderTree();

    FrameSaveDriver driver(*this, *m_pEngine, *m_services.prompter);
    driver.SetMailStoreRoot(COutlookExpressStore::RootFromProfile(m_profile));
    driver.SetProgress(m_pProgressDlg);
    if (!m_writerExecutable.isEmpty())
        driver.SetWriterExecutable(m_writerExecutable);
    driver.SetSplitBytes(m_splitBytes);

    m_bCancel = false;
    m_nOutputSize = 0;
    SetPanesEnabled(false);
    m_pProgressDlg->ResetLines();
    m_pProgressDlg->SetKeepVisible(true);
    m_pProgressDlg->show();
    SetWriterLink(driver.Link());
    SaveOutcome outcome;
    const uint64_t failedReads = m_pEngine->SourceReadFaults().Reads();
    {
        EngineCall call(m_engineDepth);
        outcome = driver.Run(options, tree);
    }
    const ReadFaultLog& faults = m_pEngine->SourceReadFaults();
    const QString unread = faults.Reads() != failedReads ? CPstEngine::ReadFaultsText(faults) : QString();
    SetWriterLink(nullptr);
    m_pProgressDlg->SetKeepVisible(false);
    m_pProgressDlg->hide();
    SetPanesEnabled(true);
    m_bCancel = false;
    m_lastSaveOutcome = outcome;
    ShowSaveResult(outcome, options, unread);
}
