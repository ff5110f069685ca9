/*
 * Runs the store writer as a child process and talks to it over a private socket pair, one
 * blocking call at a time. Start closes any earlier writer, checks the record and the executable,
 * then calls Launch and WaitForHello before sending the start record; SendFolder and SendItem then
 * go through SendRecord and Exchange, which hand NOTIFY frames to the handler while waiting for
 * the matching REPLY. Close sends CLOSE, then lets Reap wait out the same deadline. Any failure in
 * Exchange calls Abandon, which kills and reaps the child and resets m_fd, m_pid and m_ready, so
 * the link is again not connected.
 */
#include "store_writer_link.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/guid.h"

// The parent's environment, copied by Launch into the child's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The writer's end of the connection, as it finds it.
constexpr int kWriterFd = 3;

// Converts the time left into a poll timeout. A deadline already passed gives 0, so a read only
// checks what is already there. The cap of 2^30 keeps the cast to int from overflowing; for
// example, 1500 ms left gives 1500.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// stat follows links and must find a regular file, and access checks execute permission for the
// real user. Checking this before launching lets Start report a missing writer as kUnableToOpen
// rather than as a failed connection.
bool IsExecutableFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

// A caller may pass an empty StatusFn; the text is taken as Latin-1.
void Report(const CStoreWriterLink::StatusFn& status, const char* text)
{
    if (status)
        status(QString::fromLatin1(text));
}

}  // namespace

CStoreWriterLink::CStoreWriterLink() = default;

// A connected writer gets Close with storeBytes 0, so it waits only closeTimeoutMs. Otherwise
// Abandon removes a child that was launched but never said HELLO, and closes any descriptor still
// open.
CStoreWriterLink::~CStoreWriterLink()
{
    if (IsConnected())
        Close();
    else
        Abandon();
}

QString CStoreWriterLink::GetExeFolder()
{
    char buffer[4096];
    // readlink does not add a NUL, so the returned length bounds the text. One byte of the buffer
    // is held back.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return QStringLiteral("./");
    QString path = QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(length)));
    // Keeps everything up to the last '/', so "/opt/app/prog" gives "/opt/app/". With no '/',
    // lastIndexOf gives -1 and the result is empty.
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString CStoreWriterLink::Executable() const
{
    return m_executable.isEmpty() ? GetExeFolder() + QLatin1String(kExecutableName) : m_executable;
}

bool CStoreWriterLink::Start(const QString& outputFolder, const QString& storeName, const QString& text3,
                             const QString& text4, const StatusFn& status, uint8_t flag)
{
    // One writer per link: a writer still running finishes its store first.
    if (IsConnected())
        Close();
    // The title is replaced before any check can fail. It goes to the child as argv[1] and must
    // come back as the HELLO payload, so a reply from some other process is not accepted.
    m_strTitle = QStringLiteral("<GUID>") + NewGuidText();

    QByteArray record;
    // The record is encoded before anything is spawned, so a text that does not fit never starts a
    // child.
    if (!EncodeStartRecord(StoreStartRecord{outputFolder, storeName, text3, text4, flag}, &record)) {
        SetLastError(QLatin1String(StoreWriterText::kTooLong));
        return false;
    }
    const QString executable = Executable();
    if (!IsExecutableFile(executable)) {
        SetLastError(QLatin1String(StoreWriterText::kUnableToOpen));
        return false;
    }
    Report(status, "Saving Type: Pst File");
    // WaitForHello runs only if Launch succeeded. Abandon covers both cases: a child that was
    // spawned but is silent, or one that answered wrongly, is killed and reaped.
    if (!Launch(executable) || !WaitForHello(status)) {
        Abandon();
        Report(status, "Can not comunicate with outlook service");
        SetLastError(QLatin1String(StoreWriterText::kCannotCommunicate));
        return false;
    }
    Report(status, "Connected to outlook service");
    Report(status, "Communicating with outlook service ");
    // A refusal (result 0) leaves the writer running and connected. A timeout or broken exchange
    // has already abandoned it.
    return SendRecord(CDS_START_STORE, record);
}

