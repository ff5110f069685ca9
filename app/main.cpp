#include "app/app.h"
#include "app/installed_parts.h"
#include "app/safe_html_view.h"
#include "app/stop_signals.h"
#include "platform/profile.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstring>

namespace {
bool HasOption(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

// The window's run; stopSignal says which stop signal ended it (0: none).
// Everything it made is gone when it returns, the working folder with it.
int RunWindow(int argc, char** argv, int& stopSignal)
{
    // Taken before the application object exists, so a second copy is known
    // before anything else starts.
    SingleInstanceGuard guard;
    const SingleInstanceGuard::Result instance = guard.Acquire();

    PrepareHtmlViewer();
    QApplication qapp(argc, argv);
    DefaultUiServices services;
    AppProfile profile;
    CTarvelExchengeMigrationApp app(profile, services.services);
    StopSignalNotifier stops;
    QObject::connect(&stops, &StopSignalNotifier::stopRequested, &qapp, [&app] { app.StopForSignal(); });
    const int code = app.InitInstance(instance) ? app.ExitInstance(qapp.exec()) : 1;
    stopSignal = stops.Received();
    return code;
}
}  // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with "File too large", which
    // fails the item it was for, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The check of an installation needs no display, and leaves the
    // single-instance guard to a copy a person starts meanwhile.
    if (HasOption(argc, argv, "--self-check")) {
        QCoreApplication core(argc, argv);
        DefaultUiServices services;
        return ReportInstalledParts(services.services, stdout);
    }

    int stopSignal = 0;
    const int code = RunWindow(argc, argv, stopSignal);
    if (stopSignal != 0)
        EndBySignal(stopSignal);
    return code;
}
