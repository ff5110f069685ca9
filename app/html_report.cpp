#include "app/html_report.h"

#include "app/item_list_model.h"
#include "app/ui_services.h"
#include "platform/free_name.h"
#include "platform/fs_probe.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
const QString kFolderPrompt = QStringLiteral("Select location to save HTML file");
const QString kOpticalMediaRefused = QStringLiteral("Please appropriate path for saving HTNL file");
// "ZephrinTarvelReport.html", then "ZephrinTarvelReport(0).html", (1), ...
QString ReportName(int k)
{
    return k == 0 ? QStringLiteral("ZephrinTarvelReport.html")
                  : QStringLiteral("ZephrinTarvelReport(%1).html").arg(k - 1);
}

const QString kHeader =
    QStringLiteral("<TABLE BORDER=1>\n<TR>\n<TH>S.No</TH>\n<TH>Item Type</TH>\n<TH>Attachment</TH>\n<TH>From</TH>\n"
                   "<TH>Subject</TH>\n<TH>Date/Time</TH>\n<TH>Stat</TH>\n</TR>\n");
const QString kClosing = QStringLiteral("</TABLE BORDER=1>\n");

// Row images of the Icon and Attachment columns.
constexpr int kJournalImage = 6;
constexpr int kTaskImage = 7;
constexpr int kAppointmentImage = 8;
constexpr int kContactImage = 9;
constexpr int kDistListImage = 11;
constexpr int kAttachmentImage = 5;

enum class CellText { Display, ItemType, Attachment };

QString ItemTypeText(int image)
{
    switch (image) {
    case kJournalImage:
        return QStringLiteral("Journal");
    case kTaskImage:
        return QStringLiteral("Task");
    case kAppointmentImage:
        return QStringLiteral("Calendar");
    case kContactImage:
    case kDistListImage:
        return QStringLiteral("Contact");
    default:
        return QStringLiteral("Email");  // mails, read or not, and sticky notes
    }
}

// Appends "<TD>text</TD>\n" for one cell of a row, or a blank cell when the
// text is empty or the model has no such column.
void AppendHtmlCell(QString& rowText, const QAbstractItemModel& model, int row, int column, CellText kind)
{
    QString text;
    if (column < model.columnCount()) {
        const QModelIndex cell = model.index(row, column);
        const QVariant image = cell.data(ItemListModel::ImageRole);
        const int imageIndex = image.isValid() ? image.toInt() : -1;
        if (kind == CellText::ItemType)
            text = ItemTypeText(imageIndex);
        else if (kind == CellText::Attachment && imageIndex == kAttachmentImage)
            text = QStringLiteral("Yes");
        else
            text = cell.data(Qt::DisplayRole).toString().toHtmlEscaped();
    }
    if (text.isEmpty())
        text = QStringLiteral("&nbsp;");
    rowText += QStringLiteral("<TD>") + text + QStringLiteral("</TD>\n");
}

bool WriteText(QIODevice& out, const QString& text)
{
    const QByteArray bytes = HtmlReportBytes(text);
    return out.write(bytes) == bytes.size();
}

}  // namespace

QByteArray HtmlReportBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // Every line ends in CR LF; a subject that already ends its lines so
        // keeps one CR, not two.
        if (unit == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue;
        if (unit == u'\n') {
            bytes += "\r\n";
            continue;
        }
        if (unit < 0x80) {
            bytes += char(unit);
            continue;
        }
        char32_t codePoint = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            codePoint = 0xFFFD;  // half a pair stands for no character
        }
        bytes += "&#" + QByteArray::number(uint(codePoint)) + ';';
    }
    return bytes;
}

bool WriteHtmlReport(QIODevice& out, const QAbstractItemModel& model)
{
    if (!WriteText(out, kHeader))
        return false;
    struct Cell {
        int column;
        CellText kind;
    };
    static constexpr Cell kCells[] = {
        {ItemListModel::ColIcon, CellText::ItemType}, {ItemListModel::ColAttachment, CellText::Attachment},
        {ItemListModel::ColFrom, CellText::Display},  {ItemListModel::ColSubject, CellText::Display},
        {ItemListModel::ColDate, CellText::Display},  {ItemListModel::ColLost, CellText::Display},
    };
    const int rows = model.rowCount();
    for (int row = 0; row < rows; ++row) {
        QString rowText = QStringLiteral("<TR><TD>%1</TD>\n").arg(row + 1);
        for (const Cell& cell : kCells)
            AppendHtmlCell(rowText, model, row, cell.column, cell.kind);
        rowText += QStringLiteral("</TR>\n");
        if (!WriteText(out, rowText))
            return false;
    }
    return WriteText(out, kClosing);
}

QString SaveListAsHtml(const QAbstractItemModel& model, QWidget* parent, const UiServices& services)
{
    const QString folder = services.files->ChooseFolder(parent, kFolderPrompt, QString());
    if (folder.isEmpty())
        return QString();
    if (services.media && services.media->IsOpticalMedia(folder)) {
        services.prompter->Message(kOpticalMediaRefused);
        return QString();
    }
    // Created exclusively: an existing file (or a link planted under a free
    // name) is never opened.
    QString path;
    const int fd = CreateFreeFile(folder, ReportName, &path);
    if (fd < 0)
        return QString();  // the folder takes no new file: nothing is written
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        QFile::remove(path);
        return QString();
    }
    bool written = WriteHtmlReport(file, model) && file.flush();
    QString error = file.errorString();
    file.close();
    // Some file systems (a network share) tell of a write that did not reach
    // the file only when it is closed.
    if (::close(fd) != 0 && written) {
        written = false;
        error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!written) {
        QFile::remove(path);
        services.prompter->Message(
            QStringLiteral("The HTML file %1 could not be written (%2); the incomplete file was removed.")
                .arg(path, error));
        return QString();
    }
    // The report is written; a computer without a program for it is told so.
    OpenLinkOrSay(*services.urls, *services.prompter, QUrl::fromLocalFile(path));
    return path;
}