bool CStoreWriterLink::Launch(const QString& executable)
{
    int pair[2];
    // Both ends are close-on-exec, so neither leaks into other children of this process. The
    // child's copy on fd 3 is made by dup2, which clears that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    int childEnd = pair[1];
    // dup2 onto the same number would keep close-on-exec set.
    if (childEnd == kWriterFd) {
        // The lowest free number above 3 is picked, so the later dup2 onto 3 is a real copy.
        childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kWriterFd + 1);
        ::close(pair[1]);
        if (childEnd < 0) {
            ::close(pair[0]);
            return false;
        }
    }

    std::vector<std::string> environment;
    const std::string fdVariable = std::string(kWriterFdEnvironment) + "=";
    for (char** entry = environ; entry && *entry; ++entry) {
        // The prefix includes '=', so only PSTR_WRITER_FD itself is dropped; a variable such as
        // PSTR_WRITER_FD2 is kept.
        if (std::strncmp(*entry, fdVariable.c_str(), fdVariable.size()) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back(fdVariable + std::to_string(kWriterFd));
    // envp and argv point into the local strings, which must outlive the posix_spawn call below.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string path = QFile::encodeName(executable).toStdString();
    std::string title = m_strTitle.toStdString();
    char* argv[] = {path.data(), title.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kWriterFd);
    // The writer starts with default signal handling and no blocked signals,
    // whatever this program ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid is valid only when it
    // returns 0.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the writer may hold its end: when it dies, reads here see EOF at once.
    ::close(childEnd);
    if (spawned != 0) {
        ::close(pair[0]);
        return false;
    }
    // m_ready stays false until WaitForHello sees the title, so IsConnected is false in between.
    m_pid = pid;
    m_fd = pair[0];
    m_ready = false;
    return true;
}

bool CStoreWriterLink::WaitForHello(const StatusFn& status)
{
    // The bytes are compared with no terminator, as Utf16LeBytes produces them.
    const QByteArray expected = Utf16LeBytes(m_strTitle);
    Frame frame;
    FrameReadResult result = ReadFrame(m_fd, m_timing.firstWaitMs, &frame);
    Report(status, "Trying to connect to outlook Services");
    if (result == FrameReadResult::Timeout)
        result = ReadFrame(m_fd, m_timing.retries * m_timing.retryWaitMs, &frame);
    if (result != FrameReadResult::Ok || frame.type != FrameType::Hello || frame.payload != expected)
        return false;
    m_ready = true;
    return true;
}

bool CStoreWriterLink::SendFolder(const QString& folderPath, int32_t kind)
{
    const QLatin1String addressBook(StoreWriterText::kAddressBookFolder);
    // Any path starting with the address-book name, compared case-sensitively, collapses to that
    // name plus a backslash: "All AddressBook Contacts\Friends" becomes "All AddressBook
    // Contacts\".
    const QString path = folderPath.startsWith(addressBook) ? addressBook + u'\\' : folderPath;
    QByteArray record;
    if (!EncodeFolderRecord(StoreFolderRecord{path, kind}, &record)) {
        SetLastError(QLatin1String(StoreWriterText::kTooLong));
        return false;
    }
    return SendRecord(CDS_OPEN_FOLDER, record);
}

bool CStoreWriterLink::SendItem(const QString& emlFolder, const QString& msgPath, const QString& itemId)
{
    QByteArray record;
    if (!EncodeItemRecord(StoreItemRecord{emlFolder, msgPath, itemId}, &record)) {
        SetLastError(QLatin1String(StoreWriterText::kTooLong));
        return false;
    }
    return SendRecord(CDS_ADD_ITEM, record);
}

bool CStoreWriterLink::SendRecord(uint32_t code, const QByteArray& record)
{
    if (!IsConnected()) {
        SetLastError(QLatin1String(StoreWriterText::kCannotCommunicate));
        return false;
    }
    int32_t result = 0;
    if (!Exchange(Frame{FrameType::Request, code, record}, code, m_timing.requestTimeoutMs, &result))
        return false;
    // The REPLY arrived but the writer turned the record down. The connection stays up, so the
    // caller may send further records.
    if (result == 0) {
        SetLastError(QLatin1String(StoreWriterText::kRefused));
        return false;
    }
    return true;
}

bool CStoreWriterLink::Exchange(const Frame& request, uint32_t replyCode, int timeoutMs, int32_t* result)
{
    // One deadline covers the write and every read that follows, however many notifications
    // arrive.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!WriteFrame(m_fd, request)) {
        // A writer that has ended (told to stop by a signal) said how its
        // store ended before it closed its end: that is read, not lost.
        HandPendingNotifications();
        Abandon();
        SetLastError(QLatin1String(StoreWriterText::kCannotCommunicate));
        return false;
    }
    for (;;) {
        Frame frame;
        // Once the deadline has passed, MillisecondsLeft gives 0, so ReadFrame only checks and
        // then reports a timeout.
        const FrameReadResult read = ReadFrame(m_fd, MillisecondsLeft(deadline), &frame);
        if (read == FrameReadResult::Timeout) {
            Abandon();
            SetLastError(QLatin1String(StoreWriterText::kNoAnswer));
            return false;
        }
        if (read != FrameReadResult::Ok) {
            Abandon();
            SetLastError(QLatin1String(StoreWriterText::kCannotCommunicate));
            return false;
        }
        if (frame.type == FrameType::Notify) {
            if (m_notify)
                m_notify(frame.code, frame.payload);
            // A writer that keeps sending notifications without a reply is
            // held to the same deadline as a silent one.
            if (MillisecondsLeft(deadline) == 0) {
                Abandon();
                SetLastError(QLatin1String(StoreWriterText::kNoAnswer));
                return false;
            }
            continue;
        }
        // The result comes from ReplyResult, so a payload that is not 4 bytes counts as a refusal.
        // A reply with another code falls through to the out-of-step case.
        if (frame.type == FrameType::Reply && frame.code == replyCode) {
            *result = ReplyResult(frame);
            return true;
        }
        // Any other frame means the two sides are out of step.
        Abandon();
        SetLastError(QLatin1String(StoreWriterText::kCannotCommunicate));
        return false;
    }
}

