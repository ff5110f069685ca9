// The preview with its HTML engine, offscreen: what a message's HTML may
// load (nothing but its own parts), cid: images, the status pages' folder,
// decoding, RTF-encapsulated HTML, and the engine opening items into the
// preview through its sink.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "app/preview_document.h"
#include "app/preview_view.h"
#include "app/rtf_document.h"
#include "app/safe_html_view.h"
#include "app/shown_text.h"
#include "engine/pst_engine.h"
#include "engine/pst_engine_seam.h"
#include "engine/rtf_decompress.h"
#include "platform/rtf_to_text.h"
#include "tests/app/app_test_support.h"
#include "tests/app/web/web_test_support.h"
#include "tests/engine/items_test_util.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"

TEST(PreviewSecurity, MessageHtmlLoadsNothingButItsOwnPartsRunsNoScriptAndLinksAreInert)
{
    // Builds one page that reaches for every kind of outside resource, then checks what gets in.
    // The resources are http and https, file: URLs and bare paths, data:, frames, object, embed,
    // video, a form, scripts and a meta refresh. Only the document and its single cid: image may
    // be served, and no socket may ever connect.
    QTcpServer server;
    // Port 0 lets the system pick a free port. Any request the engine let through to the network
    // would show up on this listener as a connection.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            // Closing at once is enough: only the count is checked.
            s->close();
        }
    });
    WebView v;
    const QString abs = v.dir.path();
    // Files that a leaked file: or path load would find. The marker is 3 pixels wide and the cid
    // part 2, so a width of 3 would show which one arrived.
    WriteFile(abs + "/marker.png", PngBytes(3, Qt::blue));
    WriteFile(abs + "/frame.html", "<p>local file</p>");
    WriteFile(abs + "/style.css", "body { background: blue }");
    // The port is read back from the listener, so every http and https URL in the page points at
    // it.
    const QByteArray web = "127.0.0.1:" + QByteArray::number(server.serverPort());
    const QByteArray file = "file://" + abs.toUtf8();
    QByteArray html =
        "<!DOCTYPE html><html><head><title>Fixture</title>"
        "<meta http-equiv=\"refresh\" content=\"0; url=http://WEB/refresh\">"
        "<link rel=\"stylesheet\" href=\"http://WEB/style.css\"><link rel=\"stylesheet\" href=\"https://WEB/s2.css\">"
        "<link rel=\"stylesheet\" href=\"FILE/style.css\"><link rel=\"stylesheet\" href=\"ABS/style.css\">"
        "<style>@import url(\"http://WEB/import.css\");"
        "@font-face { font-family: Remote; src: url(\"http://WEB/font.woff\"); }"
        "body { margin: 0; font-family: Remote; background-image: url(\"http://WEB/bg.png\"); }</style>"
        "<script>document.title = 'script ran';</script><script src=\"http://WEB/script.js\"></script>"
        "</head><body>"
        "<a id=\"link\" href=\"http://WEB/clicked\" style=\"position:absolute;left:0;top:0;width:100%;"
        "height:100%;display:block\">link</a>"
        "<img id=\"cid\" src=\"cid:img1@fixture\" style=\"position:absolute;left:0;top:0;width:40px;height:40px\">"
        "<img id=\"abs\" src=\"ABS/marker.png\"><img id=\"rel\" src=\"marker.png\">"
        "<img id=\"file\" src=\"FILE/marker.png\"><img id=\"http\" src=\"http://WEB/x.png\">"
        "<img id=\"https\" src=\"https://WEB/x.png\"><img id=\"data\" src=\"data:text/html,<b>x</b>\">"
        "<iframe src=\"http://WEB/frame.html\"></iframe><iframe src=\"FILE/frame.html\"></iframe>"
        "<iframe src=\"data:text/html,<p>data frame</p>\"></iframe>"
        "<object data=\"http://WEB/object\"></object><embed src=\"FILE/frame.html\">"
        "<video src=\"http://WEB/v.mp4\" autoplay></video>"
        "<form action=\"http://WEB/form\"><input type=\"submit\"></form>"
        "</body></html>";
    html.replace("WEB", web).replace("FILE", file).replace("ABS", abs.toUtf8());
    // The document lies beside the marker: a relative path names that file too.
    const QString mht = WriteFile(abs + "/{DOC}.mht", MimeDocument(html, "", {{"img1@fixture", PngBytes(2, Qt::red)}}));

    v.view.ShowPage(mht);
    ASSERT_TRUE(v.WaitLoaded());
    CSafeHtmlView* b = v.Browser();
    const QUrl shown = b->DocumentUrl();
    // The message is served under the viewer's own scheme, not as a file: URL, so relative and
    // absolute paths resolve against pstview: and not against the disk.
    EXPECT_EQ(shown.scheme(), "pstview");
    // Width 2 is the red cid picture's own size; each other image must stay at natural width 0,
    // meaning it never loaded.
    EXPECT_EQ(v.NaturalWidth("cid"), 2);
    for (const char* id : {"abs", "rel", "file", "http", "https", "data"})
        EXPECT_EQ(v.NaturalWidth(id), 0) << id;
    // The cid image sits absolutely over the top-left 40 by 40 pixels, so the point 20,20 lies on
    // it and must be red.
    const QImage shot = v.Shot(QPoint(20, 20), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(20, 20), qRgb(255, 0, 0)) << "the cid: image is drawn";

    // A click on the link, and the refresh's time, change nothing.
    // A corner where the link lies under no other element of the page.
    QWidget* input = b->focusProxy() ? b->focusProxy() : b;
    // The link covers the whole page at 100% width and height, while the image covers only the
    // top-left 40 pixels. So a point 30 pixels in from the bottom-right corner hits the link
    // alone.
    const QPoint onLink(input->width() - 30, input->height() - 30);
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, onLink);
    QTest::mouseDClick(input, Qt::LeftButton, Qt::NoModifier, onLink);
    // A right click opens no menu.
    QTest::mouseClick(input, Qt::RightButton, Qt::NoModifier, onLink);
    // A synthetic context-menu event is sent as well as the right click, so both routes to a menu
    // are tried.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, onLink, input->mapToGlobal(onLink));
    QApplication::sendEvent(input, &menuEvent);
    (void)WaitUntil([] { return false; }, 1000);  // time for anything the clicks or the refresh would start
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMenu*>(w) && w->isVisible());
    // The URL is unchanged, and the title is still the one from the head rather than 'script ran'.
    // So neither a navigation nor the inline script took effect.
    EXPECT_EQ(b->page()->url(), shown);
    EXPECT_EQ(b->page()->title(), "Fixture");
    // Zero connections after the wait covers the refresh, the script src, the frames, the object,
    // the video and the form alike.
    EXPECT_EQ(connections, 0);

    const HtmlViewerRecord& r = b->Record();
    // Exactly two requests are served, in this order: the document and its one cid part.
    EXPECT_EQ(r.served, (QStringList{shown.toString(), "cid:img1@fixture"}));
    for (const QString& url : r.blocked)
        EXPECT_FALSE(url.startsWith("pstview:") || url.startsWith("cid:")) << url.toStdString();
    // Network requests reach the interceptor and stop there (file: ones the
    // engine refuses by itself, as local access is off).
    const QString web16 = QString::fromUtf8(web);
    // Each of these http loads must be stopped at the interceptor, whether it comes from a sheet,
    // an import, a font, a background, an img or a video.
    for (const char* path : {"/style.css", "/import.css", "/font.woff", "/bg.png", "/x.png", "/v.mp4"})
        EXPECT_TRUE(r.blocked.contains("http://" + web16 + path)) << path << r.blocked.join(' ').toStdString();
    EXPECT_TRUE(r.blocked.contains("https://" + web16 + "/x.png")) << r.blocked.join(' ').toStdString();
    // The file: URLs never reach any of the three lists.
    for (const QString& url : r.served + r.unanswered + r.blocked)
        EXPECT_FALSE(url.startsWith("file:")) << url.toStdString();
    // An absolute path and the relative marker.png both resolve against the pstview: URL and reach
    // the handler. It leaves them unanswered instead of reading the marker file lying beside the
    // document.
    EXPECT_TRUE(r.unanswered.contains(shown.resolved(QUrl(abs + "/marker.png")).toString()));
    EXPECT_TRUE(r.unanswered.contains(shown.resolved(QUrl("marker.png")).toString()));
    // The link click and the meta refresh end up as refused navigations, not as loads.
    EXPECT_TRUE(r.refusedNavigations.contains("http://" + web16 + "/clicked"))
        << r.refusedNavigations.join(' ').toStdString();
    EXPECT_TRUE(r.refusedNavigations.contains("http://" + web16 + "/refresh"))
        << r.refusedNavigations.join(' ').toStdString();
}

