#include "app/stop_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is read by the main thread, [1] written by the handler.
int g_signalSockets[2] = {-1, -1};

extern "C" void WriteStopSignal(int signal)
{
    const int savedErrno = errno;
    const char number = char(signal);
    // A full socket already holds a stop request; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &number, 1);
    errno = savedErrno;
}

void SetHandler(void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (const int signal : {SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
}
}  // namespace

StopSignalNotifier::StopSignalNotifier(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalSockets) != 0) {
        // Without the socket the signals keep their default action.
        g_signalSockets[0] = g_signalSockets[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_signalSockets[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignalNotifier::ReadSignals);
    SetHandler(WriteStopSignal, SA_RESTART | SA_RESETHAND);
}

StopSignalNotifier::~StopSignalNotifier()
{
    if (!m_notifier)
        return;
    // A signal from here on ends the program as it would have without us
    // (EndBySignal raises it again after this).
    SetHandler(SIG_DFL, 0);
    delete m_notifier;
    ::close(g_signalSockets[0]);
    ::close(g_signalSockets[1]);
    g_signalSockets[0] = g_signalSockets[1] = -1;
}

void StopSignalNotifier::ReadSignals()
{
    char numbers[16];
    ssize_t got = 0;
    while ((got = ::read(g_signalSockets[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (m_received != 0)
                continue;
            m_received = static_cast<unsigned char>(numbers[i]);
            emit stopRequested(m_received);
        }
    }
}

void EndBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    // Only when the signal could not end the program.
    std::_Exit(128 + signal);
}
