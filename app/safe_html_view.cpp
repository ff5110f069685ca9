#include "app/safe_html_view.h"

#include "app/preview_document.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The document of a viewer is pstview://doc<n>/ (a fresh n for every
// document, so nothing of an earlier one is taken for it); its parts are
// named by cid: references, as message HTML writes them, and relative
// references resolve inside the document's address.
const QByteArray kDocumentScheme = QByteArrayLiteral("pstview");
const QByteArray kPartScheme = QByteArrayLiteral("cid");

const QString kPageEndedNotice =
    QStringLiteral("<p>[This body is not shown: it needs more memory than the preview gives it.]</p>");
const QString kHtmlCutNotice =
    QStringLiteral("[The rest of this body is not shown: it is larger than the preview shows.]");

bool IsOwnScheme(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String(kDocumentScheme) || scheme == QLatin1String(kPartScheme);
}

bool IsHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f');
}

// Where the first element may go without changing how the page is parsed:
// after the leading blanks, comments and the doctype, so that a page with a
// doctype keeps its standards mode. 0 when the page starts otherwise.
qsizetype FirstElementPosition(const QString& html)
{
    qsizetype at = 0;
    for (;;) {
        while (at < html.size() && IsHtmlSpace(html[at]))
            ++at;
        qsizetype end = -1;
        if (html.mid(at, 4) == QLatin1String("<!--")) {
            const qsizetype body = at + 4;
            if (html.mid(body, 1) == QLatin1String(">"))
                end = body + 1;
            else if (html.mid(body, 2) == QLatin1String("->"))
                end = body + 2;
            else {
                const qsizetype dashes = html.indexOf(QLatin1String("-->"), body);
                const qsizetype bang = html.indexOf(QLatin1String("--!>"), body);
                if (dashes >= 0 && (bang < 0 || dashes < bang))
                    end = dashes + 3;
                else if (bang >= 0)
                    end = bang + 4;
            }
        } else if (html.mid(at, 2) == QLatin1String("<?")) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), at);
            end = close < 0 ? -1 : close + 1;
        } else {
            break;
        }
        if (end < 0)
            return 0;
        at = end;
    }
    if (html.mid(at, 9).compare(QLatin1String("<!doctype"), Qt::CaseInsensitive) != 0)
        return 0;
    const qsizetype close = html.indexOf(QLatin1Char('>'), at);
    return close < 0 ? 0 : close + 1;
}

// The page as the engine gets it. A page may turn the engine's speculative
// lookups on with its own x-dns-prefetch-control "on"; an "off" that comes
// first can no longer be turned on, so every host the page names stays
// unresolved. Inline frames are renamed to an element that does nothing: a
// srcdoc frame is a document of its own with its own prefetch control, and a
// frame naming the page itself would load it again and again.
//
// An SVG <use> is renamed too: nested ones multiply what a few bytes draw
// past any memory. A body cut at its bound says so above everything else.
QByteArray ServedHtml(const QString& html, bool cut)
{
    static const QRegularExpression frame(QStringLiteral("<(/?)iframe"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression use(QStringLiteral("<(/?)use(?=[\\s/>])"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString page = html;
    page.replace(frame, QStringLiteral("<\\1x-iframe"));
    page.replace(use, QStringLiteral("<\\1x-use"));
    QString first = QLatin1String(R"(<meta http-equiv="x-dns-prefetch-control" content="off">)");
    if (cut)
        first += QStringLiteral("<p style=\"border:1px solid;padding:4px\">%1</p>").arg(kHtmlCutNotice);
    page.insert(FirstElementPosition(page), first);
    // The byte order mark makes the engine read the text as UTF-8 whatever
    // its <meta> says.
    return QByteArrayLiteral("\xEF\xBB\xBF") + page.toUtf8();
}

// Lowers the page process's data limit to kHtmlViewerPageMemory (never
// raises it). Past the limit the engine's allocations fail and the process
// ends itself; the program's own process is not touched.
void LimitPageProcess(qint64 pid)
{
    if (pid <= 0)
        return;
    rlimit current{};
    if (::prlimit(pid_t(pid), RLIMIT_DATA, nullptr, &current) != 0) {
        qWarning("The HTML viewer's page process %lld has no memory limit: %s", pid, strerror(errno));
        return;
    }
    const auto bound = rlim_t(kHtmlViewerPageMemory);
    const rlimit wanted{std::min(current.rlim_cur, bound), std::min(current.rlim_max, bound)};
    if (::prlimit(pid_t(pid), RLIMIT_DATA, &wanted, nullptr) != 0)
        qWarning("The HTML viewer's page process %lld has no memory limit: %s", pid, strerror(errno));
}

// The processes the threads of pid have started, as the kernel lists them.
QList<qint64> ChildProcesses(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + task + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& field : list.read(65536).split(' ')) {
            bool number = false;
            const qint64 child = field.toLongLong(&number);
            if (number && child > 0)
                children << child;
        }
    }
    return children;
}

// The engine's zygotes, the processes every page process is forked from,
// are made when the engine starts, below this process (the sandboxed one a
// level deeper, in namespaces of its own). A limit set on them holds in each
// page process from its first instruction on. Only the few levels below this
// process are looked at, never every process of the system.
void LimitEngineZygotes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    constexpr int kLevels = 4;
    constexpr qsizetype kProcesses = 256;
    QList<qint64> level = ChildProcesses(::getpid());
    qsizetype seen = 0;
    for (int depth = 0; depth < kLevels && !level.isEmpty() && seen < kProcesses; ++depth) {
        QList<qint64> below;
        for (const qint64 pid : level) {
            if (++seen > kProcesses)
                break;
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (command.open(QIODevice::ReadOnly) && command.read(65536).contains("--type=zygote"))
                LimitPageProcess(pid);
            below << ChildProcesses(pid);
        }
        level = std::move(below);
    }
}

}  // namespace

