#pragma once
// What this project's engine lists from a store: every item as (folder name,
// subject), with the folders' images and the items' texts in save form when
// asked for. For tests that check stores written by the program.
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>

#include "engine/pst_engine.h"
#include "engine/pst_engine_seam.h"
#include "tests/support/recording_sinks.h"

using Listed = std::multiset<std::pair<QString, QString>>;  // (folder name, subject)

// Every item the engine lists, the image of every folder by its name and
// the item text of every item, by subject, in the form a save hands the
// writer; fails the test when the file does not open.
inline Listed EngineListing(const QString& path, uint8_t mode, std::map<QString, int>* images = nullptr,
                            std::map<QString, QString>* savedTexts = nullptr)
{
    QTemporaryDir work;
    RecordingTreeSink tree;
    CPstEngine engine(work.filePath(QStringLiteral("work/")), CEngineHooks{.rootItem = tree.Top()});
    Listed listed;
    EXPECT_TRUE(engine.OpenSourceFile(path)) << qPrintable(engine.GetLastErrorText());
    engine.Scan(&tree, mode);
    std::optional<CPstEngineSeam::CSaveMode> save;
    if (savedTexts)
        save.emplace(engine);
    RecordingRowsSink rows;
    for (const auto& [item, depth] : tree.Walk()) {
        if (engine.FindFolderIndex(item) < 0)
            continue;
        if (images)
            (*images)[tree.At(item).text] = tree.At(item).image;
        rows.rows.clear();
        engine.ListFolderItems(item, &rows, FOLDER_ICON_MAIL);
        for (const ItemRow& r : rows.rows) {
            listed.insert({tree.At(item).text, r.subject});
            if (savedTexts) {
                (*savedTexts)[r.subject] = engine.OpenItem(r.locator).info.m_strExtraInfo;
            }
        }
    }
    return listed;
}
