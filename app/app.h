#pragma once
// The application object: start-up with the single-instance check and the
// profile, the main frame, and the save options that the save wizard fills.
#include <QString>
#include <memory>

#include "app/save_options.h"
#include "app/ui_services.h"
#include "platform/single_instance.h"

class AppProfile;
class CMainFrame;
class QApplication;

// Fusion with the program's light-blue palette.
void ApplyVisualStyle(QApplication& app);

class CTarvelExchengeMigrationApp {
public:
    CTarvelExchengeMigrationApp(AppProfile& profile, const UiServices& services);
    ~CTarvelExchengeMigrationApp();

    // False when the program must end at once (another copy runs, or the frame
    // could not be made). On success the frame is up, maximised, with the
    // source selection dialog coming next from the event loop.
    bool InitInstance(SingleInstanceGuard::Result instance);
    int ExitInstance(int code);
    // A stop signal came: the running step stops as its Stop would, and every
    // event loop and modal dialog is left, so that ExitInstance follows.
    void StopForSignal();
    CMainFrame* MainFrame() const { return m_frame.get(); }

    // Save options collected by the save wizard and offered again by its next
    // run: the output flags and the destination folder as the pages left
    // them (also after Cancel), and the key of the chosen mail-store folder.
    bool m_bSaveToOutlook = true;
    bool m_bSaveToStore = true;
    QString m_strSavePath;
    QString m_strOEFolderKey;

    // Runs the save wizard from the remembered options and keeps its answers;
    // the frame's Save asks this for its options.
    bool RunSaveWizard(SaveWizardOptions& options);

private:
    AppProfile& m_profile;
    UiServices m_services;
    std::unique_ptr<CMainFrame> m_frame;
};