// A status page may load pictures from its own folder and nowhere else. The same page given as an
// item's document may load none at all.
TEST(PreviewSecurity, StatusPagesLoadOnlyFilesOfTheirOwnFolder)
{
    WebView v;
    const QString pages = v.dir.filePath("Pages");
    WriteFile(pages + "/pic.png", PngBytes(3, Qt::green));
    WriteFile(v.dir.filePath("outside.png"), PngBytes(5, Qt::green));
    // A symbolic link inside Pages points outside it. Judged by its path it lies in the folder,
    // yet its image must stay at width 0 like the ../ and absolute ones.
    QFile::link(v.dir.filePath("outside.png"), pages + "/link.png");
    WriteFile(pages + "/progress.html",
              "<html><body><img id=\"pic\" src=\"pic.png\"><img id=\"up\" src=\"../outside.png\">"
              "<img id=\"link\" src=\"link.png\"><img id=\"abs\" src=\"" +
                  v.dir.filePath("outside.png").toUtf8() + "\"><p>Scanning</p></body></html>");
    // progress.html is shown as a full page, and only pic.png from its own folder loads, at its
    // 3-pixel width.
    v.view.ShowPage(pages + "/progress.html");
    EXPECT_TRUE(v.view.FullPage());
    ASSERT_TRUE(v.WaitLoaded());
    EXPECT_EQ(v.NaturalWidth("pic"), 3);
    for (const char* id : {"up", "link", "abs"})
        EXPECT_EQ(v.NaturalWidth(id), 0) << id;
    EXPECT_TRUE(v.PageText().contains("Scanning"));

    // The same page given as an item's document opens no folder.
    WriteFile(pages + "/item.html", "<html><body><img id=\"pic\" src=\"pic.png\"></body></html>");
    // This file is in the same folder, but it is not taken as a full page, so even pic.png stays
    // unloaded.
    v.view.ShowPage(pages + "/item.html");
    EXPECT_FALSE(v.view.FullPage());
    ASSERT_TRUE(v.WaitLoaded());
    EXPECT_EQ(v.NaturalWidth("pic"), 0);
}

