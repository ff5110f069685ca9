#pragma once
// The HTML report of the item list: the rows on screen written as a table
// into a new file in a folder the user picks, then opened in the desktop's
// browser. The file is plain ASCII: every character above U+007F is written
// as a numeric character reference, so it reads the same in every browser
// whatever charset it assumes, and no text can make the write fail.
#include <QByteArray>
#include <QString>

class QAbstractItemModel;
class QIODevice;
class QWidget;
struct UiServices;

// Writes the report of the model's rows, whose columns are the item list's
// (ItemListModel::Column): the display texts, and the image indexes that
// ItemListModel::ImageRole gives in the Icon and Attachment columns (a cell
// without one counts as a mail and as no attachment). Returns false as soon
// as a write fails.
bool WriteHtmlReport(QIODevice& out, const QAbstractItemModel& model);

// The report's bytes for a text: "\n" as CR LF, characters above U+007F as
// "&#N;" (a surrogate pair as the one code point it stands for). The text is
// not escaped here.
QByteArray HtmlReportBytes(const QString& text);

// The save command: asks for a folder, writes the report into a new file
// there ("ZephrinTarvelReport.html", else "ZephrinTarvelReport(0).html", (1)
// ...: an existing file is never replaced) and opens it. A failed write
// removes the incomplete file and tells the user. Returns the path of the
// file written, or the empty text.
QString SaveListAsHtml(const QAbstractItemModel& model, QWidget* parent, const UiServices& services);
