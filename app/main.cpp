#include "app/app.h"
#include "app/installed_parts.h"
#include "app/safe_html_view.h"
#include "platform/profile.h"
#include "platform/single_instance.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Taken before the application object exists, so a second copy is known
    // before anything else starts.
    SingleInstanceGuard guard;
    const SingleInstanceGuard::Result instance = guard.Acquire();

    PrepareHtmlViewer();
    QApplication qapp(argc, argv);
    DefaultUiServices services;
    if (qapp.arguments().contains(QStringLiteral("--self-check")))
        return ReportInstalledParts(services.services, stdout);
    AppProfile profile;
    CTarvelExchengeMigrationApp app(profile, services.services);
    if (!app.InitInstance(instance))
        return 1;
    return app.ExitInstance(qapp.exec());
}