TEST(PreviewSecurity, ShippedStatusPagesShowThroughTheViewer)
{
    TestEnv env;
    // The view is built on the services' page folder. The first pass skips ShowPage, so
    // SelFolder.mht is checked as the page the view shows before any other is given.
    CZephrinMailPreviewView view(env.services.pageFolder);
    view.resize(700, 500);
    view.show();
    for (const QString& name :
         {QString("SelFolder.mht"), QString("progress.html"), QString("completed.html"), QString("stopped.html")}) {
        if (name != "SelFolder.mht")
            view.ShowPage(env.services.pageFolder + name);
        EXPECT_TRUE(view.FullPage()) << name.toStdString();
        CSafeHtmlView* b = view.GetBodyDlg()->Browser();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(
            WaitUntil([b] { return b->page()->url() == b->DocumentUrl() && !b->page()->isLoading(); }, kLoadTimeoutMs));
        QString text;
        // toPlainText answers through a callback; text stays null until the callback runs, hence
        // the second wait.
        b->page()->toPlainText([&](const QString& t) { text = t; });
        ASSERT_TRUE(WaitUntil([&] { return !text.isNull(); }, kLoadTimeoutMs));
        // The words of the page are shown, none of its markup.
        QTextDocument reference;
        // QTextDocument renders the same HTML on its own, and the two texts are compared through
        // Words rather than as raw strings.
        reference.setHtml(view.GetBodyDlg()->HtmlDocument()->Text());
        EXPECT_FALSE(text.trimmed().isEmpty()) << name.toStdString();
        EXPECT_EQ(Words(text), Words(reference.toPlainText())) << name.toStdString();
        // The shipped pages ask for nothing that is blocked or left unanswered.
        EXPECT_TRUE(b->Record().blocked.isEmpty()) << name.toStdString();
        EXPECT_TRUE(b->Record().unanswered.isEmpty()) << name.toStdString();
    }
}

