// items_bench: times the item listing and opening on one large folder.
//   items_bench --make N FILE   writes a store whose Inbox holds N messages
//   items_bench --run FILE      lists the largest folder in both scan modes and
//                               opens 200 of its items; prints times and the
//                               peak resident memory
//   items_bench --samples DIR   opens up to 200 items of the store files in
//                               DIR (every folder, quick scan) once to warm up
//                               and once timed; prints the median
// Run by hand; the numbers go into the notes, never into a timed test.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

#include "engine/pst_engine.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"

using namespace pstfix;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: items_bench --make N FILE | --run FILE | --samples DIR\n");
    return 2;
}

long PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int Make(uint64_t count, const char* path)
{
    FileSink sink(QString::fromLocal8Bit(path));
    if (!sink.IsOpen())
        return 1;
    PstBuilder b({Layout::Unicode, 1, {}}, &sink);
    const StoreNids store = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(store.top, {.name = "Inbox"});
    for (uint64_t i = 0; i < count; ++i) {
        MessagePlan m;
        m.subject = QStringLiteral("Message number %1 about the quarterly figures").arg(i);
        m.senderName = QStringLiteral("Sender %1").arg(i % 500);
        m.senderEmail = QStringLiteral("sender%1@example.com").arg(i % 500);
        m.deliveryTime = FileTimeFromUnix(1600000000 + static_cast<int64_t>(i) * 60);
        m.read = i % 3 != 0;
        m.body = QStringLiteral("Body of message %1. ").arg(i).repeated(20);
        m.recipients = {{"Ann", "ann@example.com", 1}, {"Bob", "bob@example.com", 2}};
        if (i % 10 == 0)
            m.attachments.push_back({QStringLiteral("file%1.txt").arg(i), QByteArray(2000, 'a'), 1, {}, false});
        b.AddMessage(inbox, m);
    }
    return b.Build() ? 0 : 1;
}

struct Rows : IItemListSink {
    std::vector<ItemRow> rows;
    void ClearRows() override { rows.clear(); }
    void AddRows(const std::vector<ItemRow>& batch) override { rows.insert(rows.end(), batch.begin(), batch.end()); }
    void ResetCards() override {}
    void AddCard(const QString&) override {}
};

// An engine with a private working folder, a tree to scan into and the MIME
// services that opening items needs.
struct BenchEngine {
    QTemporaryDir work;
    RecordingTreeSink tree;
    CMimeServices mime;
    CPstEngine engine{work.filePath("TempBkp/"), CEngineHooks{.rootItem = tree.Top(), .mime = &mime}};
};

int Run(const char* path)
{
    for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
        BenchEngine bench;
        CPstEngine& engine = bench.engine;
        RecordingTreeSink& tree = bench.tree;
        if (!engine.OpenSourceFile(QString::fromLocal8Bit(path)))
            return 1;
        QElapsedTimer timer;
        timer.start();
        engine.Scan(&tree, mode);
        const qint64 scanMs = timer.elapsed();
        TreeItemId largest = TREE_ITEM_NONE;
        uint32_t most = 0;
        for (size_t i = 0; i < engine.Folders().Count(); ++i) {
            if (engine.Folders().counts[i] >= most && engine.Folders().treeItems[i] != TREE_ITEM_NONE) {
                most = engine.Folders().counts[i];
                largest = engine.Folders().treeItems[i];
            }
        }
        Rows rows;
        timer.restart();
        engine.ListFolderItems(largest, &rows, FOLDER_ICON_MAIL);
        const qint64 listMs = timer.elapsed();
        std::vector<double> openMs;
        const size_t step = std::max<size_t>(1, rows.rows.size() / 200);
        for (size_t i = 0; i < rows.rows.size(); i += step) {
            QElapsedTimer one;
            one.start();
            engine.OpenItem(0, &rows.rows[i].locator);
            openMs.push_back(one.nsecsElapsed() / 1e6);
        }
        std::sort(openMs.begin(), openMs.end());
        std::printf(
            "%s: scan %lld ms, list %zu rows in %lld ms, open median %.2f ms (max %.2f) over %zu, peak RSS %ld MB\n",
            mode == SCAN_MODE_QUICK ? "quick" : "advance", static_cast<long long>(scanMs), rows.rows.size(),
            static_cast<long long>(listMs), openMs.empty() ? 0.0 : openMs[openMs.size() / 2],
            openMs.empty() ? 0.0 : openMs.back(), openMs.size(), PeakRssMb());
    }
    return 0;
}

// The preview's opening of one item, warm: every item is opened once, then
// timed on a second opening.
int Samples(const char* dirPath)
{
    constexpr size_t kItems = 200;
    const QDir dir(QString::fromLocal8Bit(dirPath));
    std::vector<double> openMs;
    for (const QFileInfo& fi : dir.entryInfoList({"*.pst", "*.ost"}, QDir::Files, QDir::Name)) {
        if (openMs.size() >= kItems)
            break;
        BenchEngine bench;
        CPstEngine& engine = bench.engine;
        RecordingTreeSink& tree = bench.tree;
        if (!engine.OpenSourceFile(fi.filePath()) ||
            engine.Scan(&tree, SCAN_MODE_QUICK) == CPstEngine::ScanOutcome::NoPstData)
            continue;
        std::vector<ItemRow> items;
        for (const auto& [item, depth] : tree.Walk()) {
            if (engine.FindFolderIndex(item) < 0)
                continue;
            Rows rows;
            engine.ListFolderItems(item, &rows, FOLDER_ICON_MAIL);
            items.insert(items.end(), rows.rows.begin(), rows.rows.end());
        }
        for (const ItemRow& row : items) {
            if (openMs.size() >= kItems)
                break;
            engine.OpenItem(0, &row.locator);
            QElapsedTimer one;
            one.start();
            engine.OpenItem(0, &row.locator);
            openMs.push_back(one.nsecsElapsed() / 1e6);
        }
    }
    if (openMs.empty())
        return 1;
    std::sort(openMs.begin(), openMs.end());
    std::printf("samples: open median %.3f ms (90th %.3f, max %.3f) over %zu items, warm, peak RSS %ld MB\n",
                openMs[openMs.size() / 2], openMs[openMs.size() * 9 / 10], openMs.back(), openMs.size(), PeakRssMb());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && !std::strcmp(argv[1], "--make"))
        return Make(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 3 && !std::strcmp(argv[1], "--run"))
        return Run(argv[2]);
    if (argc == 3 && !std::strcmp(argv[1], "--samples"))
        return Samples(argv[2]);
    return Usage();
}
