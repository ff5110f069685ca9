#pragma once
// Scanning files that the fixture builder wrote.
#include <QTemporaryDir>
#include <memory>
#include <utility>

#include "engine/pst_engine.h"
#include "test_util.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"

struct ScanResult {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CPstEngine> engine;
    std::unique_ptr<RecordingTreeSink> tree;
    QStringList paths;
    bool opened = false;
    CPstEngine::ScanOutcome outcome = CPstEngine::ScanOutcome::Completed;

    bool Bold(const QString& name) const
    {
        const TreeItemId item = tree->ByText(name);
        return item != TREE_ITEM_NONE && tree->At(item).bold;
    }
};

// Writes the image to a file of its own and runs one scan over it, on an
// engine made with the hooks (the tree's top item added); the engine stays
// open for further questions.
inline ScanResult ScanImage(const QByteArray& image, uint8_t mode, CEngineHooks hooks = {})
{
    ScanResult r;
    r.dir = std::make_unique<QTemporaryDir>();
    const QString path = r.dir->filePath("fixture.pst");
    WriteBytes(path, image);
    r.tree = std::make_unique<RecordingTreeSink>();
    hooks.rootItem = r.tree->Top();
    r.engine = std::make_unique<CPstEngine>(r.dir->filePath("work/"), std::move(hooks));
    r.opened = r.engine->OpenSourceFile(path);
    if (r.opened)
        r.outcome = r.engine->Scan(r.tree.get(), mode);
    r.paths = r.tree->Paths();
    return r;
}

inline ScanResult ScanImage(const QByteArray& image, uint8_t mode, const PUMPPROC& pump,
                            IProgressSink* progress = nullptr)
{
    CEngineHooks hooks;
    hooks.pump = pump;
    hooks.progress = progress;
    return ScanImage(image, mode, std::move(hooks));
}