TEST(PreviewHtml, CharsetsEndToEndAndEncapsulatedHtml)
{
    WebView v;
    // Each case gives a part's bytes, the text passed to MimeDocument after the type (empty for
    // none), and the text expected on the page. In the first case, byte E9 under windows-1252 is
    // é. In the second, the part's charset label wins over the meta, so CF F0 read as windows-1251
    // give Пр. In the third, the eight bytes are <p>é in UTF-16LE; they need the explicit length
    // because of their NULs, and they must decode that way despite the utf-8 label.
    struct Case {
        const char* name;
        QByteArray html;
        QByteArray parameter;
        const char* text;
    } cases[] = {
        {"meta windows-1252", "<html><head><meta charset=\"windows-1252\"></head><body>caf\xe9</body></html>", "",
         "café"},
        {"label over meta", "<html><head><meta charset=\"utf-8\"></head><body>\xcf\xf0</body></html>",
         "; charset=windows-1251", "Пр"},
        {"UTF-16LE labelled utf-8", QByteArray("<\0p\0>\0\xe9\0", 8), "; charset=\"utf-8\"", "é"},
    };
    for (const Case& c : cases) {
        // Each case gets its own .mht file named after the case.
        v.view.ShowPage(
            WriteFile(v.dir.filePath(QString("%1.mht").arg(c.name)), MimeDocument(c.html, c.parameter, {})));
        ASSERT_TRUE(v.WaitLoaded()) << c.name;
        EXPECT_EQ(v.PageText().trimmed(), QString::fromUtf8(c.text)) << c.name;
    }
    // RTF that carries HTML shows the HTML, not its markup.
    const QString rtf = WriteFile(v.dir.filePath("Body.Rtf"),
                                  "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}"
                                  "{\\*\\htmltag64 <p>}Caf\\'e9 {\\*\\htmltag84 <b>}bold{\\*\\htmltag92 </b>}"
                                  "\\htmlrtf {\\b RTF only}\\htmlrtf0{\\*\\htmltag72 </p>}}");
    EXPECT_TRUE(v.view.ShowRtfBody(rtf));
    EXPECT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Html);
    ASSERT_TRUE(v.WaitLoaded());
    EXPECT_EQ(v.PageText().trimmed(), QString::fromUtf8("Café bold"));
    // One b element shows that <b> arrived as markup rather than as text.
    EXPECT_EQ(v.Script("document.getElementsByTagName('b').length").toInt(), 1);
}

// An <object> or <embed> asks for its data only once the page is laid out,
// and the page's load ends only after that. Style sheets that arrive one
// after another put the layout late, well after the new page was given: the
// viewer still lays it out then, under a cover, and shows it once loaded.
TEST(PreviewHtml, PagesWhoseLoadWaitsOnLayoutLoadAndShow)
{
    WebView v;
    const QString first = WriteFile(v.dir.filePath("first.mht"), MimeDocument("<p>first</p>", "", {}));
    // Ten style sheets chained by @import: s0 imports s1 and so on up to s9, which imports
    // nothing. The layout therefore waits on ten fetches made one after another.
    constexpr int kSheets = 10;
    for (const QByteArray element : {"<object data=\"cid:s0\"></object>", "<embed src=\"cid:s0\">"}) {
        const std::string name = element.toStdString();
        // A first page, loaded and shown, comes before each late page, so the check right after
        // the next ShowPage can see that page held back.
        v.view.ShowPage(first);
        ASSERT_TRUE(v.WaitLoaded()) << name;
        ASSERT_TRUE(v.view.GetBodyDlg()->PageShown()) << name;

        QByteArray doc = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"XX\"\r\n\r\n"
                         "--XX\r\nContent-Type: text/html\r\n\r\n"
                         "<link rel=\"stylesheet\" href=\"cid:s0\"><p>laid out late</p>" +
                         element + "\r\n";
        for (int i = 0; i < kSheets; ++i) {
            // The last sheet has no import, which ends the chain at s9.
            const QByteArray next = i + 1 < kSheets ? "@import url(\"cid:s" + QByteArray::number(i + 1) + "\");" : "";
            doc += "--XX\r\nContent-Type: text/css\r\nContent-ID: <s" + QByteArray::number(i) + ">\r\n\r\n" + next +
                   "p { color: green }\r\n";
        }
        v.view.ShowPage(WriteFile(v.dir.filePath("late.mht"), doc + "--XX--\r\n"));
        // Right after ShowPage the new page is not shown yet; it is laid out while still covered.
        EXPECT_FALSE(v.view.GetBodyDlg()->PageShown()) << name;
        ASSERT_TRUE(v.WaitLoaded()) << name;
        // The page may become shown only after its load ends, hence a wait of its own after
        // WaitLoaded.
        EXPECT_TRUE(WaitUntil([&] { return v.view.GetBodyDlg()->PageShown(); }, 5000)) << name;
        EXPECT_TRUE(v.PageText().contains("laid out late")) << name;
        const HtmlViewerRecord& record = v.Browser()->Record();
        // The object's or embed's fetch of cid:s0, a style-sheet part, is recorded as a refused
        // navigation.
        EXPECT_TRUE(record.refusedNavigations.contains("cid:s0"))
            << name << record.refusedNavigations.join(' ').toStdString();
    }
}

// ------------------------------------------------- the engine's preview sink

