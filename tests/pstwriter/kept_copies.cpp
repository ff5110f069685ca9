// Saved PST and MSG items are whole copies of their source items: a fixture
// mail holding what its document cannot carry (importance, categories, a
// reminder, task state as a double, flags, ids, an Exchange sender and
// recipient, a plain body beside an HTML one in windows-1252, a picture the
// body shows by its content location) is saved with the real store writer;
// pffexport and pypff read the source and the saved store, olefile the MSG
// file (compare_kept.py), and every property of the source must be in the
// copy with its value. Every real sample goes the same way in
// PstWriter.SavedItemsKeepEverySourceProperty.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "engine/pst_engine.h"
#include "format/mapi_tags.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"
#include "writers/save_driver.h"

namespace {

using pstfix::PropValue;

// The python that has both readers (the system's, where scripts/setup
// installs them); "" when none has.
QString ReaderPython()
{
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess p;
        p.start(python, {"-c", "import pypff, olefile"});
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return QString();
}

SaveOutcome Save(const QString& source, const QString& work, const QString& out, bool asPst)
{
    RecordingTreeSink tree;
    CMimeServices mime;
    CPstEngine engine(work, CEngineHooks{.rootItem = tree.Top(), .mime = &mime});
    if (!engine.OpenSourceFile(source) || engine.Scan(&tree, SCAN_MODE_QUICK) != CPstEngine::ScanOutcome::Completed)
        return {};
    SaveFolderTree folders;
    folders.Add(tree.Top(), TREE_ITEM_NONE, source, 0, false);
    for (const auto& [item, depth] : tree.Walk())
        folders.Add(item, tree.At(item).parent, tree.At(item).text, tree.At(item).image, true);
    CSaveDriver driver(engine);
    driver.SetWriterExecutable(QStringLiteral(PSTR_REAL_COMPANION));
    SaveWizardOptions options;
    options.saveToOutlook = true;
    options.saveToStore = asPst;
    options.savePath = out;
    options.hierarchy = true;
    QDir().mkpath(out);
    return driver.Run(options, folders);
}

QStringList FilesUnder(const QString& folder, const QString& pattern)
{
    QStringList files;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QJsonObject Compare(const QString& python, const QStringList& arguments)
{
    QProcess p;
    p.start(python, QStringList{QStringLiteral(PSTWRITER_TEST_TOOLS "/compare_kept.py")} + arguments);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        ADD_FAILURE() << "compare_kept.py failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

TEST(KeptCopies, SavedPstAndMsgItemsCarryEveryPropertyOfTheirSource)
{
    const QString python = ReaderPython();
    if (python.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pffexport")).isEmpty())
        GTEST_SKIP() << "pffexport, pypff or olefile not installed (scripts/setup)";
    QTemporaryDir dir;
    const QString source = dir.filePath("source.pst");

    pstfix::PstBuilder b;
    auto store = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(store.top, {.name = "Inbox"});
    const char* kCommon = "00062008-0000-0000-c000-000000000046";
    const char* kTask = "00062003-0000-0000-c000-000000000046";
    pstfix::NamedProp keywords;
    keywords.kind = 2;  // PS_PUBLIC_STRINGS
    keywords.byName = true;
    keywords.name = "Keywords";
    keywords.propIndex = 0;
    b.AddNameToIdMap({keywords, pstfix::NamedById(kCommon, 0x8503, 0x8001), pstfix::NamedById(kCommon, 0x8502, 0x8002),
                      pstfix::NamedById(kTask, 0x8102, 0x8003), pstfix::NamedById(kTask, 0x8101, 0x8004)});
    const QString exchange = "/O=HOME ORGANIZATION/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ADMINISTRATOR";
    pstfix::MessagePlan m;
    m.subject = "Whole copy";
    m.submitTime = m.deliveryTime = pstfix::FileTimeFromUnix(1700000000);
    m.body = QString::fromUtf8("Plain text <http://example.com/>\r\n\u2022 a bullet the HTML has not\r\n");
    m.html = QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                        "</head><body>dash \x97 and <IMG SRC=\"1.jpg\"></body></html>");
    m.recipients = {{.name = "Administrator", .email = exchange, .type = 1, .addressType = "EX"},
                    {.name = "Bob", .email = "bob@example.com", .type = 2}};
    m.attachments = {
        {.fileName = "1.jpg",
         .data = QByteArray("\xFF\xD8\xFF\xE0 picture", 12),
         .extraProps = {PropValue::Unicode(0x3713, "1.jpg"), PropValue::Int32(0x3714, 4),
                        PropValue::Unicode(PR_ATTACH_MIME_TAG, "image/jpeg"),
                        PropValue::Systime(PR_CREATION_TIME, pstfix::FileTimeFromUnix(1600000000)),
                        PropValue::Systime(PR_LAST_MODIFICATION_TIME, pstfix::FileTimeFromUnix(1600000100))}}};
    // Each case: a property the document has no room for.
    m.extraProps = {
        PropValue::Binary(PR_SEARCH_KEY, QByteArray("0123456789abcdef")),
        PropValue::Int32(0x0017, 2),  // importance high
        PropValue::Int32(0x0036, 2),  // sensitivity private
        PropValue::MvUnicode(0x8000, {"Red category", "Blue category"}),
        PropValue::Bool(0x8001, true),                                         // reminder set
        PropValue::Systime(0x8002, pstfix::FileTimeFromUnix(1700003600)),      // reminder time
        PropValue::Double(0x8003, 0.5),                                        // percent complete
        PropValue::Int32(0x8004, 1),                                           // task status
        PropValue::Int32(0x1090, 2),                                           // follow-up flag
        PropValue::Int32(0x1081, 102),                                         // last verb
        PropValue::Binary(0x0071, QByteArray("\x01\xD9\x00\x11\x22\x33", 6)),  // conversation index
        PropValue::Unicode(PR_INTERNET_MESSAGE_ID, "<whole@example.com>"),
        PropValue::Unicode(PR_IN_REPLY_TO_ID, "<earlier@example.com>"),
        PropValue::Unicode(PR_INTERNET_REFERENCES, "<first@example.com> <earlier@example.com>"),
        PropValue::Unicode(0x0040, "Received By"),  // received-by name
        PropValue::Unicode(0x0075, "EX"),           // received-by address type
        PropValue::Unicode(0x0076, exchange),       // received-by address
        PropValue::Unicode(PR_SENDER_NAME, "Administrator"),
        PropValue::Unicode(PR_SENDER_ADDRTYPE, "EX"),
        PropValue::Unicode(PR_SENDER_EMAIL, exchange),
        PropValue::Unicode(PR_SENT_REPRESENTING_NAME, "Administrator"),
        PropValue::Unicode(PR_SENT_REPRESENTING_ADDRTYPE, "EX"),
        PropValue::Unicode(PR_SENT_REPRESENTING_EMAIL_ADDRESS, exchange),
        PropValue::Int32(PR_INTERNET_CPID, 1252),
    };
    b.AddMessage(inbox, m);
    b.Build();
    ASSERT_TRUE(b.WriteFile(source));

    // What the copy may lack or hold otherwise: the size the writer counts
    // and, in an MSG file, which has no tables, the recipient rows' ids.
    const QStringList computed = {"message tag:0e08", "recipient tag:67f2", "recipient tag:67f3"};
    for (const bool asPst : {true, false}) {
        SCOPED_TRACE(asPst ? "PST" : "MSG");
        const QString out = dir.filePath(asPst ? "pst" : "msg");
        const SaveOutcome outcome = Save(source, dir.filePath(asPst ? "work-pst/" : "work-msg/"), out, asPst);
        ASSERT_EQ(outcome.saved, 1u);
        const QString work = dir.filePath(asPst ? "cmp-pst" : "cmp-msg");
        QDir().mkpath(work);
        const QJsonObject result = asPst ? Compare(python, {"pst", source, FilesUnder(out, "*.PST").value(0), work})
                                         : Compare(python, QStringList{"msg", source, work} + FilesUnder(out, "*.msg"));
        EXPECT_EQ(result.value("compared").toInt(), 1);
        for (const char* kind : {"absent", "differ"}) {
            for (const QString& key : result.value(kind).toObject().keys())
                EXPECT_TRUE(computed.contains(key)) << kind << " " << key.toStdString();
        }
    }
}

}  // namespace
