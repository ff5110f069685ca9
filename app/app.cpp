#include "app/app.h"

#include "app/artwork.h"
#include "app/frame_events.h"
#include "app/main_frame.h"
#include "app/save_wizard.h"
#include "app/strings.h"
#include "app/work_folders.h"
#include "writers/mail_store.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

void ApplyVisualStyle(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette pal = app.style()->standardPalette();
    const QColor lightBlue = FromColorRef(Colors::kLightBlue);  // 213, 228, 242
    const QColor paleBlue(232, 240, 250);
    pal.setColor(QPalette::Window, paleBlue);
    pal.setColor(QPalette::Button, QColor(238, 244, 252));
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::AlternateBase, QColor(243, 247, 253));
    pal.setColor(QPalette::Highlight, QColor(51, 122, 204));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    pal.setColor(QPalette::ToolTipText, Qt::black);
    pal.setColor(QPalette::Light, Qt::white);
    pal.setColor(QPalette::Midlight, lightBlue);
    pal.setColor(QPalette::Mid, QColor(160, 182, 207));
    pal.setColor(QPalette::Dark, QColor(120, 144, 173));
    pal.setColor(QPalette::Shadow, QColor(80, 98, 122));
    pal.setColor(QPalette::Disabled, QPalette::Base, QColor(246, 248, 251));
    app.setPalette(pal);
}

CTarvelExchengeMigrationApp::CTarvelExchengeMigrationApp(AppProfile& profile, const UiServices& services)
    : m_profile(profile), m_services(services)
{}

CTarvelExchengeMigrationApp::~CTarvelExchengeMigrationApp() = default;

bool CTarvelExchengeMigrationApp::InitInstance(SingleInstanceGuard::Result instance)
{
    // Any other failure of the guard lets start-up go on.
    if (instance == SingleInstanceGuard::Result::AlreadyRunning) {
        m_services.prompter->Message(Txt::kAnotherInstance);
        return false;
    }
    // No other copy runs, so the working folders still recorded belong to a
    // run that ended without removing them. When the guard could not tell,
    // they are left alone.
    if (instance == SingleInstanceGuard::Result::Acquired)
        WorkFolderRecord(m_profile).RemoveLeftovers();
    InitAppResources();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ApplyVisualStyle(*app);
    m_frame = std::make_unique<CMainFrame>(m_profile, m_services);
    m_frame->SetSaveOptionsSource([this](SaveWizardOptions& options) { return RunSaveWizard(options); });
    m_frame->showMaximized();
    // The source dialog opens first thing from the event loop, over the frame.
    QCoreApplication::postEvent(m_frame.get(), new FrameEvent(FrameEvent::SelectFile));
    return true;
}

bool CTarvelExchengeMigrationApp::RunSaveWizard(SaveWizardOptions& options)
{
    options = SaveWizardOptions();
    options.saveToOutlook = m_bSaveToOutlook;
    options.saveToStore = m_bSaveToStore;
    options.savePath = m_strSavePath;
    options.storeFolderKey = m_strOEFolderKey;
    const bool finished =
        ::RunSaveWizard(m_services, m_frame.get(), options, COutlookExpressStore::RootFromProfile(m_profile));
    // What the pages wrote stays, also when the wizard was cancelled.
    m_bSaveToOutlook = options.saveToOutlook;
    m_bSaveToStore = options.saveToStore;
    m_strSavePath = options.savePath;
    m_strOEFolderKey = options.storeFolderKey;
    return finished;
}

void CTarvelExchengeMigrationApp::StopForSignal()
{
    if (m_frame)
        m_frame->StopForSignal();
    // Leaves the nested loops too (pumps, modal dialogs); a dialog opened
    // after this returns at once, rejected.
    QCoreApplication::exit(1);
}

int CTarvelExchengeMigrationApp::ExitInstance(int code)
{
    // The engine goes with the frame, and its working folder with the
    // engine; the profile forgets the folder.
    m_frame.reset();
    return code;
}