bool CStoreWriterLink::Close(int64_t storeBytes)
{
    if (!IsConnected()) {
        Abandon();
        return true;
    }
    // The rate is at least 1, so the division below cannot be by zero; a negative storeBytes
    // counts as 0. For example, 52428800 bytes at 1048576 per second adds 50 × 1000 ms, giving
    // 350000 ms with the default timeout. The division is done before multiplying by 1000, so 1.5
    // MiB adds only one second.
    const int64_t perSecond = std::max<int64_t>(m_timing.closeBytesPerSecond, 1);
    const int waitMs = int(std::min<int64_t>(
        int64_t(m_timing.closeTimeoutMs) + std::max<int64_t>(storeBytes, 0) / perSecond * 1000, INT_MAX));
    // Reap gets only what is left of this deadline, so the reply and the exit together stay within
    // waitMs.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int32_t result = 0;
    // Set only for the exchange, so the notify handler can tell with IsClosing that these records
    // belong to the store's end.
    m_closing = true;
    const bool answered = Exchange(Frame{FrameType::Close, 0, QByteArray()}, kCloseReplyCode, waitMs, &result);
    m_closing = false;
    if (!answered)
        return false;
    ::close(m_fd);
    m_fd = -1;
    m_ready = false;
    return Reap(MillisecondsLeft(deadline));
}

// Polls waitpid without blocking every 2 ms until the deadline, then sends SIGKILL and blocks
// until the child is reaped. It returns true only for a normal exit with status 0; a kill, a
// signal or a waitpid error gives false. A timeout of 0 checks once and then kills.
bool CStoreWriterLink::Reap(int timeoutMs)
{
    if (m_pid <= 0)
        return true;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (done < 0 && errno != EINTR) {
            m_pid = -1;
            return false;
        }
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CStoreWriterLink::HandPendingNotifications()
{
    Frame frame;
    // Stops at the first timeout, close, error or non-NOTIFY frame, and any such frame is dropped.
    // A timeout of 0 means nothing is waited for.
    while (ReadFrame(m_fd, 0, &frame) == FrameReadResult::Ok && frame.type == FrameType::Notify) {
        if (m_notify)
            m_notify(frame.code, frame.payload);
    }
}

// Can be called any number of times. The blocking waitpid, retried after interrupts, ensures the
// killed child is reaped rather than left as a zombie.
void CStoreWriterLink::Abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_ready = false;
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}
