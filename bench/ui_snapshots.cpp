// Draws the main window and the dialogs offscreen, driving the real frame
// through a scan of a PST file, and writes them as PNG pictures:
//   ui_snapshots [--advance] <file.pst> <output folder>
// Also draws the preview pane fed with composed items: a task with
// attachments and details, and a mail whose HTML body shows an inline cid:
// image. Also prints how often the frame's pump dispatched events during the scan
// and the longest time the window went without handling its events.
#include "app/app.h"
#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/history_combo.h"
#include "app/left_column.h"
#include "app/list_view.h"
#include "app/main_frame.h"
#include "app/preview_view.h"
#include "app/safe_html_view.h"
#include "app/save_wizard.h"
#include "app/saved_files_dlg.h"
#include "app/search_pst_dlg.h"
#include "app/source_selection_dlg.h"
#include "app/type_pane.h"
#include "app/ui_services.h"
#include "engine/pst_types.h"
#include "platform/fs_probe.h"
#include "platform/profile.h"
#include "writers/mail_store.h"
#include "writers/mime_composer.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

// Pictures of the item list pane (list_view_snapshots.cpp).
void SaveListViewSnapshots(const QString& folder);

namespace {
QString g_outDir;

void Save(QWidget* w, const QString& name)
{
    const QString path = g_outDir + QLatin1Char('/') + name;
    if (!w->grab().save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("wrote %s\n", qPrintable(path));
}

// The HTML viewers under the widget show what they load only some time after
// the load: wait for every load to end, then for the engine to draw.
void WaitForPages(QWidget* w)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        bool busy = false;
        for (CSafeHtmlView* view : w->findChildren<CSafeHtmlView*>())
            busy = busy || view->page()->isLoading() || view->page()->url() != view->DocumentUrl();
        if (!busy)
            break;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    clock.restart();
    while (clock.elapsed() < 700)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

QString WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// A small bar chart as a PNG, for the inline picture of the mail.
QByteArray ChartPng()
{
    QImage image(220, 110, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    const QColor colors[] = {QColor(0x2b, 0x6c, 0xb8), QColor(0x4c, 0x9a, 0x2a), QColor(0xe0, 0x8a, 0x1e),
                             QColor(0xc0, 0x39, 0x2b)};
    const int heights[] = {60, 85, 45, 70};
    for (int i = 0; i < 4; ++i)
        p.fillRect(QRect(20 + i * 50, 100 - heights[i], 36, heights[i]), colors[i]);
    p.setPen(Qt::gray);
    p.drawLine(10, 100, 210, 100);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void SnapPreviews(const QString& pageFolder, const QString& work)
{
    {
        CZephrinMailPreviewView view(pageFolder);
        view.resize(760, 460);
        view.show();
        view.SetHeader(QStringLiteral("Ann Smith"), QStringLiteral("Prepare the quarterly report"), ITEM_KIND_TASK);
        view.SetDate(QStringLiteral("Thu 02/04/2021 11:00 AM"));
        view.ShowRtfBody(
            WriteBytes(work + QStringLiteral("/{5B1E}.Rtf"),
                       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
                       "{\\colortbl;\\red192\\green57\\blue43;\\red43\\green108\\blue184;}\\f0\\fs20 "
                       "Hello Bob,\\par\\par Please collect the {\\b sales figures} from the regional offices and "
                       "put them into the {\\i attached} workbook.\\par\\par{\\cf1\\b Deadline:} Friday noon.\\par"
                       "\\par Steps:\\par\\tab 1. Update the {\\ul summary} sheet\\par\\tab 2. Check the "
                       "{\\cf2 charts}\\par\\par Thanks,\\line Ann}"));
        view.ShowAttachments(
            {QStringLiteral("report.pdf"), QStringLiteral("figures.xlsx"), QStringLiteral("Meeting notes")});
        view.SetTo(QStringLiteral("Bob Jones; Carol White"));
        view.SetItemDetails(QStringLiteral("START DATE : Mon 02/01/2021 00:00 AM\r\nDUE DATE : Fri 02/05/2021 "
                                           "00:00 AM\r\nSTATUS : In Progress\r\nPERCENT COMPLETE : 50\r\n"
                                           "TASK OWNER : Ann Smith\r\nTASK ASSIGNER : Carol White\r\n"));
        WaitForPages(&view);
        Save(&view, QStringLiteral("preview_task.png"));
    }
    {
        MimeComposeRequest request;
        request.folder = work + QLatin1Char('/');
        request.bodyFile = WriteBytes(
            work + QStringLiteral("/{7C2D}.html"),
            "<html><head><style>body{font-family:'DejaVu Sans',sans-serif;font-size:10pt;color:#222}"
            "h2{color:#2b6cb8;font-size:13pt;margin:0 0 8px}td{padding:2px 10px 2px 0}</style></head><body>"
            "<h2>Sales update, week 5</h2><p>Hi team,</p><p>here are this week's figures. The chart shows the four "
            "regions side by side:</p><p><img src=\"cid:chart001@example.invalid\" alt=\"chart\"></p>"
            "<table><tr><td><b>North</b></td><td>60</td><td><b>South</b></td><td>85</td></tr>"
            "<tr><td><b>East</b></td><td>45</td><td><b>West</b></td><td>70</td></tr></table>"
            "<p>Best regards,<br>Ann</p></body></html>");
        request.charset = QStringLiteral("utf-8");
        request.attachments.Append(QStringLiteral("image/png"), QStringLiteral("chart.png"),
                                   WriteBytes(work + QStringLiteral("/{9A01}"), ChartPng()),
                                   QStringLiteral("chart001@example.invalid"));
        request.attachments.Append(QStringLiteral("application/pdf"), QStringLiteral("agenda.pdf"),
                                   WriteBytes(work + QStringLiteral("/{9A02}"), "%PDF-1.4\n"), QString());
        request.to = QStringLiteral("Sales Team<sales@example.invalid>");
        request.from = QStringLiteral("Ann Smith<ann@example.invalid>");
        request.subject = QStringLiteral("Sales update, week 5");
        const MimeComposeResult document = BuildMimeMessage(request);
        if (!document.ok)
            std::fprintf(stderr, "could not compose the mail document\n");

        CZephrinMailPreviewView view(pageFolder);
        view.resize(760, 520);
        view.show();
        view.SetHeader(QStringLiteral("Ann Smith"), request.subject, ITEM_IMAGE_READ_MAIL);
        view.SetDate(QStringLiteral("Mon 02/01/2021 09:12 AM"));
        view.ShowPage(document.path);
        view.ShowAttachments({QStringLiteral("chart.png"), QStringLiteral("agenda.pdf")});
        view.SetTo(request.to);
        WaitForPages(&view);
        Save(&view, QStringLiteral("preview_mail_cid.png"));
    }
}

class AnswerYes : public IPrompter {
public:
    void Message(const QString& text) override { std::printf("message: %s\n", qPrintable(text)); }
    bool AskYesNo(const QString& text) override
    {
        std::printf("question: %s\n", qPrintable(text));
        return true;
    }
};

class NoFiles : public IFileChooser {
public:
    QString folder;  // the answer to a folder question, none when empty
    QString ChooseFile(QWidget*, const QString&, const QString&) override { return QString(); }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return folder; }
};

class NoUrls : public IUrlOpener {
public:
    bool Open(const QUrl&) override { return true; }
};

// Fills the dialogs as a person would, takes their pictures and ends them
// without a modal loop.
class ScriptedDialogs : public IDialogRunner {
public:
    QString pst;
    QString temp;
    CMainFrame* frame = nullptr;
    bool scanned = false;
    QString savedFilesPicture;  // the name the next Saved Files dialog is pictured under

    int Run(QDialog& dialog) override
    {
        if (auto* advance = qobject_cast<CAdvanceScanDlg*>(&dialog)) {
            advance->Box()->setChecked(true);
            advance->accept();
            return advance->result();
        }
        dialog.show();
        QApplication::processEvents();
        if (auto* source = qobject_cast<CSourceSelectionDlg*>(&dialog); source && !scanned) {
            scanned = true;
            source->PstBox()->setEditText(pst);
            source->TempBox()->setEditText(temp);
            QApplication::processEvents();
            Save(&dialog, QStringLiteral("source_selection.png"));
            // The progress dialog is pictured from inside the scan, at its
            // first pump.
            QTimer::singleShot(0, [this] {
                if (frame) {
                    QApplication::processEvents();
                    Save(frame->ProgressDialog(), QStringLiteral("progress.png"));
                }
            });
            source->OnOkButton();
            return dialog.result();
        }
        if (qobject_cast<CInformationDlg*>(&dialog)) {
            Save(&dialog, QStringLiteral("information.png"));
            dialog.accept();
            return QDialog::Accepted;
        }
        if (qobject_cast<CSavedFilesDlg*>(&dialog) && !savedFilesPicture.isEmpty()) {
            Save(&dialog, savedFilesPicture);
            dialog.accept();
            return QDialog::Accepted;
        }
        dialog.reject();
        return QDialog::Rejected;
    }
};
}  // namespace

// Saves of the scanned file's folders through the frame: the progress dialog
// pictured while the first save runs (at a pump call once it shows an item),
// and the Saved Files dialog at the end of each output.
static void SnapSaves(CMainFrame* frame, ScriptedDialogs& dialogs, const QString& work)
{
    QTreeWidgetItem* root = frame->FolderView()->Tree()->topLevelItem(0);
    if (!root)
        return;
    CZephrinFolderView::SetSubtreeCheck(root, Qt::Checked);
    frame->SetWriterExecutable(QStringLiteral(PSTR_COMPANION_PATH));
    struct Output {
        const char* name;
        bool outlook;
        bool store;
    } outputs[] = {{"eml", false, false}, {"msg", true, false}, {"pst", true, true}, {"maildir", false, true}};
    bool pictured = false;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        CProgressDlg* progress = frame->ProgressDialog();
        if (pictured || !frame->IsBusy() || progress->ItemLine()->text().isEmpty() || progress->Bar()->value() <= 0)
            return;
        pictured = true;
        Save(progress, QStringLiteral("progress_save.png"));
    });
    // A split after every item, so that the list has several stores.
    frame->SetSplitBytes(1);
    for (const Output& output : outputs) {
        SaveWizardOptions options;
        options.saveToOutlook = output.outlook;
        options.saveToStore = output.store;
        options.savePath = work + QStringLiteral("/saved-") + QLatin1String(output.name);
        options.hierarchy = true;
        if (!output.outlook && output.store)
            options.storeFolderKey = QLatin1String(COutlookExpressStore::kInboxKey);
        QDir().mkpath(options.savePath);
        frame->SetSaveOptionsSource([options](SaveWizardOptions& answer) {
            answer = options;
            return true;
        });
        dialogs.savedFilesPicture = QStringLiteral("saved_files_%1.png").arg(QLatin1String(output.name));
        watcher.start();
        frame->OnSave();
        watcher.stop();
        // What reached the disk (the mail store lives under its root in the profile).
        const QString written = !output.outlook && output.store ? work + QStringLiteral("/maildir") : options.savePath;
        int count = 0;
        for (QDirIterator it(written, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++count;
        std::printf("saved as %s: %d files\n", output.name, count);
    }
    dialogs.savedFilesPicture.clear();
    frame->SetSplitBytes(0);
}

// The four pages of the save wizard (PST and mail-store variants of the
// destination page) and the mail-store folder picker over a small store.
static void SnapSaveWizard(const UiServices& services, const QString& work)
{
    const QString store = work + QStringLiteral("/Maildir");
    for (const QString& folder :
         {QString(), QStringLiteral("/.Archive"), QStringLiteral("/.Archive.2024"), QStringLiteral("/.Archive.2025"),
          QStringLiteral("/.Sent Items"), QStringLiteral("/.Drafts")})
        QDir().mkpath(store + folder + QStringLiteral("/cur"));
    auto show = [](QWidget& w) {
        w.show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    {
        SaveWizardOptions options;
        CLumioPropSheet sheet(services, store, options);
        show(sheet);
        Save(&sheet, QStringLiteral("save_wizard_1_output.png"));
        sheet.next();
        show(sheet);
        Save(&sheet, QStringLiteral("save_wizard_2_format_outlook.png"));
        sheet.next();
        show(sheet);
        Save(&sheet, QStringLiteral("save_wizard_3_pst.png"));
        sheet.PstPage()->SplitList()->setCurrentIndex(3);
        sheet.next();
        sheet.DestinationPage()->PathEdit()->setText(QDir::homePath() + QStringLiteral("/Recovered"));
        show(sheet);
        Save(&sheet, QStringLiteral("save_wizard_4_destination_pst.png"));
    }
    {
        SaveWizardOptions options;
        CLumioPropSheet sheet(services, store, options);
        sheet.OutputPage()->Second()->setChecked(true);
        sheet.next();
        show(sheet);
        Save(&sheet, QStringLiteral("save_wizard_2_format_mail_store.png"));
        sheet.next();
        sheet.DestinationPage()->PathEdit()->setText(QStringLiteral("2024"));
        show(sheet);
        Save(&sheet, QStringLiteral("save_wizard_4_destination_mail_store.png"));
    }
    {
        CSelectOEFolderDlg picker(*services.prompter, store);
        if (QTreeWidgetItem* item = picker.Tree()->topLevelItem(1))
            item->child(0)->setSelected(true);
        show(picker);
        Save(&picker, QStringLiteral("mail_store_folder_picker.png"));
    }
}

// The folders of the frame's tree below its top item, in tree order.
static std::vector<QTreeWidgetItem*> TreeFolders(CMainFrame* frame)
{
    std::vector<QTreeWidgetItem*> folders;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        for (int i = 0; i < item->childCount(); ++i) {
            folders.push_back(item->child(i));
            walk(item->child(i));
        }
    };
    if (QTreeWidgetItem* root = frame->FolderView()->Tree()->topLevelItem(0))
        walk(root);
    return folders;
}

// Every folder of the tree listed through the frame and every row of it
// selected, bottom to top, as a person going through a recovered file would:
// one picture per folder with its first row previewed (walk_NN.png), and per
// folder the rows listed and the rows whose preview stayed without a document.
// Then the HTML report of the last folder with rows.
static void WalkFolders(CMainFrame* frame, NoFiles& files)
{
    const std::vector<QTreeWidgetItem*> folders = TreeFolders(frame);
    int picture = 0;
    QTreeWidgetItem* lastWithRows = nullptr;
    for (QTreeWidgetItem* item : folders) {
        QString path = item->text(0);
        for (QTreeWidgetItem* up = item->parent(); up && up->parent(); up = up->parent())
            path = up->text(0) + QLatin1Char('/') + path;
        frame->FolderView()->Tree()->setCurrentItem(item);
        frame->OnFolderSelected(item->data(0, ItemIdRole).value<TreeItemId>());
        QApplication::processEvents();
        const ItemListModel& model = *frame->ListView()->Model();
        QTableView* report = frame->ListView()->Report();
        int lost = 0, withoutDocument = 0;
        for (int row = model.Count() - 1; row >= 0; --row) {
            report->selectionModel()->select(model.index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            lost += model.index(row, ItemListModel::ColLost).data().toString() == QLatin1String("Lost/Deleted");
            withoutDocument += frame->Preview()->PagePath().isEmpty() && !frame->Preview()->FullPage();
        }
        if (model.Count() > 0)
            lastWithRows = item;
        WaitForPages(frame);
        Save(frame, QStringLiteral("walk_%1.png").arg(++picture, 2, 10, QLatin1Char('0')));
        std::printf("walk_%02d %s: %d rows, %d lost, %d without a document\n", picture, qPrintable(path), model.Count(),
                    lost, withoutDocument);
    }
    if (!lastWithRows)
        return;
    frame->FolderView()->Tree()->setCurrentItem(lastWithRows);
    frame->OnFolderSelected(lastWithRows->data(0, ItemIdRole).value<TreeItemId>());
    QApplication::processEvents();
    files.folder = g_outDir;
    emit frame->ListView()->saveHtmlRequested();
    files.folder.clear();
}

int main(int argc, char** argv)
{
    const bool walk = argc > 1 && std::strcmp(argv[1], "--walk") == 0;
    const bool advance = walk || (argc > 1 && std::strcmp(argv[1], "--advance") == 0);
    const int first = advance ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--advance | --walk] <file.pst> <output folder>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareHtmlViewer();
    QApplication qapp(argc, argv);
    const QString pst = QFileInfo(QString::fromLocal8Bit(argv[first])).absoluteFilePath();
    g_outDir = QString::fromLocal8Bit(argv[first + 1]);
    QDir().mkpath(g_outDir);

    QTemporaryDir scratch;
    AppProfile profile(scratch.path() + QStringLiteral("/profile.ini"));
    profile.WriteString(QLatin1String(ProfileNames::kMailStoreSection), QLatin1String(ProfileNames::kMailStoreRoot),
                        scratch.path() + QStringLiteral("/maildir"));
    AnswerYes prompter;
    NoFiles files;
    NoUrls urls;
    ScriptedDialogs dialogs;
    FileSystemTypeProbe media;
    dialogs.pst = pst;
    dialogs.temp = scratch.path();

    UiServices services;
    services.prompter = &prompter;
    services.files = &files;
    services.urls = &urls;
    services.dialogs = &dialogs;
    services.media = &media;
    services.pageFolder = QStringLiteral(PSTR_APP_PAGE_DIR);
    services.helpFolder = QStringLiteral(PSTR_APP_PAGE_DIR "help/");

    CTarvelExchengeMigrationApp app(profile, services);
    if (!app.InitInstance(SingleInstanceGuard::Result::Acquired))
        return 1;
    CMainFrame* frame = app.MainFrame();
    dialogs.frame = frame;
    if (advance)
        frame->OnAdvanceSettings();
    // The posted Select File runs the scan.
    QElapsedTimer clock;
    clock.start();
    QApplication::processEvents();
    const qint64 scanMs = clock.elapsed();
    QApplication::processEvents();
    std::printf("scan (%s): %lld ms\n", advance ? "advance" : "quick", static_cast<long long>(scanMs));
    const CMainFrame::PumpStats stats = frame->LastPumpStats();
    std::printf("pump: %lld calls; longest run without a pump call %lld ms; longest time between two event "
                "dispatches %lld ms\n",
                static_cast<long long>(stats.calls), static_cast<long long>(stats.maxCallGapMs),
                static_cast<long long>(stats.maxGapMs));
    std::printf("folders in the tree: %d\n", frame->FolderView()->Tree()->topLevelItemCount() > 0
                                                 ? int(frame->FolderView()->Tree()->topLevelItem(0)->childCount())
                                                 : 0);
    WaitForPages(frame);
    Save(frame, QStringLiteral("main_window.png"));
    if (walk) {
        WalkFolders(frame, files);
        SnapSaves(frame, dialogs, scratch.path());
        return app.ExitInstance(0);
    }

    // A folder listed through the frame, with its first item previewed: the
    // first folder with rows (in advance mode, the first with lost rows).
    {
        for (QTreeWidgetItem* item : TreeFolders(frame)) {
            if (item->data(0, ImageRole).toInt() == 11 || item->data(0, ImageRole).toInt() == 1)
                continue;
            frame->FolderView()->Tree()->setCurrentItem(item);
            frame->OnFolderSelected(item->data(0, ItemIdRole).value<TreeItemId>());
            const ItemListModel& model = *frame->ListView()->Model();
            int row = -1;
            for (int i = 0; i < model.Count() && row < 0; ++i) {
                if (!advance ||
                    model.index(i, ItemListModel::ColLost).data().toString() == QLatin1String("Lost/Deleted"))
                    row = i;
            }
            if (row < 0)
                continue;
            QTableView* report = frame->ListView()->Report();
            report->selectionModel()->select(model.index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            for (int i = 0; i < 20; ++i)
                QApplication::processEvents();
            WaitForPages(frame);
            Save(frame,
                 advance ? QStringLiteral("frame_advance_listing.png") : QStringLiteral("frame_mail_preview.png"));
            break;
        }
    }

    // The first calendar folder with appointments, listed through the frame:
    // the planner opens on the folder's own period with its bar.
    for (QTreeWidgetItem* item : TreeFolders(frame)) {
        if (item->data(0, ImageRole).toInt() != 1)
            continue;
        frame->FolderView()->Tree()->setCurrentItem(item);
        frame->OnFolderSelected(item->data(0, ItemIdRole).value<TreeItemId>());
        if (frame->ListView()->Planner()->AppointmentCount() == 0)
            continue;
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        Save(frame, QStringLiteral("frame_calendar.png"));
        frame->ListView()->ViewAction(PlannerWidget::Month)->trigger();
        Save(frame, QStringLiteral("frame_calendar_month.png"));
        frame->ListView()->ViewAction(PlannerWidget::Week)->trigger();
        break;
    }

    // The folder-type pane listing the calendar folders (the pane grows).
    frame->TypePane()->Dialog()->OnCalendar();
    QApplication::processEvents();
    Save(frame, QStringLiteral("type_pane_calendars.png"));
    frame->CollapseTypePane();
    {
        // The same pane over a small tree of its own, with calendars at two
        // depths and one inside another, bold where the folder holds items.
        CMainFrame other(profile, services);
        other.resize(frame->size());
        other.show();
        FolderTreeSink& sink = *other.TreeSink();
        const TreeItemId root = sink.InsertSorted(TREE_ITEM_NONE, QStringLiteral("/home/ann/mail.pst"), 9);
        const TreeItemId calendar = sink.InsertSorted(root, QStringLiteral("Calendar"), 1);
        sink.SetBold(calendar);
        sink.InsertSorted(calendar, QStringLiteral("Birthdays"), 1);
        sink.SetBold(sink.InsertSorted(root, QStringLiteral("Inbox"), 10));
        const TreeItemId old = sink.InsertSorted(root, QStringLiteral("Old"), 10);
        sink.InsertSorted(old, QStringLiteral("Calendar"), 1);
        for (TreeItemId id : {root, calendar, old})
            sink.Expand(id);
        other.TypePane()->Dialog()->OnCalendar();
        QApplication::processEvents();
        Save(other.LeftPane(), QStringLiteral("type_pane_nested_calendars.png"));
    }

    {
        // An advance scan the user stops at its first pump: the tree keeps
        // what was found and the page says the scan was stopped.
        CMainFrame stopped(profile, services);
        stopped.resize(frame->size());
        stopped.show();
        QApplication::processEvents();
        // A copy: the first frame's engine still holds the file.
        const QString copy = scratch.path() + QStringLiteral("/stopped-") + QFileInfo(pst).fileName();
        QFile::copy(pst, copy);
        QString error;
        const QString work = MakeWorkingFolder(scratch.path(), &error);
        QTimer::singleShot(0, &stopped, [&stopped] { stopped.OnCancelProcess(); });
        stopped.RunScan(copy, work, SCAN_MODE_ADVANCE);
        QApplication::processEvents();
        WaitForPages(&stopped);
        Save(&stopped, QStringLiteral("main_window_stopped.png"));
    }

    {
        CSearchPstDlg search(services, frame);
        search.show();
        search.FolderEdit()->setText(QFileInfo(pst).absolutePath());
        search.OnSearchStop();
        if (search.FileList()->topLevelItemCount() > 0)
            search.FileList()->topLevelItem(0)->setSelected(true);
        QApplication::processEvents();
        Save(&search, QStringLiteral("pst_search.png"));
    }
    {
        CAboutDlg about(urls, prompter, frame);
        about.show();
        QApplication::processEvents();
        Save(&about, QStringLiteral("about.png"));
    }
    SnapSaves(frame, dialogs, scratch.path());
    SnapSaveWizard(services, scratch.path());
    SaveListViewSnapshots(g_outDir);
    SnapPreviews(services.pageFolder, scratch.path());
    return app.ExitInstance(0);
}
