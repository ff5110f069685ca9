#pragma once
// Everything that would block or reach outside the program (message boxes,
// modal dialogs, file and folder choosers, opening URLs) goes through these
// interfaces, so tests can answer in place of a person.
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QDialog;
class QObject;
class QWidget;
class IMediaProbe;
class IMimeServices;

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // A message with an OK button only.
    virtual void Message(const QString& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
};

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // An existing file, or the empty text when the user chose nothing.
    virtual QString ChooseFile(QWidget* parent, const QString& title, const QString& filter) = 0;
    // A folder, or the empty text.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
};

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    virtual bool Open(const QUrl& url) = 0;
};

// Opens the link; when no program can open it (no browser or mail program,
// no launcher), says so with the link's address. True when it was opened.
bool OpenLinkOrSay(IUrlOpener& urls, IPrompter& prompter, const QUrl& url);
// What is said of a link that no program could open.
QString CannotOpenText(const QUrl& url);

class IDialogRunner {
public:
    virtual ~IDialogRunner() = default;
    // Runs the dialog modally and returns its result (QDialog::Accepted or Rejected).
    virtual int Run(QDialog& dialog) = 0;
};

struct UiServices {
    IPrompter* prompter = nullptr;
    IFileChooser* files = nullptr;
    IUrlOpener* urls = nullptr;
    IDialogRunner* dialogs = nullptr;
    IMediaProbe* media = nullptr;
    // Composes the items' documents; null: the frame's own MIME services.
    IMimeServices* mime = nullptr;
    // Where the status pages lie (normally the executable's folder, ending with '/').
    QString pageFolder;
    // Where the help pages lie (normally <executable folder>/help/).
    QString helpFolder;
};

// The real implementations: Qt's message boxes and file dialogs, the desktop's
// URL handler, QDialog::exec.
class QtPrompter : public IPrompter {
public:
    void Message(const QString& text) override;
    bool AskYesNo(const QString& text) override;
};

class QtFileChooser : public IFileChooser {
public:
    QString ChooseFile(QWidget* parent, const QString& title, const QString& filter) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
};

// Opens URLs with the desktop's launcher (xdg-open), which is left to run.
// The launcher starts even where no program can open the URL and only its
// exit says so: a launcher that ends with a failure within kFailureWindowMs
// of its start is reported to the failure handler (a launcher that runs the
// opening program in the foreground is taken to have opened it). A launcher
// that cannot be started makes Open false.
class DesktopUrlOpener : public IUrlOpener {
public:
    static constexpr int kFailureWindowMs = 30000;
    using FailureFn = std::function<void(const QUrl& url)>;
    // launcher: the program to run with the URL; empty: xdg-open from PATH,
    // else Qt's own opening.
    explicit DesktopUrlOpener(const QString& launcher = QString());
    ~DesktopUrlOpener() override;
    void SetFailureHandler(FailureFn handler) { m_failure = std::move(handler); }
    bool Open(const QUrl& url) override;

private:
    QString m_launcher;
    FailureFn m_failure;
    std::unique_ptr<QObject> m_context;  // the launchers' answers go through it
};

class ExecDialogRunner : public IDialogRunner {
public:
    int Run(QDialog& dialog) override;
};

// The folder of the running executable, ending with '/'.
QString GetExeFolder();

// The services of a normal run, owned by the returned object.
struct DefaultUiServices {
    DefaultUiServices();
    ~DefaultUiServices();
    UiServices services;

private:
    struct Impl;
    Impl* m_impl;
};
