// Every real sample saved as PST by the save driver with the real store
// writer: each store passes the strict checker, pffinfo opens it and this
// project's engine lists every saved item in both scan modes; saved with a
// small split size, the stores each stand alone and hold every item once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <set>

#include "engine/pst_engine.h"
#include "tests/support/engine_listing.h"
#include "tests/support/pst_checker.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"
#include "writers/save_driver.h"

namespace {

// Scans a copy of the sample and saves every folder of it as PST into `out`.
SaveOutcome SaveAsPst(const QString& sample, const QString& work, const QString& out, int64_t splitBytes)
{
    RecordingTreeSink tree;
    CMimeServices mime;
    CPstEngine engine(work, CEngineHooks{.rootItem = tree.Top(), .mime = &mime});
    if (!engine.OpenSourceFile(sample) || engine.Scan(&tree, SCAN_MODE_QUICK) != CPstEngine::ScanOutcome::Completed)
        return {};
    SaveFolderTree folders;
    folders.Add(tree.Top(), TREE_ITEM_NONE, sample, 0, false);
    for (const auto& [item, depth] : tree.Walk())
        folders.Add(item, tree.At(item).parent, tree.At(item).text, tree.At(item).image, true);
    CSaveDriver driver(engine);
    driver.SetWriterExecutable(QStringLiteral(PSTR_REAL_COMPANION));
    driver.SetSplitBytes(splitBytes);
    SaveWizardOptions options;
    options.saveToOutlook = true;
    options.saveToStore = true;
    options.savePath = out;
    options.hierarchy = true;
    QDir().mkpath(out);
    return driver.Run(options, folders);
}

void ExpectOpensInPffinfo(const QString& store)
{
    const QString pffinfo = QStandardPaths::findExecutable(QStringLiteral("pffinfo"));
    if (pffinfo.isEmpty())
        return;
    QProcess p;
    p.start(pffinfo, {store});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

class SavedStores : public ::testing::Test {
protected:
    // A copy of a shared sample (other programs may hold the shared file).
    QString Sample(const QString& name)
    {
        QFile::copy(QStringLiteral(PSTR_TESTDATA_DIR "/pst/") + name, m_dir.filePath(name));
        return m_dir.filePath(name);
    }
    QTemporaryDir m_dir;
};

TEST_F(SavedStores, EverySampleSavedAsPstIsSoundAndListsEverySavedItem)
{
    const QStringList samples = QDir(QStringLiteral(PSTR_TESTDATA_DIR "/pst")).entryList(QDir::Files, QDir::Name);
    if (samples.isEmpty())
        GTEST_SKIP() << "no sample files";
    qsizetype started = 0;
    for (const QString& name : samples) {
        SCOPED_TRACE(name.toStdString());
        const QString out = m_dir.filePath("out-" + name);
        const SaveOutcome outcome = SaveAsPst(Sample(name), m_dir.filePath("work-" + name + "/"), out, 0);
        if (!outcome.started) {
            // Only a sample whose quick scan finds no folder is refused.
            EXPECT_EQ(outcome.error, CSaveDriver::NothingRecoveredText(SCAN_MODE_QUICK));
            continue;
        }
        ++started;
        EXPECT_EQ(outcome.failed, 0u);
        ASSERT_EQ(outcome.stores.size(), 1) << outcome.storeErrors.join("; ").toStdString();
        const QString store = outcome.stores.front();
        const pstcheck::Result check = pstcheck::CheckFile(store);
        EXPECT_TRUE(check.Ok()) << check.Text();
        EXPECT_EQ(check.stats.messages, int(outcome.saved));
        ExpectOpensInPffinfo(store);
        for (uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE})
            EXPECT_EQ(EngineListing(store, mode).size(), outcome.saved) << int(mode);
        QFile::remove(m_dir.filePath(name));
        QDir(out).removeRecursively();
    }
    EXPECT_GT(started, 0);
}

TEST_F(SavedStores, ASmallSplitSizeGivesSeveralSoundStoresWithEveryItemOnce)
{
    const QString sample = Sample(QStringLiteral("aspose-net-SampleOstFile.ost"));
    if (!QFile::exists(sample))
        GTEST_SKIP() << "sample not there";
    const SaveOutcome whole = SaveAsPst(sample, m_dir.filePath("w1/"), m_dir.filePath("whole"), 0);
    const SaveOutcome split = SaveAsPst(sample, m_dir.filePath("w2/"), m_dir.filePath("split"), 400000);
    ASSERT_TRUE(whole.started && split.started);
    ASSERT_EQ(whole.stores.size(), 1);
    EXPECT_EQ(split.saved, whole.saved);
    // The stores on disk: "NAME.PST", "NAME(1).PST", ...
    QStringList stores;
    for (const QString& name : QDir(m_dir.filePath("split")).entryList({"*.PST"}, QDir::Files))
        stores << m_dir.filePath("split/" + name);
    EXPECT_GT(stores.size(), 2);
    // The save reports every store it wrote, the ones finished at a split too.
    QStringList reported = split.stores;
    reported.sort();
    EXPECT_EQ(reported, stores);
    EXPECT_TRUE(split.storeErrors.isEmpty()) << split.storeErrors.join('\n').toStdString();
    Listed together;
    for (const QString& store : stores) {
        SCOPED_TRACE(store.toStdString());
        const pstcheck::Result check = pstcheck::CheckFile(store);
        EXPECT_TRUE(check.Ok()) << check.Text();
        ExpectOpensInPffinfo(store);
        const Listed listed = EngineListing(store, SCAN_MODE_QUICK);
        EXPECT_FALSE(listed.empty());
        together.insert(listed.begin(), listed.end());
    }
    EXPECT_TRUE(together == EngineListing(whole.stores.front(), SCAN_MODE_QUICK));
    EXPECT_EQ(together.size(), whole.saved);
}

}  // namespace
