#pragma once
// The one viewer of HTML in the program: message bodies and the status pages.
// A browser engine locked down so that a page from a source file can show
// itself and nothing else:
// - its own off-the-record profile; JavaScript, plugins, local-file access,
//   remote access, storage, WebGL and link auditing off;
// - the document and its cid: parts served from memory by the viewer's own
//   URL schemes; every request of another scheme (http, https, file, ftp ...)
//   is blocked and recorded;
// - no navigation but the one the viewer starts (links are inert), no frames,
//   no new windows, no downloads, no file choosers, no permissions, no
//   context menu;
// - no speculative lookup of the hosts a page names, whatever the page says;
// - each document's page is served once, and the bytes of its parts are
//   capped.
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>
#include <memory>

class PreviewDocument;
class QWebEngineProfile;
class PreviewPage;
class PreviewSchemeHandler;
class BlockingInterceptor;

// Memory each of the browser engine's page processes may take (its data
// segment: everything it allocates): a page that needs more is ended, and the
// viewer says so; the program goes on.
constexpr qint64 kHtmlViewerPageMemory = 1LL << 30;

// Registers the viewer's URL schemes and, for a process running as root (CI,
// containers), turns Chromium's sandbox off, because it cannot start there.
// Never for another user. Call once, before the QApplication exists.
void PrepareHtmlViewer();

// What the viewer was asked for since it was given its last document: the
// first kKept addresses of each kind, each cut to kKeptLength characters, so
// that a page naming ever more or ever longer addresses holds little.
struct HtmlViewerRecord {
    static constexpr qsizetype kKept = 256;
    static constexpr qsizetype kKeptLength = 512;

    QStringList served;      // requests answered with the document or one of its parts
    QStringList unanswered;  // requests of the viewer's schemes that nothing of the document answers
    QStringList blocked;     // requests of every other scheme, blocked before they were made
    QStringList refusedNavigations;
    qsizetype notKept = 0;  // addresses counted but not kept

    void Add(QStringList* list, const QUrl& url);
};

class CSafeHtmlView : public QWebEngineView {
    Q_OBJECT
public:
    explicit CSafeHtmlView(QWidget* parent = nullptr);
    ~CSafeHtmlView() override;

    // Shows the document's HTML body; a null or non-HTML document shows an
    // empty page. The load completes asynchronously (loadFinished).
    void ShowDocument(std::shared_ptr<const PreviewDocument> document);
    std::shared_ptr<const PreviewDocument> Document() const;
    // The address of the document shown last.
    QUrl DocumentUrl() const;
    const HtmlViewerRecord& Record() const;
    // The page process of the document shown last was ended (it took more
    // than kHtmlViewerPageMemory, or died otherwise), and a notice stands in
    // for the document.
    bool PageEnded() const { return m_pageEnded; }

private:
    void Load(std::shared_ptr<const PreviewDocument> document);
    void EndPage();

    QWebEngineProfile* m_profile = nullptr;
    PreviewPage* m_page = nullptr;
    PreviewSchemeHandler* m_handler = nullptr;
    BlockingInterceptor* m_interceptor = nullptr;
    std::shared_ptr<HtmlViewerRecord> m_record;
    QUrl m_url;
    bool m_pageEnded = false;
};