void PrepareHtmlViewer()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Chromium's sandbox needs user namespaces that root in a container does
    // not get; a normal user keeps it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QWebEngineUrlScheme document(kDocumentScheme);
    document.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    document.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(document);
    QWebEngineUrlScheme part(kPartScheme);
    part.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    part.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(part);
}

void HtmlViewerRecord::Add(QStringList* list, const QUrl& url)
{
    if (list->size() >= kKept) {
        ++notKept;
        return;
    }
    // A copy of the kept characters only: a cut string would keep the
    // whole address's buffer.
    const QString address = url.toString();
    *list << (address.size() > kKeptLength ? QString(address.constData(), kKeptLength) : address);
}

// ------------------------------------------------------------------ handler

class PreviewSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    PreviewSchemeHandler(std::shared_ptr<HtmlViewerRecord> record, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_record(std::move(record))
    {}

    void SetDocument(std::shared_ptr<const PreviewDocument> document, const QString& host)
    {
        m_document = std::move(document);
        m_host = host;
        m_pageServed = false;
        m_partBytesServed = 0;
        m_pixelsServed = 0;
    }
    const std::shared_ptr<const PreviewDocument>& Document() const { return m_document; }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        QByteArray content;
        QByteArray type;
        bool answered = false;
        try {
            answered = Answer(url, &content, &type);
        } catch (...) {
            answered = false;  // out of memory on a part: it is not shown
        }
        if (!answered) {
            m_record->Add(&m_record->unanswered, url);
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        m_record->Add(&m_record->served, url);
        auto* buffer = new QBuffer(job);
        buffer->setData(content);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

private:
    bool Answer(const QUrl& url, QByteArray* content, QByteArray* type)
    {
        if (!m_document)
            return false;
        if (url.scheme() == QLatin1String(kPartScheme))
            return Part(url.path(QUrl::FullyDecoded), true, content, type);
        if (url.host() != m_host)
            return false;  // an earlier document's address
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.isEmpty() || path == QLatin1String("/")) {
            // Once per document: the page loads nothing that could ask for
            // it again, and a second answer would be a second copy of it.
            if (m_document->kind() != PreviewDocument::Kind::Html || m_pageServed)
                return false;
            m_pageServed = true;
            *content = ServedHtml(m_document->Text(), m_document->Truncated());
            *type = QByteArrayLiteral("text/html");
            return true;
        }
        return Part(path.mid(1), false, content, type);
    }

    // What is left of the cap goes to the document first: a part that does
    // not fit is refused before it is looked up or decoded again.
    // So do the pixels of pictures, which the engine holds decoded: past
    // kPreviewServedPixels, a picture is refused whatever its file's size.
    bool Part(const QString& reference, bool cid, QByteArray* content, QByteArray* type)
    {
        if (!m_document->FindPart(reference, cid, kPreviewServedCap - m_partBytesServed, content, type))
            return false;
        const qint64 pixels = type->startsWith("image/") && *type != "image/svg+xml" ? PicturePixels(*content) : 0;
        if (pixels < 0 || m_pixelsServed + pixels > kPreviewServedPixels) {
            content->clear();
            return false;
        }
        m_partBytesServed += content->size();
        m_pixelsServed += pixels;
        return true;
    }

    std::shared_ptr<HtmlViewerRecord> m_record;
    std::shared_ptr<const PreviewDocument> m_document;
    QString m_host;
    bool m_pageServed = false;
    qint64 m_partBytesServed = 0;
    qint64 m_pixelsServed = 0;
};

// -------------------------------------------------------------- interceptor

class BlockingInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    BlockingInterceptor(std::shared_ptr<HtmlViewerRecord> record, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_record(std::move(record))
    {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (IsOwnScheme(info.requestUrl()))
            return;
        m_record->Add(&m_record->blocked, info.requestUrl());
        info.block(true);
    }

private:
    std::shared_ptr<HtmlViewerRecord> m_record;
};