namespace {

// An engine over a file, scanned, with the preview as its sink.
class Opened {
public:
    // Members are built in declaration order, so m_work, m_tree and m_mime exist before m_engine's
    // initializer uses them.
    Opened(const QString& file, IPreviewSink* preview)
        : m_engine(m_work.filePath("TempBkp/"),
                   CEngineHooks{.rootItem = m_tree.Top(), .preview = preview, .mime = &m_mime})
    {
        // Other test programs may hold the file for a moment: the engine locks it.
        for (int attempt = 0; attempt < 60 && !m_opened; ++attempt) {
            // Up to 60 tries 500 ms apart, about 30 seconds in all. The scan runs only once the
            // file is open, and ok() reports whether it ever opened.
            m_opened = m_engine.OpenSourceFile(file);
            if (!m_opened)
                QThread::msleep(500);
        }
        if (m_opened)
            m_engine.Scan(&m_tree, SCAN_MODE_QUICK);
    }
    bool ok() const { return m_opened; }
    CPstEngine& Engine() { return m_engine; }
    // Walks every item of the scanned tree and keeps only those the engine knows as folders. It
    // gathers each folder's rows in walk order, with the mail icon passed for all of them.
    std::vector<ItemRow> AllRows()
    {
        std::vector<ItemRow> all;
        for (const auto& [item, depth] : m_tree.Walk()) {
            if (m_engine.FindFolderIndex(item) < 0)
                continue;
            items::ItemListRecorder list;
            m_engine.ListFolderItems(item, &list, FOLDER_ICON_MAIL);
            all.insert(all.end(), list.rows.begin(), list.rows.end());
        }
        return all;
    }

private:
    QTemporaryDir m_work;
    RecordingTreeSink m_tree;
    CMimeServices m_mime;
    CPstEngine m_engine;
    bool m_opened = false;
};

// The rich box and the RTF converter may mark breaks differently. U+2029, U+2028 and CRLF all
// become \n and both ends are trimmed, so only the text and its line breaks are compared.
QString Normalised(QString text)
{
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.trimmed();
}

}  // namespace

TEST(PreviewSink, EachKindOfTheOneOfEachSampleShowsHeaderBodyAndDetails)
{
    // The sample file is optional; without it the test is skipped rather than failed.
    const QString file = SampleFile("hughbe-Outlook.pst");
    if (file.isEmpty())
        GTEST_SKIP() << "sample absent";
    WebView v;
    Opened o(file, v.view.Sink());
    ASSERT_TRUE(o.ok());
    std::set<int> kinds;
    for (const ItemRow& row : o.AllRows()) {
        v.view.SetHeader(row.from, row.subject, row.kindImage);
        v.view.ClearBody();
        // The header is set and the body cleared first. OpenItem then pushes the body to the view
        // through the sink given to Opened, so the state checked below is what the engine's pushes
        // left.
        const CPstEngine::MessageDocument document = o.Engine().OpenItem(row.locator);
        const int opened = ItemKindFromClass(document.info.m_strMessageClass);
        kinds.insert(opened);
        const std::string what = document.info.m_strSubject.toStdString();
        EXPECT_FALSE(v.view.FullPage()) << what;
        EXPECT_EQ(v.view.To(), document.to) << what;
        // The body: what the engine chose, in the viewer of its kind.
        CPreviewBodyDlg* body = v.view.GetBodyDlg();
        // For an HTML body, nothing may be blocked. For a rich body, the engine must have chosen
        // RTF, and the shown text must match the saved RTF file run through RtfToPlainText. Other
        // viewers are not checked.
        if (body->Shown() == CPreviewBodyDlg::Viewer::Html) {
            ASSERT_TRUE(v.WaitLoaded()) << what;
            EXPECT_TRUE(v.Browser()->Record().blocked.isEmpty()) << what;
        } else if (body->Shown() == CPreviewBodyDlg::Viewer::Rich) {
            EXPECT_EQ(document.bodyKind, "rtf") << what;
            QFile rtf(document.rtfBodyPath);
            ASSERT_TRUE(rtf.open(QIODevice::ReadOnly)) << what;
            EXPECT_EQ(Normalised(body->RichBox()->toPlainText()), Normalised(RtfToPlainText(rtf.readAll()))) << what;
        }
        // Builder kinds get their labelled text beside the body.
        const bool details = opened == ITEM_KIND_JOURNAL || opened == ITEM_KIND_TASK ||
                             opened == ITEM_KIND_APPOINTMENT || opened == ITEM_KIND_CONTACT ||
                             opened == ITEM_KIND_DIST_LIST;
        // The five builder kinds get a visible details box holding m_strExtraInfo, with the body
        // dialog pushed past the middle of the view. Every other kind leaves the box empty and
        // zero wide.
        if (details) {
            EXPECT_EQ(Normalised(v.view.DetailsBox()->toPlainText()), Normalised(document.info.m_strExtraInfo)) << what;
            EXPECT_FALSE(v.view.DetailsBox()->toPlainText().isEmpty()) << what;
            EXPECT_GT(v.view.DetailsBox()->width(), 0) << what;
            EXPECT_GT(v.view.GetBodyDlg()->x(), v.view.width() / 2) << what;
        } else {
            EXPECT_EQ(v.view.DetailsBox()->toPlainText(), QString()) << what;
            EXPECT_EQ(v.view.DetailsBox()->width(), 0) << what;
        }
        // The header in the row's colour.
        const QImage shot = v.view.grab().toImage();
        // The pixel at 3,200 of a grab of the view must be KindColor of the row's kind image.
        EXPECT_EQ(QColor(shot.pixel(3, 200)), CZephrinMailPreviewView::KindColor(row.kindImage)) << what;
        QStringList attachments;
        for (int i = 0; i < v.view.AttachmentList()->count(); ++i)
            attachments << v.view.AttachmentList()->item(i)->text();
        // Only the number of listed attachments is compared, not their names.
        EXPECT_EQ(attachments.size(), int(document.attachments.Count())) << what;
    }
    // The sample must yield exactly these six kinds, no more and no fewer.
    EXPECT_EQ(kinds, (std::set<int>{ITEM_KIND_MAIL, ITEM_KIND_JOURNAL, ITEM_KIND_TASK, ITEM_KIND_APPOINTMENT,
                                    ITEM_KIND_CONTACT, ITEM_KIND_DIST_LIST}));
}

