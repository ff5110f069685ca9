#pragma once
// The program's side of the link to the store writer, the companion program
// that writes PST and MSG files. Start launches it from the program's own
// folder with a private connected socket on fd 3 (named in PSTR_WRITER_FD)
// and the title as its one argument, and waits for its HELLO; each send is
// one REQUEST frame answered by one REPLY, with the writer's notifications
// (store size, string pairs) handed to the notify handler while the send
// waits. Every call blocks; nothing here runs an event loop.
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/types.h>

#include "store_writer_records.h"

class CStoreWriterLink {
public:
    using StatusFn = std::function<void(const QString&)>;
    // Receives each NOTIFY record as it arrives: the record code and its bytes,
    // unchecked (the receiver checks the byte count).
    using NotifyFn = std::function<void(uint32_t code, const QByteArray& record)>;

    struct Timing {
        int firstWaitMs = 500;          // wait for HELLO before the first status
        int retryWaitMs = 1000;         // then this long ...
        int retries = 3;                // ... this many times
        int requestTimeoutMs = 300000;  // a send with no reply by then kills the writer
        int closeTimeoutMs = 300000;    // Close waits this long for the reply and the exit ...
        // ... and one more second for each this many bytes of the store: the
        // writer finishes and syncs the whole store while Close waits, and a
        // large store on a slow disk must not be killed half synced.
        int64_t closeBytesPerSecond = int64_t(1) << 20;
    };

    // The writer's file name in the program's folder.
    static constexpr char kExecutableName[] = "Zephrin Tarvel Outlook Engine";

    CStoreWriterLink();
    // Closes a writer that is still running, so that it finishes its store and
    // no child process is left behind.
    virtual ~CStoreWriterLink();
    CStoreWriterLink(const CStoreWriterLink&) = delete;
    CStoreWriterLink& operator=(const CStoreWriterLink&) = delete;

    // Launches a writer and sends it the start record. A writer still running
    // from an earlier Start is closed first. The title is replaced before
    // anything can fail.
    bool Start(const QString& outputFolder, const QString& storeName, const QString& text3, const QString& text4,
               const StatusFn& status, uint8_t flag);
    // A path that begins with "All AddressBook Contacts" is sent as
    // "All AddressBook Contacts\".
    bool SendFolder(const QString& folderPath, int32_t kind);
    // itemId names the description written beside the item (see StoreItemRecord).
    bool SendItem(const QString& emlFolder, const QString& msgPath, const QString& itemId);
    // Asks the writer to finish and waits for its reply and its exit (killed
    // after closeTimeoutMs and the time for storeBytes, the size the writer
    // reported for its store). Returns at once when no writer runs. True when
    // the writer answered and exited with status 0. The title stays.
    bool Close(int64_t storeBytes = 0);

    // One REQUEST and its REPLY. False when no writer runs, when it refused
    // the record, died, broke the protocol or did not answer in time; the
    // error text says which.
    bool SendRecord(uint32_t code, const QByteArray& record);

    void SetLastError(const QString& text) { m_strLastError = text; }
    // The folder of the running executable, with a trailing '/'.
    static QString GetExeFolder();

    // The writer to launch; GetExeFolder() + kExecutableName unless set.
    void SetExecutable(const QString& path) { m_executable = path; }
    QString Executable() const;
    void SetTiming(const Timing& timing) { m_timing = timing; }
    void SetNotifyHandler(NotifyFn handler) { m_notify = std::move(handler); }
    // A writer runs and has said HELLO.
    bool IsConnected() const { return m_fd >= 0 && m_ready; }
    // Close is waiting for the writer to finish: the records that arrive now
    // say how its store ended.
    bool IsClosing() const { return m_closing; }

    QString m_strTitle;      // "<GUID>{...}" of the writer started last
    QString m_strLastError;  // text of the last failure

private:
    bool Launch(const QString& executable);
    bool WaitForHello(const StatusFn& status);
    // Sends the frame and reads until the REPLY with replyCode, handing
    // NOTIFY frames on. On any failure the writer is given up.
    bool Exchange(const Frame& request, uint32_t replyCode, int timeoutMs, int32_t* result);
    // Hands on the notifications already received, without waiting.
    void HandPendingNotifications();
    // Kills the writer (when running), reaps it and closes the connection.
    void Abandon();
    // Waits for the writer's exit until the deadline; kills it after that.
    bool Reap(int timeoutMs);

    int m_fd = -1;
    bool m_ready = false;  // HELLO received
    bool m_closing = false;
    pid_t m_pid = -1;
    QString m_executable;
    Timing m_timing;
    NotifyFn m_notify;
};

// Error texts of the link.
namespace StoreWriterText {
inline constexpr char kUnableToOpen[] = "Unable to open outlook engne";
inline constexpr char kCannotCommunicate[] = "Can not comunicate with service";
inline constexpr char kRefused[] = "The store writer refused the record";
inline constexpr char kTooLong[] = "Text too long for the store writer record";
inline constexpr char kNoAnswer[] = "The store writer did not answer in time";
inline constexpr char kAddressBookFolder[] = "All AddressBook Contacts";
}  // namespace StoreWriterText
