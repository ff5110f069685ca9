/*
 * Lets the user pick a folder, searches it and its subfolders for "*.pst" and "*.ost" files, and
 * returns the chosen file through m_path. Search checks the folder and then calls OnRunSearch,
 * which runs CFileFinder::FindFiles on this thread. The finder calls FindCallback for each match
 * and each finished folder; the callback adds the row and pumps events, so a second click on the
 * same button, now labelled Stop, reaches OnSearchStop and stops the finder. SetSearching switches
 * the controls between the idle and busy states, and m_searchRunning tells OnSearchStop which of
 * the two a click means.
 */
#include "app/search_pst_dlg.h"

#include "app/artwork.h"
#include "app/dialogs.h"
#include "app/dlu.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {
// Only the first text shows before any search; after each search OnRunSearch picks kFoundStatus
// when the list has at least one row, kNothingStatus otherwise.
const QString kInitialStatus = QStringLiteral(
    "Click Browse button to select and list the path for .PST file. After path selection, click Search button to "
    "locate the .PST file(s).");
const QString kFoundStatus =
    QStringLiteral("Please select the path for searching, using the Browse button and click the Search button");
const QString kNothingStatus =
    QStringLiteral("No file found. Please select different location and click the Search button");
}  // namespace

// CustomizeWindowHint clears the default frame hints, and only the title hint is added back.
CSearchPstDlg::CSearchPstDlg(const UiServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_services(services)
{
    setWindowTitle(QStringLiteral("Search PST File(s)"));
    setFixedSize(Dlu::Size(426, 234));
    UseLightBlueBackground(this);

    m_status = NewPlainLabel(kInitialStatus, this);
    m_status->setGeometry(Dlu::Rect(7, 9, 300, 26));
    m_status->setWordWrap(true);
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);

    m_animation = new QLabel(this);
    m_animation->setGeometry(Dlu::Rect(316, 9, 96, 29));
    m_animation->setAlignment(Qt::AlignCenter);
    m_movie = Art::NewBusyMovie(m_animation);
    m_animation->setMovie(m_movie);
    m_animation->hide();

    m_folder = new QLineEdit(this);
    m_folder->setGeometry(Dlu::Rect(8, 44, 186, 14));

    // No button is default or auto-default, so Enter never triggers one of them.
    auto button = [this](const QString& text, const QRect& rect) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(rect);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    m_browse = button(QStringLiteral("Browse"), Dlu::Rect(200, 42, 53, 18));
    m_browse->setIcon(Art::Icon(QStringLiteral("browse")));
    m_browse->setCursor(Qt::PointingHandCursor);
    m_browse->setToolTip(QStringLiteral("Select path for searching PST file(s)"));
    m_search = button(QStringLiteral("Search"), Dlu::Rect(259, 42, 53, 18));
    m_search->setIcon(Art::Icon(QStringLiteral("search")));
    m_search->setCursor(Qt::PointingHandCursor);
    m_search->setToolTip(QStringLiteral("Start search"));

    m_bar = new QProgressBar(this);
    m_bar->setGeometry(Dlu::Rect(7, 67, 412, 10));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->hide();

    m_list = new QTreeWidget(this);
    m_list->setGeometry(Dlu::Rect(7, 84, 412, 120));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("File Name")});
    m_list->header()->resizeSection(0, 400);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_ok = button(QStringLiteral("&OK"), Dlu::Rect(151, 210, 56, 16));
    m_cancel = button(QStringLiteral("&Cancel"), Dlu::Rect(220, 210, 56, 16));

    // The bar only shows that work is going on; it does not measure progress. Every 100 ms it
    // grows by 10. At 100 the next step would give 110, which is above 100, so the bar starts
    // again from 0.
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, [this] {
        const int next = m_bar->value() + 10;
        m_bar->setValue(next > 100 ? 0 : next);
    });

    connect(m_browse, &QPushButton::clicked, this, &CSearchPstDlg::OnBrowse);
    connect(m_search, &QPushButton::clicked, this, &CSearchPstDlg::OnSearchStop);
    connect(m_ok, &QPushButton::clicked, this, &CSearchPstDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The finder calls this callback from inside FindFiles, while OnRunSearch is still running.
    m_finder.SetCallback([this](CFileFinder& finder, FindCode code) { FindCallback(finder, code); });
}

