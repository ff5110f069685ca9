// A stand-in for the store writer that the link tests drive: it says HELLO,
// logs every frame it receives and answers as the environment scripts it.
//   FAKE_LOG     file to append "TITLE t", "FRAME type code hex", "EOF", "EXITED" to
//   FAKE_HELLO   "none" (never), "wrong" (another title), else the right title
//   FAKE_ITEM    what ADD_ITEM does: "die" (exit 3, no reply), "hang" (no reply),
//                "flood" (SIZE notifications without end, no reply),
//                "size" (NOTIFY SIZE, a 7-byte SIZE and a 1199-byte STRING_PAIR
//                first), "nospace" (reply 0 after the errno ENOSPC and a
//                "FAILED: ..." pair; the first OPEN_FOLDER names the store
//                file "X.PST" as made), else reply 1
//   FAKE_REFUSE  a record code in hex answered with 0
//   FAKE_EXIT_DELAY_MS  sleep after the CLOSE reply before exiting
//   FAKE_COUNT_FILE     a file counting the writers started (each adds one)
//   FAKE_REFUSE_START_AFTER  with the count file: writers started after this
//                       many refuse START, saying why ("FAILED: ..." after
//                       the errno EROFS)
//   FAKE_CLOSE_ERRNO, FAKE_CLOSE_FAIL_AT  with the count file: the writer
//                       started as that number fails its store at CLOSE
//                       with that errno ("FAILED: ..." after the errno)
#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "writers/store_writer_records.h"

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void Log(const std::string& line)
{
    const std::string path = Env("FAKE_LOG");
    if (path.empty())
        return;
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const QString title = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    Log("TITLE " + title.toStdString());
    const int fd = std::atoi(Env(kWriterFdEnvironment).c_str());
    const std::string hello = Env("FAKE_HELLO");
    if (hello == "none") {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        return 0;
    }
    WriteFrame(fd,
               Frame{FrameType::Hello, 0, Utf16LeBytes(hello == "wrong" ? QStringLiteral("<GUID>{other}") : title)});

    bool refuseStart = false;
    bool failAtClose = false;
    if (const std::string countFile = Env("FAKE_COUNT_FILE"); !countFile.empty()) {
        long started = 0;
        if (FILE* file = std::fopen(countFile.c_str(), "r")) {
            if (std::fscanf(file, "%ld", &started) != 1)
                started = 0;
            std::fclose(file);
        }
        ++started;
        if (FILE* file = std::fopen(countFile.c_str(), "w")) {
            std::fprintf(file, "%ld\n", started);
            std::fclose(file);
        }
        const std::string after = Env("FAKE_REFUSE_START_AFTER");
        refuseStart = !after.empty() && started > std::atol(after.c_str());
        const std::string failAt = Env("FAKE_CLOSE_FAIL_AT");
        failAtClose = !failAt.empty() && started == std::atol(failAt.c_str());
    }
    // A failure told as the store writer tells it: the errno, then the pair.
    const auto fail = [fd](int error, const QString& first, const QString& reason) {
        WriteFrame(fd, Frame{FrameType::Notify, CDS_SYSTEM_ERROR, EncodeSystemErrorRecord(error)});
        QByteArray pair;
        EncodeStringPairRecord(StoreStringPairRecord{first, QStringLiteral("FAILED: ") + reason + QStringLiteral(": ") +
                                                                QString::fromLocal8Bit(std::strerror(error))},
                               &pair);
        WriteFrame(fd, Frame{FrameType::Notify, CDS_STRING_PAIR, pair});
    };
    const std::string item = Env("FAKE_ITEM");
    const uint32_t refused = static_cast<uint32_t>(std::strtoul(Env("FAKE_REFUSE").c_str(), nullptr, 16));
    int64_t items = 0;
    bool named = false;
    for (;;) {
        Frame frame;
        const FrameReadResult read = ReadFrame(fd, -1, &frame);
        if (read != FrameReadResult::Ok) {
            Log("EOF");
            return 0;
        }
        Log("FRAME " + std::to_string(int(frame.type)) + " " + QString::number(frame.code, 16).toStdString() + " " +
            frame.payload.toHex().toStdString());
        if (frame.type == FrameType::Close) {
            if (failAtClose) {
                fail(std::atoi(Env("FAKE_CLOSE_ERRNO").c_str()), QStringLiteral("/out/X.PST"),
                     QStringLiteral("Cannot write the store file"));
            } else {
                QByteArray pair;
                EncodeStringPairRecord(StoreStringPairRecord{QStringLiteral("/out/X.PST"), QStringLiteral("OK")},
                                       &pair);
                WriteFrame(fd, Frame{FrameType::Notify, CDS_STRING_PAIR, pair});
            }
            WriteFrame(fd, ReplyFrame(kCloseReplyCode, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(Env("FAKE_EXIT_DELAY_MS").c_str())));
            Log("EXITED");
            return 0;
        }
        if (frame.code == CDS_OPEN_FOLDER && item == "nospace" && !named) {
            named = true;
            QByteArray pair;
            EncodeStringPairRecord(StoreStringPairRecord{QStringLiteral("X.PST"), QStringLiteral("STARTED")}, &pair);
            WriteFrame(fd, Frame{FrameType::Notify, CDS_STRING_PAIR, pair});
        }
        if (frame.code == CDS_ADD_ITEM) {
            ++items;
            if (item == "nospace") {
                fail(ENOSPC, QStringLiteral("/work/"), QStringLiteral("Cannot write the store file"));
                WriteFrame(fd, ReplyFrame(frame.code, 0));
                continue;
            }
            if (item == "die")
                return 3;
            if (item == "hang") {
                std::this_thread::sleep_for(std::chrono::seconds(20));
                return 0;
            }
            if (item == "flood") {
                while (WriteFrame(fd, Frame{FrameType::Notify, CDS_STORE_SIZE, EncodeSizeRecord(items)})) {
                }
                return 0;
            }
            if (item == "size") {
                WriteFrame(fd, Frame{FrameType::Notify, CDS_STORE_SIZE, EncodeSizeRecord(items * 4096)});
                WriteFrame(fd, Frame{FrameType::Notify, CDS_STORE_SIZE, QByteArray(7, '\1')});
                WriteFrame(fd, Frame{FrameType::Notify, CDS_STRING_PAIR, QByteArray(1199, '\0')});
            }
        }
        if (refuseStart && frame.code == CDS_START_STORE)
            fail(EROFS, QStringLiteral("/out/"), QStringLiteral("the output folder cannot be written: /out/"));
        const bool refuse = frame.code == refused || (refuseStart && frame.code == CDS_START_STORE);
        WriteFrame(fd, ReplyFrame(frame.code, refuse ? 0 : 1));
    }
}
