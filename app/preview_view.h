#pragma once
// The preview pane: a drawn header (frame in the colour of the item kind,
// subject, From, Date, To) over the body, which is either an HTML page or a
// plain text. Outside an item it shows the status pages that lie beside the
// executable. Opening items comes with a later part of the program.
#include <QTextBrowser>
#include <QWidget>

class QPlainTextEdit;
class QListWidget;

// A text browser that loads nothing by itself: every resource a page names
// is answered here, so no local file or network address is ever read.
class SandboxedBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit SandboxedBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

class CPreviewBodyDlg : public QWidget {
    Q_OBJECT
public:
    explicit CPreviewBodyDlg(QWidget* parent = nullptr);
    // The rich edit with a plain text; the browser hidden.
    void ShowText(const QString& text);
    // The browser with an HTML (or single-page MIME HTML) file.
    void ShowHtmlFile(const QString& path);
    bool BrowserShown() const { return m_browserShown; }
    QString Text() const;
    SandboxedBrowser* Browser() const { return m_browser; }
    QPlainTextEdit* TextBox() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SandboxedBrowser* m_browser;
    QPlainTextEdit* m_text;
    bool m_browserShown = false;
};

class CZephrinMailPreviewView : public QWidget {
    Q_OBJECT
public:
    CZephrinMailPreviewView(const QString& pageFolder, QWidget* parent = nullptr);

    void ShowPage(const QString& path);
    void SetHeader(const QString& from, const QString& subject, int kind);
    void SetTo(const QString& to);
    void SetDate(const QString& date);
    CPreviewBodyDlg* GetBodyDlg() const { return m_body; }
    bool FullPage() const { return m_fullPage; }
    // The page last given to ShowPage.
    QString PagePath() const { return m_pagePath; }

    // The frame colour of an item kind (grey for mail and unknown kinds).
    static QColor KindColor(int kind);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutPanes(bool withAttachments);

    CPreviewBodyDlg* m_body;
    QListWidget* m_attachments;
    QPlainTextEdit* m_details;
    QString m_from = QStringLiteral("From");
    QString m_to = QStringLiteral("To");
    QString m_subject;
    QString m_date = QStringLiteral("Date");
    QString m_pagePath;
    int m_kind = -1;
    bool m_attachmentsFlag = false;
    bool m_attachmentsShown = false;
    bool m_fullPage = true;
    static constexpr int kMargin = 7;
    static constexpr int kHeaderHeight = 100;
};

// The HTML part of a MIME HTML file (or the whole text of an HTML file). Reads
// at most a few megabytes; the empty text when nothing can be read.
QString ReadPageHtml(const QString& path);