TEST(PreviewSink, RtfOnlyBodiesOfThePasswordProtectedSampleShowTheirText)
{
    const QString file = SampleFile("aspose-net-passwordprotectedPST.pst");
    if (file.isEmpty())
        GTEST_SKIP() << "sample absent";
    WebView v;
    Opened o(file, v.view.Sink());
    ASSERT_TRUE(o.ok());
    int rtfBodies = 0;
    int htmlInRtf = 0;
    for (const ItemRow& row : o.AllRows()) {
        v.view.ClearBody();
        const CPstEngine::MessageDocument opened = o.Engine().OpenItem(row.locator);
        // Only items whose body the engine gives as RTF are checked; the rest are skipped without
        // counting.
        if (opened.bodyKind != "rtf")
            continue;
        ++rtfBodies;
        const std::string what = opened.info.m_strSubject.toStdString();
        QFile f(opened.info.m_strRtfBodyFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << what;
        const QByteArray rtf = f.readAll();
        QString html;
        // RtfToHtml decides which viewer is expected. Where it finds HTML, the HTML viewer must
        // hold exactly that text; otherwise the rich box shows the RTF's plain text.
        if (RtfToHtml(rtf, &html)) {
            // HTML mail stored as RTF: the HTML it carries, in the HTML viewer.
            ++htmlInRtf;
            ASSERT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Html) << what;
            ASSERT_TRUE(v.WaitLoaded()) << what;
            EXPECT_EQ(v.view.GetBodyDlg()->HtmlDocument()->Text(), html) << what;
            // The words the page shows are those of the HTML's text.
            QTextDocument reference;
            reference.setHtml(html);
            EXPECT_EQ(Words(v.PageText()), Words(reference.toPlainText())) << what;
        } else {
            ASSERT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Rich) << what;
            const QString text = Normalised(v.view.GetBodyDlg()->RichBox()->toPlainText());
            EXPECT_FALSE(text.isEmpty()) << what;
            EXPECT_EQ(text, Normalised(RtfToPlainText(rtf))) << what;
        }
    }
    // Fixed counts for this sample: nine RTF bodies, of which one carries HTML.
    EXPECT_EQ(rtfBodies, 9);
    EXPECT_EQ(htmlInRtf, 1);
}

