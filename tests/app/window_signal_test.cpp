// The real program stopped by SIGTERM or SIGINT (a logout, kill, Ctrl+C in a
// terminal): it stops what it is doing, leaves its dialogs, removes the
// working folder with the decoded mail and forgets it in the profile, and
// then ends by that signal. The source dialog is answered by the window
// driver plugin (tests/app/window_driver/).
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include "app/strings.h"
#include "app_test_support.h"
#include "tests/support/pst_builder.h"

namespace {

QString WriteSmallStore(const QString& path)
{
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 1, {4, 4, 3}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    for (int i = 0; i < 6; ++i) {
        pstfix::FolderSpec spec;
        spec.name = QString("Folder %1").arg(i);
        const uint64_t folder = b.AddFolder(nids.top, spec);
        pstfix::MessagePlan message;
        message.subject = QString("Message %1").arg(i);
        message.body = QString("Body %1 ").arg(i).repeated(20);
        b.AddMessage(folder, message);
    }
    b.Build();
    b.WriteFile(path);
    return path;
}

QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Everything the profiles under folder hold.
QString ProfileText(const QString& folder)
{
    QString text;
    QDirIterator it(folder, {"*.ini"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        text += ReadText(it.next());
    return text;
}

}  // namespace

TEST(WindowSignal, StopSignalRemovesTheWorkingFolderAndEndsTheProgramByTheSignal)
{
    struct Case {
        const char* name;
        int signal;
        // The driver raises the signal as the scan starts; otherwise it is
        // sent from here once the dialog that ends the scan is up.
        bool inScan;
    } cases[] = {
        {"SIGTERM inside the scan", SIGTERM, true},
        {"SIGINT inside the scan", SIGINT, true},
        {"SIGTERM over the dialog after the scan", SIGTERM, false},
        {"SIGINT over the dialog after the scan", SIGINT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString source = WriteSmallStore(dir.filePath("store.pst"));
        const QString report = dir.filePath("report");
        const QString cache = dir.filePath("cache");
        const QString config = dir.filePath("config");
        const QString workFolders = cache + "/pstrepair/TempBkp";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CACHE_HOME", cache);
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_PLUGIN_PATH", PSTR_WINDOW_DRIVER_DIR);
        env.insert("QT_QPA_GENERIC_PLUGINS", "pstrwindowdriver");
        env.insert("PSTR_DRIVER_SOURCE", source);
        env.insert("PSTR_DRIVER_REPORT", report);
        if (c.inScan)
            env.insert("PSTR_DRIVER_SIGNAL", QString::number(c.signal));

        // Another copy of the program (another test run on this machine)
        // holds the single-instance guard for a while: this one then says
        // so, and is started again once that copy has gone.
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer since;
        since.start();
        bool started = false;
        while (!started && since.elapsed() < 120000) {
            QFile::remove(report);
            program.start(PSTR_WINDOW_PROGRAM, {});
            ASSERT_TRUE(program.waitForStarted(60000));
            // The scan case ends by itself; the other waits for the dialog
            // that ends the scan, over a working folder.
            while (program.state() == QProcess::Running && since.elapsed() < 120000) {
                const QString lines = ReadText(report);
                if (lines.contains("message " + Txt::kAnotherInstance))
                    break;
                if (!c.inScan && lines.contains("dialog ") && Entries(workFolders).size() == 1)
                    break;
                program.waitForFinished(20);
            }
            if (ReadText(report).contains("message " + Txt::kAnotherInstance)) {
                program.kill();
                program.waitForFinished(60000);
                QThread::msleep(250);
                continue;
            }
            started = true;
        }
        ASSERT_TRUE(started);
        if (!c.inScan) {
            ASSERT_EQ(program.state(), QProcess::Running) << program.readAll().toStdString();
            ASSERT_EQ(Entries(workFolders).size(), 1);
            ASSERT_EQ(::kill(pid_t(program.processId()), c.signal), 0);
        }
        if (program.state() != QProcess::NotRunning) {
            ASSERT_TRUE(program.waitForFinished(120000));
        }
        const std::string output = program.readAll().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << output;
        EXPECT_EQ(program.exitCode(), c.signal) << output;
        const QString lines = ReadText(report);
        if (c.inScan) {
            EXPECT_TRUE(lines.contains("scan")) << lines.toStdString();
        }
        // The dialog made the working folder (and its parent), and the end
        // removed it; the profile still holds the answers but no longer the
        // folder.
        EXPECT_TRUE(QDir(workFolders).exists());
        EXPECT_EQ(Entries(workFolders), QStringList());
        const QString profile = ProfileText(config);
        EXPECT_TRUE(profile.contains(source)) << profile.toStdString();
        EXPECT_FALSE(profile.contains("TempBkp")) << profile.toStdString();
    }
}
