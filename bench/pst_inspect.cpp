// Inspection tool: runs the engine on a file and prints what it found as JSON.
//   pst_inspect scan --mode quick|advance FILE
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>

#include "engine/pst_engine.h"
#include "tests/support/recording_sinks.h"

namespace {

// Exit code 2 marks bad arguments; a file that cannot be opened ends with 1.
int Usage()
{
    std::fprintf(stderr, "usage: pst_inspect scan --mode quick|advance FILE\n");
    return 2;
}

// Lists the folders in walk order with their depth. The path follows parent links up to, but not
// including, the top: C under B under A gives "A/B/C".
QJsonArray FoldersJson(const CPstEngine& engine, const RecordingTreeSink& tree, bool advance)
{
    QJsonArray folders;
    const CFolderTable& table = engine.Folders();
    for (const auto& [item, depth] : tree.Walk()) {
        const int index = engine.FindFolderIndex(item);
        const auto& node = tree.At(item);
        QStringList parts;
        for (TreeItemId at = item; at != tree.Top() && at != TREE_ITEM_NONE; at = tree.At(at).parent)
            parts.prepend(tree.At(at).text);
        QJsonObject f;
        f["name"] = node.text;
        f["bold"] = node.bold;
        f["depth"] = depth;
        f["path"] = parts.join('/');
        f["image"] = node.image;
        // Tree items the engine has no folder index for carry only their tree fields.
        if (index >= 0) {
            f["nid"] = static_cast<qint64>(table.nids[index]);
            f["parent_nid"] = static_cast<qint64>(table.parentNids[index]);
            f["class"] = table.classes[index];
            f["count"] = static_cast<qint64>(table.counts[index]);
            // In a quick scan the flag is null rather than a value.
            f["flag"] = advance ? QJsonValue(table.flags[index]) : QJsonValue(QJsonValue::Null);
        }
        folders.append(f);
    }
    return folders;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 || args[1] != "scan" || args[2] != "--mode")
        return Usage();
    const QString mode = args[3];
    if (mode != "quick" && mode != "advance")
        return Usage();
    const QString file = args[4];
    const bool advance = mode == "advance";

    // The engine's working folder lies inside a temporary directory that is removed when the
    // program returns.
    QTemporaryDir work;
    CPstEngine engine(work.filePath("TempBkp/"));
    RecordingTreeSink tree;
    // The root item must be set before the scan, so the recovered folders hang under the sink's
    // top.
    engine.m_hRootItem = tree.Top();

    QElapsedTimer timer;
    timer.start();
    const bool opened = engine.OpenSourceFile(file);
    // An unopened file is not scanned; its folder list is left empty.
    if (opened)
        engine.Scan(&tree, advance ? SCAN_MODE_ADVANCE : SCAN_MODE_QUICK);
    const qint64 elapsed = timer.elapsed();

    QJsonObject out;
    out["file"] = file;
    out["mode"] = mode;
    out["layout"] = engine.IsAnsiFile() ? "ansi" : "unicode";
    out["crypt"] = static_cast<int>(engine.GetCryptMethod());
    out["opened"] = opened;
    out["error"] = engine.GetLastErrorText();
    out["elapsed_ms"] = elapsed;
    out["folders"] = opened ? FoldersJson(engine, tree, advance) : QJsonArray();
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    // Returns 0 when the file opened, even if the scan found no folder.
    return opened ? 0 : 1;
}