TEST(PreviewSink, HtmlMailWithAnInlineCidImageOpenedByTheEngine)
{
    // The same page as an HTML body and as the HTML an RTF body carries: both
    // are shown from the item's document, whose parts hold the picture.
    struct Case {
        const char* name;
        QByteArray html;
        QByteArray rtf;
    } cases[] = {
        {"HTML body",
         "<html><body><img id=\"pic\" src=\"cid:pic001@fixture\" "
         "style=\"position:absolute;left:0;top:0;width:60px;height:60px\"><p>Hello</p></body></html>",
         {}},
        {"RTF carrying HTML",
         {},
         "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}"
         "{\\*\\htmltag84 <img id=\"pic\" src=\"cid:pic001@fixture\" "
         "style=\"position:absolute;left:0;top:0;width:60px;height:60px\">}"
         "{\\*\\htmltag64 <p>}Hello\\htmlrtf {\\b RTF only}\\htmlrtf0{\\*\\htmltag72 </p>}}"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        pstfix::PstBuilder b({pstfix::Layout::Unicode, 1, {}});
        const pstfix::StoreNids nids = b.AddStandardStore();
        const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
        pstfix::MessagePlan mail;
        mail.subject = "Picture";
        mail.senderName = "Ann";
        mail.senderEmail = "ann@example.invalid";
        mail.recipients = {{"Bob", "bob@example.invalid", 1}};
        mail.html = c.html;
        // Only the RTF case sets a compressed RTF body, and only the HTML case has html bytes. So
        // each case tests one route to the same page.
        if (!c.rtf.isEmpty())
            mail.rtfCompressed = items::LzfuLiterals(c.rtf);
        pstfix::AttachmentSpec pic;
        pic.fileName = "pic.png";
        pic.data = PngBytes(2, Qt::red);
        // These extra properties give the attachment the content id that the img names and the
        // type image/png that FindPart returns below.
        pic.extraProps = {pstfix::PropValue::Unicode(0x3712, "pic001@fixture"),
                          pstfix::PropValue::Unicode(0x370E, "image/png")};
        pstfix::AttachmentSpec report;
        report.fileName = "report.pdf";
        // A second attachment that is not a picture, so the list holds more than the inline image.
        report.data = "%PDF-1.4";
        mail.attachments = {pic, report};
        b.AddMessage(inbox, mail);
        b.Build();
        const QString pst = dir.filePath("cid.pst");
        b.WriteFile(pst);

        WebView v;
        Opened o(pst, v.view.Sink());
        ASSERT_TRUE(o.ok()) << c.name;
        const std::vector<ItemRow> rows = o.AllRows();
        ASSERT_EQ(rows.size(), 1u) << c.name;
        v.view.SetHeader(rows[0].from, rows[0].subject, rows[0].kindImage);
        v.view.ClearBody();
        o.Engine().OpenItem(rows[0].kindImage, &rows[0].locator);
        ASSERT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Html) << c.name;
        ASSERT_TRUE(v.WaitLoaded()) << c.name;
        EXPECT_EQ(v.NaturalWidth("pic"), 2) << c.name;
        EXPECT_EQ(v.Shot(QPoint(30, 30), qRgb(255, 0, 0)).pixel(30, 30), qRgb(255, 0, 0)) << c.name;
        EXPECT_EQ(v.PageText().trimmed(), "Hello") << c.name;
        // The scheme handler served the page and its picture, and nothing else was asked for.
        const HtmlViewerRecord& record = v.Browser()->Record();
        // The scheme handler served exactly the document and its picture, and nothing was blocked
        // or left unanswered.
        EXPECT_EQ(record.served, (QStringList{v.Browser()->DocumentUrl().toString(), "cid:pic001@fixture"})) << c.name;
        EXPECT_TRUE(record.blocked.isEmpty()) << c.name;
        EXPECT_TRUE(record.unanswered.isEmpty()) << c.name;
        QStringList names;
        for (int i = 0; i < v.view.AttachmentList()->count(); ++i)
            names << v.view.AttachmentList()->item(i)->text();
        // Both attachments are listed, in the order the view gives: the report first, then the
        // picture.
        EXPECT_EQ(names, (QStringList{"report.pdf", "pic.png"})) << c.name;
        EXPECT_TRUE(v.view.To().contains("Bob")) << c.name;
        // The next opening empties the working folder; the shown document keeps its parts.
        QDir(o.Engine().TempFolder().GetPath()).removeRecursively();
        QByteArray content, type;
        EXPECT_TRUE(v.view.GetBodyDlg()->HtmlDocument()->FindPart("pic001@fixture", true, &content, &type)) << c.name;
        EXPECT_EQ(type, "image/png") << c.name;
    }
}

