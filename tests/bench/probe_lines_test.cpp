// pst_probe's JSON lines for items whose texts hold what JSON escapes: each
// line is exactly what QJsonDocument::Compact writes for the values it holds
// (keys in sorted order, escapes as Qt writes them), and the texts of the
// file come back whole.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/pst_builder.h"

using namespace pstfix;

namespace {

QString FromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar*>(units.begin()), qsizetype(units.size()));
}

// Quote, backslash, slash and a non-ASCII letter, so the folder path in each line has to be
// escaped.
const QString kFolder = QStringLiteral("In \"box\" \\ / caf\u00e9");
// The same bytes for every message, so one hash and one size check every attachment.
const QByteArray kAttachment = QByteArrayLiteral("attached \"bytes\"\n");

// Sorted: the lines come in the order the folder lists its items.
QStringList Subjects()
{
    // Two subjects carry unpaired surrogates: a high one before 'x' and a low one at the very end.
    QStringList subjects{QStringLiteral("quote \" backslash \\ slash / tab \t end"),
                         QStringLiteral("controls \x01\x1f and del \x7f"),
                         QString::fromUtf8("caf\u00e9 \u4e2d\u6587 \U0001F600"), FromUnits({'h', 'i', 0xd83d, 'x'}),
                         FromUnits({'l', 'o', 0xde00})};
    subjects.sort();
    return subjects;
}

// Each subject is also the sender's name, a recipient's name and the start of the attachment's
// name, so every text field of the line carries the hostile text.
QString WriteFixture(const QString& path)
{
    PstBuilder b({Layout::Unicode, 1, {}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = kFolder});
    for (const QString& subject : Subjects()) {
        MessagePlan m;
        m.subject = subject;
        m.senderName = subject;
        m.senderEmail = "a@x.com";
        m.body = "body";
        m.recipients = {{subject, "b@x.com", 1}};
        m.attachments = {{subject + ".txt", kAttachment}};
        b.AddMessage(inbox, m);
    }
    // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that returns a
    // value.
    EXPECT_TRUE(b.Build());
    EXPECT_TRUE(b.WriteFile(path));
    return path;
}

// The tool's lines, each checked against what Qt writes for the values it holds.
QList<QJsonObject> RunTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(PSTR_PROBE_TOOL), arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QList<QJsonObject> objects;
    // The empty piece after the final newline is skipped, not counted as a line.
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        // Writing the parsed value back and comparing it with the line proves the line was byte
        // for byte Qt's compact form, not just valid JSON.
        EXPECT_EQ(parsed.toJson(QJsonDocument::Compact), line);
        objects << parsed.object();
    }
    return objects;
}

TEST(ProbeLines, OpenLinesAreQtsCompactJsonAndKeepEveryText)
{
    QTemporaryDir dir;
    const QString file = WriteFixture(dir.filePath("hostile.pst"));
    const QList<QJsonObject> lines = RunTool({"open", "--mode", "quick", "--out", dir.filePath("out"), file});
    // One line per message, and nothing else, for an open.
    ASSERT_EQ(lines.size(), Subjects().size());
    // toHex gives lowercase hex, the form the tool's sha256 field is compared in.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(kAttachment, QCryptographicHash::Sha256).toHex());
    QStringList subjects;
    for (const QJsonObject& o : lines) {
        subjects << o["subject"].toString();
        EXPECT_EQ(o["path"].toString(), "Top of Personal Folders/" + kFolder);
        // Only the start is compared, so anything the tool writes after the sender's name does not
        // matter here.
        EXPECT_TRUE(o["sender"].toString().startsWith(o["subject"].toString())) << o["sender"].toString().toStdString();
        const QJsonArray attachments = o["attachments"].toArray();
        ASSERT_EQ(attachments.size(), 1);
        EXPECT_EQ(attachments[0]["name"].toString(), o["subject"].toString() + ".txt");
        EXPECT_EQ(attachments[0]["size"].toInteger(), kAttachment.size());
        EXPECT_EQ(attachments[0]["sha256"].toString(), sha);
        EXPECT_FALSE(o["document"].toString().isEmpty());
    }
    // Sorting makes the check independent of the order the tool wrote the lines in.
    subjects.sort();
    EXPECT_EQ(subjects, Subjects());
}

TEST(ProbeLines, SaveLinesAreQtsCompactJsonAndKeepEveryText)
{
    QTemporaryDir dir;
    const QString file = WriteFixture(dir.filePath("hostile.pst"));
    QList<QJsonObject> lines = RunTool({"save", "--mode", "quick", "--as", "eml", "--out", dir.filePath("out"), file});
    // A save writes one line per item plus a closing summary line.
    ASSERT_EQ(lines.size(), Subjects().size() + 1);
    // takeLast removes the summary, so the loop below sees only item lines.
    EXPECT_EQ(lines.takeLast()["saved"].toInteger(), Subjects().size());
    QStringList subjects;
    for (const QJsonObject& o : lines) {
        EXPECT_EQ(o["result"].toString(), "saved");
        EXPECT_TRUE(o["output"].toString().startsWith(dir.filePath("out")));
        subjects << o["subject"].toString();
    }
    subjects.sort();
    EXPECT_EQ(subjects, Subjects());
}

}  // namespace
