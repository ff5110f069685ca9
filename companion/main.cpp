// The store writer: started by the program with its title as the one argument
// and a connected socket on the descriptor named in PSTR_WRITER_FD. It says
// HELLO, then answers each request until CLOSE, the end of its input or
// SIGTERM, and finishes its store on each of these before it exits.
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pst_store_file.h"
#include "session.h"
#include "writers/store_writer_records.h"

namespace {

// A frame that has begun arriving is whole within this time, or the
// connection is broken.
constexpr int kFrameTimeoutMs = 60000;

int ConnectionFd()
{
    const char* text = std::getenv(kWriterFdEnvironment);
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    struct stat st {};
    if (*end != '\0' || fd < 0 || fd > 1 << 20 || ::fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    return int(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    const int fd = ConnectionFd();
    if (argc != 2 || fd < 0) {
        std::fprintf(stderr, "This program writes PST and MSG files for PST Repair, which starts it.\n");
        return 2;
    }
    // SIGTERM and its kin arrive as readable data, between two requests: an
    // item being written is finished first, then the store.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a write fail with EFBIG, which fails the store
    // with that reason, instead of killing the writer.
    std::signal(SIGXFSZ, SIG_IGN);

    const QString title = QString::fromLocal8Bit(argv[1]);
    if (!WriteFrame(fd, Frame{FrameType::Hello, 0, Utf16LeBytes(title)}))
        return 1;

    const StoreFileFactory factory = PstStoreFileFactory();
    // The program never answers notifications; a failed one is not an error.
    CompanionSession session(factory, [fd](uint32_t code, const QByteArray& record) {
        WriteFrame(fd, Frame{FrameType::Notify, code, record});
    });

    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = ::poll(waits, signalFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (signalFd >= 0 && (waits[1].revents & POLLIN))) {
            session.Finish();
            return 0;
        }
        Frame frame;
        if (ReadFrame(fd, kFrameTimeoutMs, &frame) != FrameReadResult::Ok) {
            session.Finish();
            return 0;
        }
        if (frame.type == FrameType::Close) {
            session.Finish();
            WriteFrame(fd, ReplyFrame(kCloseReplyCode, 1));
            return 0;
        }
        if (frame.type == FrameType::Request) {
            const int32_t result = session.Handle(frame.code, frame.payload);
            if (!WriteFrame(fd, ReplyFrame(frame.code, result))) {
                session.Finish();
                return 0;
            }
        }
        // Frames of other types are no requests; they get no answer.
    }
}
