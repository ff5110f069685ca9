// Benchmark, run by hand: on one file, the raw sequential read throughput
// (plain pread of all of it), the quick scan and the advance scan, and their
// ratios, with the peak resident memory.
//   scan_bench FILE
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "engine/pst_engine.h"
#include "tests/support/recording_sinks.h"

namespace {

double ReadAllSeconds(const char* path, uint64_t* bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> buffer(4u << 20);
    QElapsedTimer t;
    t.start();
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    ::close(fd);
    *bytes = total;
    return t.nsecsElapsed() / 1e9;
}

// Takes the progress the way the window does, one line at a time, without
// keeping every line: the peak memory below is the scan's own.
class LatestProgressSink : public IProgressSink {
public:
    void SetStatusText(const QString& text) override { status = text; }
    void SetSavingText(const QString&) override {}
    void SetItemText(const QString&) override {}
    void SetProgressPos(int percent) override { position = percent; }
    QString status;
    int position = 0;
};

double ScanSeconds(const QString& path, uint8_t mode, int* folders)
{
    QTemporaryDir work;
    RecordingTreeSink tree;
    LatestProgressSink progress;
    CEngineHooks hooks;
    hooks.pump = [] { return false; };
    hooks.progress = &progress;
    hooks.rootItem = tree.Top();
    CPstEngine engine(work.filePath("TempBkp/"), hooks);
    QElapsedTimer t;
    t.start();
    if (!engine.OpenSourceFile(path))
        return -1;
    engine.Scan(&tree, mode);
    const double s = t.nsecsElapsed() / 1e9;
    *folders = static_cast<int>(tree.Walk().size());
    return s;
}

long PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_bench FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    uint64_t bytes = 0;
    // Once to warm the page cache, so every figure below reads from the same place.
    ReadAllSeconds(argv[1], &bytes);
    const double raw = ReadAllSeconds(argv[1], &bytes);
    int quickFolders = 0, advanceFolders = 0;
    const double quick = ScanSeconds(path, SCAN_MODE_QUICK, &quickFolders);
    const double advance = ScanSeconds(path, SCAN_MODE_ADVANCE, &advanceFolders);
    if (raw <= 0 || quick < 0 || advance < 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const double mb = bytes / 1048576.0;
    std::printf("file            %s (%.1f MB)\n", argv[1], mb);
    std::printf("raw read        %.3f s  %.0f MB/s\n", raw, mb / raw);
    std::printf("quick scan      %.3f s  %d folders\n", quick, quickFolders);
    std::printf("advance scan    %.3f s  %.0f MB/s  %d folders\n", advance, mb / advance, advanceFolders);
    std::printf("advance / raw   %.0f%% of the raw throughput\n", 100.0 * raw / advance);
    std::printf("quick / raw     %.1f%% of the raw read time\n", 100.0 * quick / raw);
    std::printf("peak RSS        %ld MB\n", PeakRssMb());
    return 0;
}
