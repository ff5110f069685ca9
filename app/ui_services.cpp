/*
 * Puts Qt's message boxes, file dialogs, modal dialogs and a desktop launcher behind the
 * prompting, choosing, opening and dialog interfaces. DefaultUiServices owns one of each in its
 * Impl and fills the UiServices pointers with their addresses, plus the page and help folders.
 * DesktopUrlOpener starts a separate launcher process for each URL and learns of a failure only
 * when that process ends; DefaultUiServices routes such late failures to the prompter's message.
 */
#include "app/ui_services.h"

#include "app/strings.h"
#include "platform/fs_probe.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace {
QWidget* DialogParent()
{
    // A modal dialog, if open, parents the box so it stacks over that dialog; with neither, the
    // box has no parent.
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    return QApplication::activeWindow();
}
}  // namespace

void QtPrompter::Message(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, Txt::kAppTitle, text, QMessageBox::Ok, DialogParent());
    // Texts can carry paths and names from the disk: never let Qt guess rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtPrompter::AskYesNo(const QString& text)
{
    QMessageBox box(QMessageBox::Question, Txt::kAppTitle, text, QMessageBox::Yes | QMessageBox::No, DialogParent());
    box.setTextFormat(Qt::PlainText);
    // Closing the box counts as No.
    return box.exec() == QMessageBox::Yes;
}

QString QtFileChooser::ChooseFile(QWidget* parent, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString QtFileChooser::ChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start);
}

// With no launcher given and no xdg-open on PATH, m_launcher stays empty and Open falls back to
// QDesktopServices.
DesktopUrlOpener::DesktopUrlOpener(const QString& launcher)
    : m_launcher(launcher.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-open")) : launcher),
      m_context(std::make_unique<QObject>())
{}

DesktopUrlOpener::~DesktopUrlOpener() = default;

bool DesktopUrlOpener::Open(const QUrl& url)
{
    if (m_launcher.isEmpty())
        return QDesktopServices::openUrl(url);
    // One argument, never a command line: a file by its path, else the URL.
    const QString argument = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // Owned by the application, not the opener; the finished handler deletes it.
    auto* launcher = new QProcess(qApp);
    launcher->setProgram(m_launcher);
    launcher->setArguments({argument});
    // All three streams go to the null device, so the launcher neither reads nor writes the
    // program's own streams.
    launcher->setStandardInputFile(QProcess::nullDevice());
    launcher->setStandardOutputFile(QProcess::nullDevice());
    launcher->setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer started;
    started.start();
    // Answered only while this opener lives.
    QObject::connect(launcher, &QProcess::finished, m_context.get(),
                     [this, launcher, url, started](int exitCode, QProcess::ExitStatus status) {
                         launcher->deleteLater();
                         const bool failed = status != QProcess::NormalExit || exitCode != 0;
                         // A crash or a nonzero exit counts as failure, reported only within the
                         // window and only when a handler is set.
                         if (failed && started.elapsed() < kFailureWindowMs && m_failure)
                             m_failure(url);
                     });
    launcher->start();
    // Blocks until the process starts or fails to; a failed start gives false, and OpenLinkOrSay
    // then shows the message at once.
    if (!launcher->waitForStarted()) {
        delete launcher;
        return false;
    }
    return true;
}

QString CannotOpenText(const QUrl& url)
{
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    return Txt::kCannotOpenLink.arg(where);
}

bool OpenLinkOrSay(IUrlOpener& urls, IPrompter& prompter, const QUrl& url)
{
    // True only means the launcher started; a later failure arrives through the failure handler.
    if (urls.Open(url))
        return true;
    prompter.Message(CannotOpenText(url));
    return false;
}

int ExecDialogRunner::Run(QDialog& dialog)
{
    return dialog.exec();
}

QString GetExeFolder()
{
    QString folder = QCoreApplication::applicationDirPath();
    // The trailing '/' lets callers append names such as "help/" directly.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

struct DefaultUiServices::Impl {
    QtPrompter prompter;
    QtFileChooser files;
    DesktopUrlOpener urls;
    ExecDialogRunner dialogs;
    FileSystemTypeProbe media;
};

DefaultUiServices::DefaultUiServices() : m_impl(new Impl)
{
    // The launcher tells only when it ends that nothing could open the link.
    m_impl->urls.SetFailureHandler([this](const QUrl& url) { m_impl->prompter.Message(CannotOpenText(url)); });
    services.prompter = &m_impl->prompter;
    services.files = &m_impl->files;
    services.urls = &m_impl->urls;
    services.dialogs = &m_impl->dialogs;
    services.media = &m_impl->media;
    services.pageFolder = GetExeFolder();
    services.helpFolder = GetExeFolder() + QStringLiteral("help/");
}

DefaultUiServices::~DefaultUiServices()
{
    delete m_impl;
}