namespace {

// A store with one message whose compressed RTF body is "{\rtf1 A" and then
// runs of the last byte: 1 MB of stream for every 8 MB it expands to, at
// least expandTo bytes (*expanded).
QString StoreWithExpandingRtf(const QString& folder, qint64 expandTo, qint64* expanded)
{
    // A control byte of 0 makes the next eight tokens literals, which are exactly the eight bytes
    // of head.
    QByteArray data(1, '\0');
    const QByteArray head = "{\\rtf1 A";
    data += head;
    // writePos follows where the decoder writes in its 4096-byte ring. The format's preset
    // dictionary fills the first 207 bytes, so after the eight literals it is 215.
    uint32_t writePos = 207 + uint32_t(head.size());
    *expanded = head.size();
    while (*expanded < expandTo) {
        // A control byte of 0xFF makes all eight following tokens references.
        data += char(0xFF);
        for (int k = 0; k < 8; ++k, writePos = (writePos + 17) % 4096, *expanded += 17) {
            // Each reference has a 12-bit offset of writePos minus 1 and a length code of 15,
            // meaning 17 bytes. Copying from one byte behind repeats the last byte 17 times. One
            // group of 17 stream bytes thus expands to 136, a ratio of 1 to 8.
            const uint16_t word = uint16_t(((writePos + 4095) % 4096) << 4 | 15);
            data.append(char(word >> 8)).append(char(word & 0xFF));
        }
    }
    // Control byte 1 marks one reference. A reference whose offset equals the write position ends
    // the stream.
    const uint16_t end = uint16_t(writePos << 4);
    data.append(char(1)).append(char(end >> 8)).append(char(end & 0xFF));
    pstfix::PstBuilder b({pstfix::Layout::Unicode, 1, {}});
    const pstfix::StoreNids nids = b.AddStandardStore();
    pstfix::MessagePlan mail;
    mail.subject = "Expands";
    // The LZFu header gives the stream size (the data plus the 12 header bytes that follow the
    // size field), the expanded size, the magic, and the CRC over the data.
    mail.rtfCompressed =
        items::Le(data.size() + 12, 4) + items::Le(uint64_t(*expanded), 4) + "LZFu" +
        items::Le(RtfCompressedCrc(reinterpret_cast<const uint8_t*>(data.constData()), data.size()), 4) + data;
    b.AddMessage(b.AddFolder(nids.top, {.name = "Inbox"}), mail);
    b.Build();
    const QString pst = folder + "/expands.pst";
    b.WriteFile(pst);
    return pst;
}

}  // namespace

TEST(PreviewSink, ACompressedRtfBodyIsDecodedAsFarAsItIsShown)
{
    // Below and above the most the preview decodes of an RTF body (16 MB).
    for (const qint64 size : {12LL << 20, 200LL << 20}) {
        QTemporaryDir dir;
        qint64 expanded = 0;
        const QString pst = StoreWithExpandingRtf(dir.path(), size, &expanded);
        WebView v;
        Opened o(pst, v.view.Sink());
        ASSERT_TRUE(o.ok());
        const std::vector<ItemRow> rows = o.AllRows();
        ASSERT_EQ(rows.size(), 1u);
        // Thread CPU time ignores waits on other threads and I/O. Opening the item, processing
        // events and grabbing the view, which forces a paint, must stay under one second even for
        // 200 MB.
        const qint64 start = ThreadCpuMs();
        const CPstEngine::MessageDocument opened = o.Engine().OpenItem(rows[0].locator);
        QApplication::processEvents();
        v.view.grab();
        EXPECT_LT(ThreadCpuMs() - start, 1000) << size;
        // The preview decodes past what anything of it reads, and no further;
        // a cut body gets its open group closed.
        ASSERT_FALSE(opened.rtfBodyPath.isEmpty());
        // At most 16 MB plus 1 byte is decoded, and a cut body gains one byte to close its group.
        // So the 200 MB body's file is 16777218 bytes, while the 12 MB body keeps its full
        // expanded size.
        const qint64 decoded = (16 << 20) + 1;
        EXPECT_EQ(QFileInfo(opened.rtfBodyPath).size(), expanded > decoded ? decoded + 1 : expanded) << size;
        ASSERT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Rich);
        const QString shown = v.view.GetBodyDlg()->RichBox()->toPlainText();
        // The text starts with the A of the head and its runs. Both sizes end with the cut notice,
        // since even 12 MB is more than the rich box shows.
        EXPECT_TRUE(shown.startsWith("AAAA")) << size;
        EXPECT_TRUE(shown.endsWith(RtfShownCutNotice(RtfShownCut::Chars))) << size;
        // The shown text is cut near kShownRichChars. The bound adds one line break per
        // kShownLineChars characters and 200 more characters for the notice.
        EXPECT_LE(shown.size(), kShownRichChars + kShownRichChars / kShownLineChars + 200) << size;

        // Saving decodes the whole body.
        CPstEngineSeam::CSaveMode save(o.Engine());
        EXPECT_EQ(QFileInfo(o.Engine().OpenItem(rows[0].locator).rtfBodyPath).size(), expanded) << size;
    }
}
