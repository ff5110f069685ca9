#pragma once
// Fakes for everything the application would ask a person, and a set of
// services built from them, so the real frame and dialogs run offscreen
// without ever blocking.
#include <QColor>
#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <time.h>

#include "app/ui_services.h"
#include "platform/fs_probe.h"
#include "platform/profile.h"

class CMainFrame;

// Readable failure output for Qt strings.
// The calling thread's own processor time in milliseconds: how long the
// main thread was busy, a figure a busy machine does not stretch.
inline qint64 ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& s : list)
        *os << " \"" << s.toStdString() << '"';
    *os << " }";
}

// The reads of failing.pst fail over one page while it lives: the bad-sector
// shim linked into the program (tests/support/read_fault_shim.cpp).
class BadPage {
public:
    explicit BadPage(uint64_t at)
    {
        ::setenv("PSTR_READ_FAULT_FILE", "failing.pst", 1);
        ::setenv("PSTR_READ_FAULT_AT", std::to_string(at).c_str(), 1);
        ::setenv("PSTR_READ_FAULT_BYTES", "512", 1);
    }
    ~BadPage()
    {
        for (const char* name : {"PSTR_READ_FAULT_FILE", "PSTR_READ_FAULT_AT", "PSTR_READ_FAULT_BYTES"})
            ::unsetenv(name);
    }
    BadPage(const BadPage&) = delete;
    BadPage& operator=(const BadPage&) = delete;
};

class RecordingPrompter : public IPrompter {
public:
    void Message(const QString& text) override { messages << text; }
    bool AskYesNo(const QString& text) override
    {
        questions << text;
        return answer ? answer(text) : defaultAnswer;
    }
    QStringList messages;
    QStringList questions;
    bool defaultAnswer = true;
    std::function<bool(const QString&)> answer;
};

class ScriptedFiles : public IFileChooser {
public:
    QString ChooseFile(QWidget*, const QString&, const QString& filter) override
    {
        filters << filter;
        return file;
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return folder; }
    QString file;
    QString folder;
    QStringList filters;
};

class RecordingUrls : public IUrlOpener {
public:
    bool Open(const QUrl& url) override
    {
        urls << url;
        return opens;
    }
    QList<QUrl> urls;
    bool opens = true;  // false: no program can open links (no launcher)
};

class FakeMedia : public IMediaProbe {
public:
    bool IsOpticalMedia(const QString&) override { return optical; }
    bool optical = false;
};

// Runs each modal dialog through a script instead of an event loop; a dialog
// without a script is cancelled.
class ScriptedDialogs : public IDialogRunner {
public:
    using Script = std::function<int(QDialog&)>;
    int Run(QDialog& dialog) override
    {
        runs << QString::fromLatin1(dialog.metaObject()->className());
        return script ? script(dialog) : QDialog::Rejected;
    }
    QStringList runs;
    Script script;
};

// A temporary profile and working area with fakes wired into UiServices.
struct TestEnv {
    TestEnv() : profile(std::make_unique<AppProfile>(dir.filePath(QStringLiteral("profile.ini"))))
    {
        services.prompter = &prompter;
        services.files = &files;
        services.urls = &urls;
        services.dialogs = &dialogs;
        services.media = &media;
        services.pageFolder = QStringLiteral(PSTR_APP_PAGE_DIR);
        services.helpFolder = QStringLiteral(PSTR_APP_PAGE_DIR "help/");
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // A fresh profile object on the same file, as after a restart.
    void ReopenProfile()
    {
        profile->Sync();
        profile = std::make_unique<AppProfile>(dir.filePath(QStringLiteral("profile.ini")));
    }

    QTemporaryDir dir;
    std::unique_ptr<AppProfile> profile;
    RecordingPrompter prompter;
    ScriptedFiles files;
    RecordingUrls urls;
    ScriptedDialogs dialogs;
    FakeMedia media;
    UiServices services;
};

// The real frame on the test's services, shown at 1000 x 700, handling events
// at every pump call of the engine.
std::unique_ptr<CMainFrame> ShownFrame(TestEnv& env);

// Writes a file with some bytes; returns its path.
QString WriteFile(const QString& path, const QByteArray& bytes = QByteArrayLiteral("x"));
// The real sample file (this program's own copy of it, see
// tests/support/private_samples.h), or the empty text when the samples are
// absent.
QString SampleFile(const QString& name);
// A PNG of size x size pixels in one colour.
QByteArray PngBytes(int size, const QColor& color);
