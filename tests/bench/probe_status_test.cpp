// pst_probe's exit status and messages where the source lets a run down: a
// bad sector under one item fails that item, with the reason, and the run;
// a scan that recovers nothing says so.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/pst_builder.h"

using namespace pstfix;

namespace {

const QByteArray kMarker = "<<the bytes on the bad sector>>";

struct ToolRun {
    int exitCode = -1;
    QList<QJsonObject> lines;
    QJsonObject document;  // the whole output, when it is one JSON document
    QString errors;
};

ToolRun RunTool(const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(PSTR_PROBE_TOOL), arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    ToolRun run;
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.errors = QString::fromUtf8(tool.readAllStandardError());
    const QByteArray out = tool.readAllStandardOutput();
    run.document = QJsonDocument::fromJson(out).object();
    for (const QByteArray& line : out.split('\n')) {
        const QJsonDocument parsed = QJsonDocument::fromJson(line);
        if (parsed.isObject())
            run.lines << parsed.object();
    }
    return run;
}

// Three messages; the middle one carries an attachment of several blocks
// with the marker in its second.
QByteArray CarrierStore()
{
    PstBuilder b({Layout::Unicode, 0, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    QByteArray data(30000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    data.replace(12000, kMarker.size(), kMarker);
    for (const char* subject : {"Before", "Carrier", "After"}) {
        MessagePlan m;
        m.subject = subject;
        m.senderName = "Sam";
        m.body = QStringLiteral("body of ") + subject;
        if (QByteArray(subject) == "Carrier")
            m.attachments = {{"sectors.bin", data}};
        b.AddMessage(inbox, m);
    }
    EXPECT_TRUE(b.Build());
    return b.Image();
}

bool WriteImage(const QString& path, const QByteArray& image)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(image) == image.size();
}

}  // namespace

// Every save format: the item whose attachment lies on the bad sector fails
// with the system's words and the offset, the others are saved, and the run
// exits non-zero (it used to save the attachment with zeros for its bytes).
TEST(ProbeStatus, ABadSectorFailsItsItemAndTheRun)
{
    QTemporaryDir dir;
    const QByteArray image = CarrierStore();
    const QString file = dir.filePath("failing.pst");
    ASSERT_TRUE(WriteImage(file, image));
    const uint64_t bad = uint64_t(image.indexOf(kMarker)) / 512 * 512;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", QStringLiteral(PSTR_READ_FAULT_SHIM));
    environment.insert("PSTR_READ_FAULT_FILE", "failing.pst");
    environment.insert("PSTR_READ_FAULT_AT", QString::number(bad));
    environment.insert("PSTR_READ_FAULT_BYTES", "4096");

    const std::pair<const char*, const char*> runs[] = {
        {"quick", "eml"}, {"quick", "msg"}, {"quick", "maildir"}, {"quick", "pst"}, {"advance", "eml"}};
    for (const auto& [mode, format] : runs) {
        SCOPED_TRACE(std::string(mode) + " " + format);
        const QString out = dir.filePath(QStringLiteral("out-%1-%2").arg(mode, format));
        const ToolRun run = RunTool({"save", "--mode", mode, "--as", format, "--out", out, file}, environment);
        EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
        ASSERT_EQ(run.lines.size(), 4);
        for (qsizetype i = 0; i < 3; ++i) {
            const QJsonObject& item = run.lines[i];
            const bool carrier = item["subject"].toString() == "Carrier";
            EXPECT_EQ(item["result"].toString(), carrier ? "failed" : "saved")
                << item["subject"].toString().toStdString();
            if (carrier) {
                // The block's read stops where the bad stretch starts.
                EXPECT_EQ(item["reason"].toString(), QStringLiteral("Input/output error at offset %1").arg(bad));
            }
        }
        EXPECT_EQ(run.lines[3]["saved"].toInteger(), 2);
        EXPECT_EQ(run.lines[3]["failed"].toInteger(), 1);
    }
}

// A scan that recovers nothing (a store's header with nothing behind it)
// says so and exits non-zero, in both modes and for a save; the header of a
// store with its pages behind it recovers the store.
TEST(ProbeStatus, AScanThatRecoversNothingSaysSo)
{
    QTemporaryDir dir;
    const QByteArray image = CarrierStore();
    const QString headerOnly = dir.filePath("header.pst");
    const QString whole = dir.filePath("whole.pst");
    ASSERT_TRUE(WriteImage(headerOnly, image.left(4096)));
    ASSERT_TRUE(WriteImage(whole, image));
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"scan", "--mode", "advance", headerOnly}, "The file holds no recoverable PST data."},
        {{"scan", "--mode", "quick", headerOnly}, "The quick scan found no folder"},
        {{"items", "--mode", "advance", headerOnly}, "The file holds no recoverable PST data."},
        {{"save", "--mode", "advance", "--as", "eml", "--out", dir.filePath("out"), headerOnly},
         "The file holds no recoverable PST data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.startsWith(QLatin1String(c.says))) << run.errors.toStdString();
    }
    for (const char* mode : {"quick", "advance"}) {
        const ToolRun run = RunTool({"scan", "--mode", mode, whole});
        EXPECT_EQ(run.exitCode, 0) << mode << run.errors.toStdString();
        EXPECT_FALSE(run.document["folders"].toArray().isEmpty()) << mode;
    }
}

