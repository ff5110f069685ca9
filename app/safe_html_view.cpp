#include "app/safe_html_view.h"

#include "app/preview_document.h"

#include <QBuffer>
#include <QCoreApplication>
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

#include <unistd.h>

namespace {

// The document of a viewer is pstview://doc<n>/ (a fresh n for every
// document, so nothing of an earlier one is taken for it); its parts are
// named by cid: references, as message HTML writes them, and relative
// references resolve inside the document's address.
const QByteArray kDocumentScheme = QByteArrayLiteral("pstview");
const QByteArray kPartScheme = QByteArrayLiteral("cid");

bool IsOwnScheme(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String(kDocumentScheme) || scheme == QLatin1String(kPartScheme);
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
            m_record->unanswered << url.toString();
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        m_record->served << url.toString();
        auto* buffer = new QBuffer(job);
        buffer->setData(content);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

private:
    bool Answer(const QUrl& url, QByteArray* content, QByteArray* type) const
    {
        if (!m_document)
            return false;
        if (url.scheme() == QLatin1String(kPartScheme))
            return m_document->FindPart(url.path(QUrl::FullyDecoded), true, content, type);
        if (url.host() != m_host)
            return false;  // an earlier document's address
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.isEmpty() || path == QLatin1String("/")) {
            if (m_document->kind() != PreviewDocument::Kind::Html)
                return false;
            // The text is decoded already; the byte order mark makes the
            // engine read it as UTF-8 whatever its <meta> says.
            *content = QByteArrayLiteral("\xEF\xBB\xBF") + m_document->Text().toUtf8();
            *type = QByteArrayLiteral("text/html");
            return true;
        }
        return m_document->FindPart(path.mid(1), false, content, type);
    }

    std::shared_ptr<HtmlViewerRecord> m_record;
    std::shared_ptr<const PreviewDocument> m_document;
    QString m_host;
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
        m_record->blocked << info.requestUrl().toString();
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
        if (isMainFrame) {
            if (!m_expected.isEmpty() && url == m_expected && type != NavigationTypeLinkClicked) {
                m_expected.clear();
                return true;
            }
        } else if (IsOwnScheme(url) && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted) {
            return true;  // a frame showing one of the document's parts
        }
        m_record->refusedNavigations << url.toString();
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
    static quint64 serial = 0;
    const QString host = QStringLiteral("doc%1").arg(++serial);
    m_handler->SetDocument(std::move(document), host);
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
