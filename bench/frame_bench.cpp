// Folder listing and item preview through the real frame, offscreen:
//   frame_bench [--folder NAME] <big.pst> [<file.pst> ...]
// The first file is scanned (quick scan) and its folder NAME (default: the
// folder with the most items, found by listing every folder once) is listed
// again with the clock running: time to the first rows, time to the whole
// list, the longest gap between two pump calls and between two event
// dispatches, and the peak memory. The other files give the time to preview
// one item: every row of every folder is selected once to warm up and once
// timed, up to 200 items; the median is printed.
#include "app/folder_view.h"
#include "app/list_view.h"
#include "app/main_frame.h"
#include "app/safe_html_view.h"
#include "app/ui_services.h"
#include "engine/pst_engine.h"
#include "platform/fs_probe.h"
#include "platform/profile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
class Quiet : public IPrompter {
public:
    void Message(const QString& text) override { std::printf("message: %s\n", qPrintable(text)); }
    bool AskYesNo(const QString&) override { return true; }
};
class NoFiles : public IFileChooser {
public:
    QString ChooseFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
};
class NoUrls : public IUrlOpener {
public:
    bool Open(const QUrl&) override { return true; }
};
class NoDialogs : public IDialogRunner {
public:
    int Run(QDialog&) override { return 0; }
};
class NoMedia : public IMediaProbe {
public:
    bool IsOpticalMedia(const QString&) override { return false; }
};

long PeakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

std::vector<QTreeWidgetItem*> Folders(CMainFrame& frame)
{
    std::vector<QTreeWidgetItem*> out;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        for (int i = 0; i < item->childCount(); ++i) {
            out.push_back(item->child(i));
            walk(item->child(i));
        }
    };
    if (QTreeWidgetItem* root = frame.FolderView()->Tree()->topLevelItem(0))
        walk(root);
    return out;
}

TreeItemId IdOf(QTreeWidgetItem* item)
{
    return item->data(0, ItemIdRole).value<TreeItemId>();
}

void SelectRow(CMainFrame& frame, int row)
{
    QTableView* report = frame.ListView()->Report();
    report->selectionModel()->select(report->model()->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The previews go through the HTML viewer, set up as the program does.
    PrepareHtmlViewer();
    QApplication qapp(argc, argv);
    QStringList args = qapp.arguments().mid(1);
    QString folderName;
    if (args.size() >= 2 && args.first() == QLatin1String("--folder")) {
        folderName = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: frame_bench [--folder NAME] <big.pst> [<file.pst> ...]\n");
        return 2;
    }
    QTemporaryDir scratch;
    AppProfile profile(scratch.filePath(QStringLiteral("profile.ini")));
    Quiet prompter;
    NoFiles files;
    NoUrls urls;
    NoDialogs dialogs;
    NoMedia media;
    UiServices services;
    services.prompter = &prompter;
    services.files = &files;
    services.urls = &urls;
    services.dialogs = &dialogs;
    services.media = &media;
    services.pageFolder = scratch.path() + QLatin1Char('/');
    services.helpFolder = scratch.path() + QLatin1Char('/');

    CMainFrame frame(profile, services);
    frame.resize(1200, 800);
    frame.show();
    QApplication::processEvents();

    int scans = 0;
    auto scan = [&](const QString& path) {
        QElapsedTimer t;
        t.start();
        // As Select File does: the tree of the last file goes first.
        frame.TreeSink()->Clear();
        frame.RunScan(QFileInfo(path).absoluteFilePath(), scratch.filePath(QStringLiteral("work%1/").arg(++scans)),
                      SCAN_MODE_QUICK);
        std::printf("scan %s: %lld ms\n", qPrintable(path), static_cast<long long>(t.elapsed()));
        return frame.Engine() != nullptr;
    };

    // ---- listing of the big folder
    if (!scan(args.first()))
        return 1;
    QTreeWidgetItem* big = nullptr;
    for (QTreeWidgetItem* item : Folders(frame)) {
        if (!folderName.isEmpty() && item->text(0) == folderName)
            big = item;
    }
    if (!big) {
        int most = -1;
        for (QTreeWidgetItem* item : Folders(frame)) {
            frame.OnFolderSelected(IdOf(item));
            if (frame.ListedCount() > most) {
                most = frame.ListedCount();
                big = item;
            }
        }
        // The same folder again from an empty list.
        if (big)
            frame.FolderView()->Tree()->setCurrentItem(big);
    }
    if (!big)
        return 1;
    {
        QElapsedTimer clock;
        qint64 firstRows = -1;
        QMetaObject::Connection c = QObject::connect(frame.ListView()->Model(), &QAbstractItemModel::rowsInserted, [&] {
            if (firstRows < 0)
                firstRows = clock.elapsed();
        });
        clock.start();
        frame.OnFolderSelected(IdOf(big));
        const qint64 whole = clock.elapsed();
        QObject::disconnect(c);
        const CMainFrame::PumpStats stats = frame.LastPumpStats();
        std::printf("folder '%s': %d rows\n", qPrintable(big->text(0)), frame.ListView()->Model()->Count());
        std::printf("first rows in the list: %lld ms; whole list: %lld ms\n", static_cast<long long>(firstRows),
                    static_cast<long long>(whole));
        std::printf("pump: %lld calls; longest run without a pump call %lld ms; longest time between two event "
                    "dispatches %lld ms\n",
                    static_cast<long long>(stats.calls), static_cast<long long>(stats.maxCallGapMs),
                    static_cast<long long>(stats.maxGapMs));
        std::printf("peak memory: %ld MB\n", PeakKb() / 1024);
    }

    // ---- preview of single items
    std::vector<double> times;
    for (int f = 1; f < args.size() && times.size() < 200; ++f) {
        if (!scan(args.at(f)))
            continue;
        for (QTreeWidgetItem* item : Folders(frame)) {
            if (times.size() >= 200)
                break;
            // Warm: every row once, then the folder listed again (new rows)
            // and every row once more with the clock running.
            for (int pass = 0; pass < 2; ++pass) {
                frame.OnFolderSelected(IdOf(item));
                const int rows = frame.ListView()->Model()->Count();
                for (int r = 0; r < rows && times.size() < 200; ++r) {
                    QElapsedTimer t;
                    t.start();
                    SelectRow(frame, r);
                    if (pass == 1)
                        times.push_back(double(t.nsecsElapsed()) / 1e6);
                }
            }
        }
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::printf("preview of one item: median %.2f ms, slowest %.2f ms over %zu items\n", times[times.size() / 2],
                    times.back(), times.size());
    }
    std::printf("peak memory at the end: %ld MB\n", PeakKb() / 1024);
    return 0;
}