// A node page the disk does not give hides the folder it lists, and the
// items in it, from every command: each says how much of the file it could
// not read, and where it first failed, and exits non-zero, a save whose every
// listed item was saved too (it used to exit 0 with a count that did not
// know of them).
TEST(ProbeStatus, AnUnreadableTreePageFailsEveryCommand)
{
    PstBuilder b({Layout::Unicode, 0, {4, 4, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t archive = b.AddFolder(nids.top, {.name = "Archive"});
    for (int i = 0; i < 8; ++i) {
        MessagePlan m;
        m.subject = QStringLiteral("Message %1").arg(i);
        m.body = QStringLiteral("body");
        b.AddMessage(i % 2 == 0 ? inbox : archive, m);
    }
    ASSERT_TRUE(b.Build());
    QTemporaryDir dir;
    const QString file = dir.filePath("failing.pst");
    ASSERT_TRUE(WriteImage(file, b.Image()));
    const uint64_t bad = b.NbtLeafOf(archive);
    ASSERT_NE(bad, 0u);
    ASSERT_NE(bad, b.NbtLeafOf(inbox));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", QStringLiteral(PSTR_READ_FAULT_SHIM));
    environment.insert("PSTR_READ_FAULT_FILE", "failing.pst");
    environment.insert("PSTR_READ_FAULT_AT", QString::number(bad));
    environment.insert("PSTR_READ_FAULT_BYTES", "512");
    const QString reason = QStringLiteral("Input/output error at offset %1").arg(bad);

    const QStringList runs[] = {
        {"scan", "--mode", "quick", file},
        {"items", "--mode", "quick", file},
        {"open", "--mode", "quick", "--out", dir.filePath("open"), file},
        {"save", "--mode", "quick", "--as", "eml", "--out", dir.filePath("eml"), file},
        {"save", "--mode", "advance", "--as", "eml", "--out", dir.filePath("eml-advance"), file},
    };
    for (const QStringList& arguments : runs) {
        SCOPED_TRACE(arguments.mid(0, 3).join(' ').toStdString());
        const ToolRun run = RunTool(arguments, environment);
        EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.startsWith(QStringLiteral("1 area of the file could not be read (%1)").arg(reason)))
            << run.errors.toStdString();
        const bool lines = arguments[0] == "open" || arguments[0] == "save";
        ASSERT_FALSE(lines ? run.lines.isEmpty() : run.document.isEmpty());
        const QJsonObject faults = (lines ? run.lines.last() : run.document)["read_faults"].toObject();
        EXPECT_EQ(faults["areas"].toInteger(), 1);
        EXPECT_EQ(faults["first_offset"].toInteger(), qint64(bad));
        EXPECT_EQ(faults["first_reason"].toString(), reason);
        if (arguments[0] == "save") {
            EXPECT_EQ(run.lines.last()["failed"].toInteger(), 0);
            // The quick scan lists the Inbox's four; the advance scan finds
            // the Archive's too, by the pages it reads beside the trees.
            EXPECT_EQ(run.lines.last()["saved"].toInteger(), arguments[2] == "quick" ? 4 : 8);
        }
    }
    // The sound disk: the same commands succeed and say no read failed.
    for (const char* command : {"scan", "items"}) {
        const ToolRun run = RunTool({command, "--mode", "quick", file});
        EXPECT_EQ(run.exitCode, 0) << command << run.errors.toStdString();
        EXPECT_EQ(run.document["read_faults"].toObject(), (QJsonObject{{"areas", 0}})) << command;
    }
}
