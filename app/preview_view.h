#pragma once
// The preview pane: a drawn header (frame in the colour of the item kind,
// subject, From, Date, To, the attachment names with their icons) over the
// body, and for journal entries, tasks, appointments, contacts and
// distribution lists the labelled item text beside it. Outside an item it
// shows the status pages that lie beside the executable.
#include "engine/item_types.h"

#include <QFont>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <memory>

class QListWidget;
class QPlainTextEdit;
class QTextEdit;
class CSafeHtmlView;
class PreviewDocument;

// The body: a plain text box (short texts and plain-text bodies), a formatted
// text box (RTF bodies) and the locked-down HTML viewer (HTML bodies and the
// status pages); exactly one is shown. The HTML viewer is made when the first
// HTML is shown.
class CPreviewBodyDlg : public QWidget {
    Q_OBJECT
public:
    enum class Viewer { Text, Rich, Html };
    // RTF files are read up to this size; the rest is not shown.
    static constexpr qint64 kMaxRtfBytes = 32LL << 20;

    explicit CPreviewBodyDlg(QWidget* parent = nullptr);

    // The text box with a plain text.
    void ShowText(const QString& text);
    // The body of a MIME document (or of a bare HTML or text file), opened by
    // the path exactly as given: HTML in the HTML viewer, plain text in the
    // text box, a missing file as an empty text. folderFiles lets the page
    // load files of its own folder (the status pages only).
    void ShowHtmlFile(const QString& path, bool folderFiles = false);
    // An RTF body: formatted, or the HTML it encapsulates in the HTML viewer;
    // a file that is not RTF as plain text. A file that cannot be read shows
    // an empty text and gives false.
    bool ShowRtfFile(const QString& path);

    Viewer Shown() const { return m_shown; }
    bool BrowserShown() const { return m_shown == Viewer::Html; }
    // The text of the text box.
    QString Text() const;
    QPlainTextEdit* TextBox() const { return m_text; }
    QTextEdit* RichBox() const { return m_rich; }
    // Null until the first HTML was shown.
    CSafeHtmlView* Browser() const { return m_browser; }
    // The HTML viewer is what the body shows: the page given last has loaded.
    bool PageShown() const;
    // The document last given to the HTML viewer.
    std::shared_ptr<const PreviewDocument> HtmlDocument() const { return m_document; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowDocument(const std::shared_ptr<const PreviewDocument>& document);
    void Show(Viewer viewer);

    QPlainTextEdit* m_text;
    QTextEdit* m_rich;
    CSafeHtmlView* m_browser = nullptr;
    std::shared_ptr<const PreviewDocument> m_document;
    Viewer m_shown = Viewer::Text;
    // The HTML viewer keeps drawing its last page until the next one has
    // loaded: a blank cover lies over it meanwhile, so that nothing of an
    // earlier item or file shows under a new header or status page. The
    // viewer itself stays visible: a hidden page is never laid out, and a
    // page holding an <object> or <embed> asks for it only once laid out,
    // so its load would never end.
    QWidget* m_cover = nullptr;
    bool m_htmlLoading = false;
};

class CZephrinMailPreviewView;

// The view as the engine's preview sink (the calls of an item's opening).
class CPreviewSink : public IPreviewSink {
public:
    explicit CPreviewSink(CZephrinMailPreviewView& view) : m_view(view) {}
    void ShowPage(const QString& documentPath) override;
    void ShowRtfBody(const QString& rtfPath) override;
    void ShowAttachments(const std::vector<QString>& names) override;
    void SetTo(const QString& text) override;
    void SetItemDetails(const QString& text) override;

private:
    CZephrinMailPreviewView& m_view;
};

// Where the children of the view go.
struct PreviewLayout {
    QRect body;
    QRect attachments;
    QRect details;
};

class CZephrinMailPreviewView : public QWidget {
    Q_OBJECT
public:
    CZephrinMailPreviewView(const QString& pageFolder, QWidget* parent = nullptr);
    ~CZephrinMailPreviewView() override;

    // The layout for a view of cx x cy: the status pages fill it; otherwise
    // the header takes the top, and journal entries, tasks, appointments,
    // contacts and distribution lists put the details box on the left half.
    // Sizes below zero are clamped to zero.
    static PreviewLayout LayoutPanes(bool fullPage, bool withAttachments, int kind, int cx, int cy);
    // The frame colour of an item kind (grey for mail and unknown kinds).
    static QColor KindColor(int kind);

    // A status page (by its name after a folder part) fills the pane; any
    // other document gets the header. The path is used exactly as given.
    void ShowPage(const QString& path);
    bool ShowRtfBody(const QString& path);
    // Names without a '.' get ".msg"; the list shows them last to first.
    void ShowAttachments(const QStringList& names);
    void SetHeader(const QString& from, const QString& subject, int kind);
    void SetTo(const QString& to);
    void SetDate(const QString& date);
    void SetItemDetails(const QString& text);
    // Empties the body, the attachment names and the details, so that an
    // opening that fails never leaves the previous item's body under the new
    // header. Called before an item is opened.
    void ClearBody();

    CPreviewBodyDlg* GetBodyDlg() const { return m_body; }
    IPreviewSink* Sink() { return &m_sink; }
    bool FullPage() const { return m_fullPage; }
    bool AttachmentsShown() const { return m_attachmentsShown; }
    int Kind() const { return m_kind; }
    QString To() const { return m_to; }
    QString Date() const { return m_date; }
    // The page last given to ShowPage.
    QString PagePath() const { return m_pagePath; }
    QListWidget* AttachmentList() const { return m_attachments; }
    QPlainTextEdit* DetailsBox() const { return m_details; }
    // How often a header line was shortened to its box: once for each new
    // text, width or font, not on every paint.
    int HeaderShortenings() const { return m_headerShortenings; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A header line as drawn, kept until its text, box width or font changes.
    struct HeaderLine {
        QString text;
        int width = -1;
        QFont font;
        QString shown;
    };
    enum HeaderSlot { kSubjectLine, kAttachmentsLabel, kToLabel, kToLine, kFromLine, kDateLine, kHeaderLines };

    void ApplyLayout(bool withAttachments);
    const QString& ShownHeader(HeaderSlot slot, const QString& text, const QFontMetrics& metrics, const QFont& font,
                               int width);

    CPreviewBodyDlg* m_body;
    QListWidget* m_attachments;
    QPlainTextEdit* m_details;
    CPreviewSink m_sink;
    QString m_from = QStringLiteral("From");
    QString m_to = QStringLiteral("To");
    QString m_subject;
    QString m_date = QStringLiteral("Date");
    QString m_pagePath;
    int m_kind = -1;
    bool m_attachmentsFlag = false;
    bool m_attachmentsShown = false;
    bool m_fullPage = true;
    HeaderLine m_header[kHeaderLines];
    int m_headerShortenings = 0;
    static constexpr int kMargin = 7;
    static constexpr int kHeaderHeight = 100;
};