// --------------------------------------------------------------------- page

class PreviewPage : public QWebEnginePage {
public:
    PreviewPage(QWebEngineProfile* profile, std::shared_ptr<HtmlViewerRecord> record, QObject* parent)
        : QWebEnginePage(profile, parent), m_record(std::move(record))
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        // Nothing to go back or forward to.
        connect(this, &QWebEnginePage::loadFinished, this, [this] { history()->clear(); });
    }

    // The one main-frame navigation the viewer itself starts.
    void Expect(const QUrl& url) { m_expected = url; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // No frames: a frame is a document of its own, which could turn
        // lookups on again or show the page inside itself.
        if (isMainFrame && !m_expected.isEmpty() && url == m_expected && type != NavigationTypeLinkClicked) {
            m_expected.clear();
            return true;
        }
        m_record->Add(&m_record->refusedNavigations, url);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

private:
    std::shared_ptr<HtmlViewerRecord> m_record;
    QUrl m_expected;
};

// ------------------------------------------------------------------- viewer

CSafeHtmlView::CSafeHtmlView(QWidget* parent) : QWebEngineView(parent), m_record(std::make_shared<HtmlViewerRecord>())
{
    // A profile without a storage name is off the record: nothing is written
    // to disk, and it shares nothing with any other viewer.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    LimitEngineZygotes();
    m_handler = new PreviewSchemeHandler(m_record, this);
    m_interceptor = new BlockingInterceptor(m_record, this);
    m_profile->installUrlSchemeHandler(kDocumentScheme, m_handler);
    m_profile->installUrlSchemeHandler(kPartScheme, m_handler);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });

    QWebEngineSettings* settings = m_profile->settings();
    using S = QWebEngineSettings;
    for (S::WebAttribute off : {S::JavascriptEnabled,
                                S::JavascriptCanOpenWindows,
                                S::JavascriptCanAccessClipboard,
                                S::JavascriptCanPaste,
                                S::LocalStorageEnabled,
                                S::LocalContentCanAccessRemoteUrls,
                                S::LocalContentCanAccessFileUrls,
                                S::HyperlinkAuditingEnabled,
                                S::ErrorPageEnabled,
                                S::PluginsEnabled,
                                S::FullScreenSupportEnabled,
                                S::ScreenCaptureEnabled,
                                S::WebGLEnabled,
                                S::Accelerated2dCanvasEnabled,
                                S::AutoLoadIconsForPage,
                                S::TouchIconsEnabled,
                                S::AllowRunningInsecureContent,
                                S::AllowGeolocationOnInsecureOrigins,
                                S::AllowWindowActivationFromJavaScript,
                                S::DnsPrefetchEnabled,
                                S::PdfViewerEnabled,
                                S::NavigateOnDropEnabled,
                                S::FocusOnNavigationEnabled})
        settings->setAttribute(off, false);
    settings->setAttribute(S::AutoLoadImages, true);  // the document's own cid: images
    settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);

    m_page = new PreviewPage(m_profile, m_record, this);
    // Page processes inherit their zygote's limit; one made otherwise is
    // limited when the page names it. One that ends, for the limit or
    // otherwise, leaves a notice where its page was.
    connect(m_page, &QWebEnginePage::renderProcessPidChanged, this, [](qint64 pid) { LimitPageProcess(pid); });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    EndPage();
            });
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
}

CSafeHtmlView::~CSafeHtmlView()
{
    // The page goes before its profile, and both before the handlers they use.
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void CSafeHtmlView::ShowDocument(std::shared_ptr<const PreviewDocument> document)
{
    m_pageEnded = false;
    Load(std::move(document));
}

void CSafeHtmlView::EndPage()
{
    // Once: the notice itself never ends its process, and if it did the
    // viewer would not try again.
    if (m_pageEnded)
        return;
    m_pageEnded = true;
    Load(PreviewDocument::FromHtml(kPageEndedNotice));
}

void CSafeHtmlView::Load(std::shared_ptr<const PreviewDocument> document)
{
    static quint64 serial = 0;
    const QString host = QStringLiteral("doc%1").arg(++serial);
    m_handler->SetDocument(std::move(document), host);
    *m_record = HtmlViewerRecord();
    const QUrl url(QStringLiteral("%1://%2/").arg(QLatin1String(kDocumentScheme), host));
    m_url = url;
    m_page->Expect(url);
    m_page->load(url);
}

std::shared_ptr<const PreviewDocument> CSafeHtmlView::Document() const
{
    return m_handler->Document();
}

QUrl CSafeHtmlView::DocumentUrl() const
{
    return m_url;
}

const HtmlViewerRecord& CSafeHtmlView::Record() const
{
    return *m_record;
}
