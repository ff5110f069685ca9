// Both scan modes on the sample files written by real mail programs (skipped
// where the samples are absent).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "engine/pst_engine.h"
#include "engine/pst_engine_seam.h"
#include "test_util.h"
#include "tests/support/recording_sinks.h"

namespace {

// A sample file and the folder paths an independent reader found in it; each path must show up in
// both scans' trees, and either tree may hold more.
struct Expected {
    const char* file;
    std::vector<const char*> paths;
};

// The table is built once, on the first call, from the included rows; it lasts for the whole test
// run.
const std::vector<Expected>& IndependentFolders()
{
    static const std::vector<Expected> table = {
#include "independent_folders.inc"
    };
    return table;
}

// Each call uses a fresh engine over its own temporary work directory, so one scan leaves nothing
// behind for the next. A failed open returns an empty list; *opened tells that apart from a file
// that opens but shows no folders.
QStringList ScanPaths(const QString& file, uint8_t mode, bool* opened = nullptr, bool boldOnly = false)
{
    QTemporaryDir work;
    RecordingTreeSink tree;
    CPstEngine engine(work.filePath("TempBkp/"), CEngineHooks{.rootItem = tree.Top()});
    const bool ok = engine.OpenSourceFile(file);
    if (opened)
        *opened = ok;
    if (!ok)
        return {};
    engine.Scan(&tree, mode);
    if (!boldOnly)
        return tree.Paths();
    QStringList paths;
    const QStringList all = tree.Paths();
    const auto walk = tree.Walk();
    // This keeps only bold nodes. It relies on Paths() and Walk() listing the nodes in the same
    // order, so that entry i of one names the same node as entry i of the other.
    for (size_t i = 0; i < walk.size(); ++i) {
        if (tree.At(walk[i].first).bold)
            paths << all[static_cast<int>(i)];
    }
    return paths;
}

QSet<QString> PathSet(const QStringList& paths)
{
    // A set is used for lookups only; duplicate paths collapse into one.
    return QSet<QString>(paths.begin(), paths.end());
}

TEST(RealFiles, BothModesFindWhatAnIndependentReaderFinds)
{
    const QString dir = TestDataDir() + "/pst";
    if (!QFileInfo(dir).isDir())
        GTEST_SKIP() << "no sample files";
    // Counts the files that are present, so the test fails rather than passing with nothing
    // checked when the directory exists but holds none of the table's files.
    int checked = 0;
    for (const Expected& e : IndependentFolders()) {
        const QString file = dir + "/" + e.file;
        if (!QFileInfo::exists(file))
            continue;
        bool opened = false;
        const QStringList quick = ScanPaths(file, SCAN_MODE_QUICK, &opened);
        ASSERT_TRUE(opened) << e.file;
        const QSet<QString> advance = PathSet(ScanPaths(file, SCAN_MODE_ADVANCE));
        for (const char* p : e.paths) {
            EXPECT_TRUE(quick.contains(QString::fromUtf8(p))) << e.file << " quick scan lacks " << p;
            EXPECT_TRUE(advance.contains(QString::fromUtf8(p))) << e.file << " advance scan lacks " << p;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(RealFiles, EveryFileOpensAndScansInBothModes)
{
    const QString dir = TestDataDir() + "/pst";
    if (!QFileInfo(dir).isDir())
        GTEST_SKIP() << "no sample files";
    // Only .pst and .ost files are taken. Each must open, and its advance scan must yield at least
    // one path.
    for (const QFileInfo& fi : QDir(dir).entryInfoList({"*.pst", "*.ost"}, QDir::Files)) {
        bool opened = false;
        const QStringList advance = ScanPaths(fi.filePath(), SCAN_MODE_ADVANCE, &opened);
        ASSERT_TRUE(opened) << fi.fileName().toStdString();
        EXPECT_FALSE(advance.isEmpty()) << fi.fileName().toStdString();
    }
}

// The independent readers give up on this file (its root NBT reference names
// the wrong block); the advance scan must bring back what the intact copy shows.
TEST(RealFiles, AdvanceScanRecoversTheDamagedCopy)
{
    const QString dir = TestDataDir() + "/pst/";
    const QString intact = dir + "aspose-net-CSharp-Outlook-before-damage.pst";
    const QString damaged = dir + "damaged-aspose-net-CSharp-Outlook.pst";
    if (!QFileInfo::exists(intact) || !QFileInfo::exists(damaged))
        GTEST_SKIP() << "no sample files";
    const QStringList before = ScanPaths(intact, SCAN_MODE_QUICK);
    ASSERT_GT(before.size(), 10);
    const QSet<QString> recovered = PathSet(ScanPaths(damaged, SCAN_MODE_ADVANCE));
    for (const QString& p : before)
        EXPECT_TRUE(recovered.contains(p)) << "lost " << p.toStdString();
}

// Damage a real file the way the recovery must survive: the NBT root page,
// the BBT root page, or the first 4 KB zeroed.
TEST(RealFiles, ZeroedRootsAndHeaderNeverStopTheAdvanceScan)
{
    const QString src = TestDataDir() + "/pst/aspose-net-Outlook.pst";
    if (!QFileInfo::exists(src))
        GTEST_SKIP() << "no sample files";
    QFile in(src);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray original = in.readAll();
    QTemporaryDir dir;
    uint64_t nbtRoot, bbtRoot;
    {
        CPstEngine probe(dir.filePath("probe/"));
        ASSERT_TRUE(probe.OpenSourceFile(src));
        // The root offsets are read from the undamaged file before any copy is made, so the
        // zeroing below lands on exactly those pages.
        nbtRoot = CPstEngineSeam(probe).NbtRoot();
        bbtRoot = CPstEngineSeam(probe).BbtRoot();
    }
    // Folders with contents; empty folders that only the raw scan finds are
    // left out of the tree by design.
    const QSet<QString> intact = PathSet(ScanPaths(src, SCAN_MODE_ADVANCE, nullptr, true));
    ASSERT_GE(intact.size(), 4);
    struct Damage {
        const char* what;
        uint64_t offset;
        int length;
    };
    for (const Damage& d :
         {Damage{"nbt root", nbtRoot, 512}, Damage{"bbt root", bbtRoot, 512}, Damage{"header", 0, 4096}}) {
        QByteArray bytes = original;
        // Zeros of the same length replace the bytes, so the file keeps its size and every other
        // page keeps its offset.
        bytes.replace(static_cast<int>(d.offset), d.length, QByteArray(d.length, '\0'));
        const QString path = dir.filePath(QString("damaged-%1.pst").arg(d.what).replace(' ', '_'));
        ASSERT_TRUE(WriteBytes(path, bytes));
        // The quick scan's paths are not checked here; only the advance scan must bring back every
        // folder.
        ScanPaths(path, SCAN_MODE_QUICK);
        const QSet<QString> got = PathSet(ScanPaths(path, SCAN_MODE_ADVANCE));
        // Every bold path of the intact file must survive each kind of damage; extra paths in the
        // damaged scan are allowed.
        for (const QString& p : intact)
            EXPECT_TRUE(got.contains(p)) << d.what << " lost " << p.toStdString();
    }
}

}  // namespace
