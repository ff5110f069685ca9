#include "app/ui_services.h"

#include "app/strings.h"
#include "platform/fs_probe.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace {
QWidget* DialogParent()
{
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
    QMessageBox box(QMessageBox::Question, Txt::kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                    DialogParent());
    box.setTextFormat(Qt::PlainText);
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

bool DesktopUrlOpener::Open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool OpenLinkOrSay(IUrlOpener& urls, IPrompter& prompter, const QUrl& url)
{
    if (urls.Open(url))
        return true;
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    prompter.Message(Txt::kCannotOpenLink.arg(where));
    return false;
}

int ExecDialogRunner::Run(QDialog& dialog)
{
    return dialog.exec();
}

QString GetExeFolder()
{
    QString folder = QCoreApplication::applicationDirPath();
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
