#pragma once
// SIGTERM (a logout, kill) and SIGINT (Ctrl+C in a terminal) stop the window
// the way its Stop and Cancel do, so that the normal shutdown removes the
// working folder with the user's decoded mail before the program ends by the
// signal. The handler only writes the signal's number to a socket; the work
// is done on the main thread, from whatever event loop runs.
#include <QObject>

class QSocketNotifier;

class StopSignalNotifier : public QObject {
    Q_OBJECT
public:
    // Catches SIGTERM and SIGINT from now on, each once: a second one of a
    // kind ends the program at once, for a shutdown that hangs. One such
    // object at a time; it needs the application object.
    explicit StopSignalNotifier(QObject* parent = nullptr);
    ~StopSignalNotifier() override;
    StopSignalNotifier(const StopSignalNotifier&) = delete;
    StopSignalNotifier& operator=(const StopSignalNotifier&) = delete;

    // The first stop signal that reached the main thread, 0 when none did.
    int Received() const { return m_received; }

signals:
    void stopRequested(int signal);

private:
    void ReadSignals();

    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

// Ends the program by the signal, as it would have ended without a handler
// (the exit status says it was signalled).
[[noreturn]] void EndBySignal(int signal);