void CSearchPstDlg::OnBrowse()
{
    const QString folder = m_services.files->ChooseFolder(this, QStringLiteral("Select path"), m_folder->text());
    if (!folder.isEmpty())
        m_folder->setText(folder);
}

void CSearchPstDlg::SetSearching(bool searching)
{
    m_search->setText(searching ? QStringLiteral("Stop") : QStringLiteral("Search"));
    m_bar->setVisible(searching);
    m_animation->setVisible(searching);
    // Search stays enabled because during a search it is the Stop button.
    for (QWidget* w : {static_cast<QWidget*>(m_folder), static_cast<QWidget*>(m_browse), static_cast<QWidget*>(m_ok),
                       static_cast<QWidget*>(m_cancel)})
        w->setEnabled(!searching);
    if (searching) {
        m_bar->setValue(0);
        m_movie->start();
        m_timer->start();
    } else {
        m_timer->stop();
        m_movie->stop();
    }
}

void CSearchPstDlg::OnSearchStop()
{
    // A click during a search only asks the finder to stop. FindFiles then returns inside
    // OnRunSearch, which resets the controls, so nothing else may happen here.
    if (m_searchRunning) {
        m_finder.Stop();
        return;
    }
    m_path = m_folder->text();
    if (m_path.isEmpty()) {
        m_services.prompter->Message(QStringLiteral("Please select path using Browse button"));
        return;
    }
    // A path typed into the box by hand may not exist; it is checked here, before the busy state
    // is entered.
    if (!QFileInfo::exists(m_path)) {
        m_services.prompter->Message(QStringLiteral("Please select valid path using Browse button"));
        return;
    }
    SetSearching(true);
    // Rows from an earlier search go before the new one starts, so the count that OnRunSearch
    // checks afterwards covers this search only.
    m_list->clear();
    m_searchRunning = true;
    OnRunSearch();
}

void CSearchPstDlg::OnRunSearch()
{
    CFindOptions options;
    options.Reset();
    options.baseFolder = m_path;
    options.fileMask = QStringLiteral("*.pst;*.ost");
    options.subfolders = true;
    // FindCallback reads the newest result as the last one, so results from an earlier run must
    // not remain in the finder.
    m_finder.ClearResults();
    m_finder.FindFiles(options);

    // This line is reached only after the search has ended, whether it finished or was stopped.
    SetSearching(false);
    m_status->setText(m_list->topLevelItemCount() > 0 ? kFoundStatus : kNothingStatus);
    m_searchRunning = false;
}

void CSearchPstDlg::FindCallback(CFileFinder& finder, FindCode code)
{
    if (code == FIND_MATCHED) {
        // The match being reported is the last result the finder holds, at index GetResultCount()
        // - 1.
        const QString path = finder.GetResult(finder.GetResultCount() - 1).GetFullPath();
        // The finder also reports folders named like the mask (with a
        // trailing '/'); only files can be chosen. Newest on top; the path is
        // shown as found, as plain text.
        if (!path.endsWith(QLatin1Char('/')))
            m_list->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{path}));
        // The status line shows the folder being searched, in place of the instructions.
        m_status->setText(finder.GetCurrentFolder());
    } else if (code == FIND_FOLDER_DONE) {
        m_status->setText(finder.GetCurrentFolder());
    }
    // Keeps the dialog painted, the bar moving and the Stop click coming through.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CSearchPstDlg::OnOK()
{
    // Qt can have a current row that is not selected: only a selected row counts.
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        m_services.prompter->Message(QStringLiteral("Please select file from list"));
        return;
    }
    // m_path, which held the folder being searched, now holds the chosen file, and GetSelectedFile
    // returns that file.
    m_path = selected.first()->text(0);
    accept();
}

void CSearchPstDlg::closeEvent(QCloseEvent* event)
{
    // Only OK and Cancel end the dialog, never the window's close request.
    event->ignore();
}

// Keys that SwallowEnterAndEscape does not take get the usual QDialog handling.
void CSearchPstDlg::keyPressEvent(QKeyEvent* event)
{
    if (!SwallowEnterAndEscape(event))
        QDialog::keyPressEvent(event);
}
