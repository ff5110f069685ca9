#include "app/preview_view.h"

#include "app/strings.h"

#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>

namespace {
// The status pages are a few kilobytes; anything larger is not one of them.
constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;

QString HtmlPartOfMime(const QByteArray& data)
{
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\"\\r\\n;]+)\"?"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString head = QString::fromLatin1(data.left(4096));
    const QRegularExpressionMatch m = boundaryRe.match(head);
    if (!m.hasMatch())
        return QString();
    const QByteArray marker = "--" + m.captured(1).toLatin1();
    qsizetype pos = data.indexOf(marker);
    while (pos >= 0) {
        const qsizetype start = pos + marker.size();
        const qsizetype next = data.indexOf(marker, start);
        const QByteArray part = data.mid(start, next < 0 ? -1 : next - start);
        const qsizetype bodyAt = part.indexOf("\r\n\r\n") >= 0 ? part.indexOf("\r\n\r\n") + 4
                                                                 : part.indexOf("\n\n") >= 0 ? part.indexOf("\n\n") + 2
                                                                                             : -1;
        if (bodyAt > 0 && part.left(bodyAt).toLower().contains("content-type: text/html"))
            return QString::fromUtf8(part.mid(bodyAt));
        pos = next;
    }
    return QString();
}
}  // namespace

QString ReadPageHtml(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPageBytes)
        return QString();
    const QByteArray data = file.read(kMaxPageBytes);
    if (path.endsWith(QStringLiteral(".mht"), Qt::CaseInsensitive))
        return HtmlPartOfMime(data);
    return QString::fromUtf8(data);
}

// ----------------------------------------------------------- SandboxedBrowser

SandboxedBrowser::SandboxedBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
}

QVariant SandboxedBrowser::loadResource(int type, const QUrl&)
{
    // Returning null would let QTextDocument open the file itself.
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QString(QLatin1String(""));
}

// ------------------------------------------------------------ CPreviewBodyDlg

CPreviewBodyDlg::CPreviewBodyDlg(QWidget* parent) : QWidget(parent)
{
    m_browser = new SandboxedBrowser(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_browser->hide();
}

void CPreviewBodyDlg::ShowText(const QString& text)
{
    m_browser->hide();
    m_text->show();
    m_browserShown = false;
    m_text->setPlainText(text);
}

void CPreviewBodyDlg::ShowHtmlFile(const QString& path)
{
    m_text->hide();
    m_browser->show();
    m_browserShown = true;
    m_browser->setHtml(ReadPageHtml(path));
}

QString CPreviewBodyDlg::Text() const
{
    return m_text->toPlainText();
}

void CPreviewBodyDlg::resizeEvent(QResizeEvent*)
{
    m_browser->setGeometry(rect());
    m_text->setGeometry(rect());
}

// ----------------------------------------------------- CZephrinMailPreviewView

CZephrinMailPreviewView::CZephrinMailPreviewView(const QString& pageFolder, QWidget* parent) : QWidget(parent)
{
    m_body = new CPreviewBodyDlg(this);
    m_attachments = new QListWidget(this);
    m_attachments->setViewMode(QListView::ListMode);
    m_attachments->setFlow(QListView::LeftToRight);
    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    ShowPage(pageFolder + Txt::kStatusPageSelFolder);
}

QColor CZephrinMailPreviewView::KindColor(int kind)
{
    switch (kind) {
    case 6: return FromColorRef(0x00008000);   // journal
    case 7: return FromColorRef(0x005555FF);   // task
    case 8: return FromColorRef(0x00FF5050);   // appointment
    case 9: return FromColorRef(0x0080BFFF);   // contact
    case 10: return FromColorRef(0x0080FFFF);  // sticky note
    default: return FromColorRef(0x00858585);
    }
}

void CZephrinMailPreviewView::ShowPage(const QString& path)
{
    // The status pages fill the pane; any other document gets the header.
    // The name must follow a folder part (position > 0) to count.
    const QString lower = path.toLower();
    m_fullPage = false;
    for (const QString& page : {Txt::kStatusPageCompleted, Txt::kStatusPageStopped, Txt::kStatusPageProgress,
                                Txt::kStatusPageSelFolder}) {
        if (lower.indexOf(page.toLower()) > 0)
            m_fullPage = true;
    }
    m_pagePath = path;
    LayoutPanes(m_attachmentsFlag);
    m_body->ShowHtmlFile(path);
    update();
}

void CZephrinMailPreviewView::SetHeader(const QString& from, const QString& subject, int kind)
{
    m_from = from;
    m_subject = subject;
    m_kind = kind;
    LayoutPanes(false);
    m_attachmentsFlag = false;
    update();
}

void CZephrinMailPreviewView::SetTo(const QString& to)
{
    m_to = to;
    update();
}

void CZephrinMailPreviewView::SetDate(const QString& date)
{
    m_date = date;
    update();
}

void CZephrinMailPreviewView::resizeEvent(QResizeEvent*)
{
    LayoutPanes(m_attachmentsFlag);
}

void CZephrinMailPreviewView::LayoutPanes(bool withAttachments)
{
    const int m = kMargin;
    const int cx = width();
    const int cy = height();
    if (m_fullPage) {
        m_body->setGeometry(2 * m, 2 * m, std::max(0, cx - 4 * m), std::max(0, cy - 4 * m));
        m_attachments->setGeometry(0, 0, 0, 0);
        m_details->setGeometry(0, 0, 0, 0);
        return;
    }
    const bool detailed = m_kind == 6 || m_kind == 7 || m_kind == 8 || m_kind == 9 || m_kind == 11;
    const int x = detailed ? cx / 2 + m : 2 * m;
    auto span = [](int left, int top, int right, int bottom) {
        return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
    };
    m_attachmentsShown = withAttachments;
    if (withAttachments) {
        m_body->setGeometry(span(x, 3 * m + 110, cx - 2 * m, cy - 2 * m));
        m_attachments->setGeometry(2 * m + 100, 75, std::max(0, cx - 4 * m - 100), 35);
        m_details->setGeometry(span(2 * m, 3 * m + 110, x, cy - 2 * m));
    } else {
        m_body->setGeometry(span(x, 5 * m + 95, cx - 2 * m, cy - 2 * m));
        m_attachments->setGeometry(0, 0, 0, 0);
        m_details->setGeometry(span(2 * m, 5 * m + 75, x, cy - 2 * m));
    }
}

void CZephrinMailPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int m = kMargin;
    const QRect r = rect();
    const QColor frame = KindColor(m_kind);
    p.fillRect(QRect(0, 0, m, r.height()), frame);
    p.fillRect(QRect(0, 0, r.width(), m), frame);
    p.fillRect(QRect(r.width() - m, 0, m, r.height()), frame);
    p.fillRect(QRect(0, r.height() - m, r.width(), m), frame);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(QRect(m, m, r.width() - 2 * m - 1, r.height() - 2 * m - 1));
    if (m_fullPage)
        return;

    const int y = m_attachmentsShown ? kHeaderHeight + 15 : kHeaderHeight - 5;
    p.setPen(FromColorRef(0x00C0C0C0));
    p.drawLine(2 * m, y, r.width() - 2 * m, y);

    // Header texts come from the file: drawn as plain text, one line each.
    auto line = [&p](const QRect& box, const QString& text) {
        const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, box.width()));
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    };
    const int right = r.width() - 3 * m;
    p.setPen(Qt::black);
    line(QRect(3 * m, 3 * m, right - 3 * m, 18), m_subject);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(FromColorRef(0x00828282));
    if (m_attachmentsShown)
        p.drawText(QPoint(3 * m, 3 * m + 55 + p.fontMetrics().ascent()), QStringLiteral("Attachments:"));
    p.drawText(QPoint(3 * m, 3 * m + 39 + p.fontMetrics().ascent()), QStringLiteral("To:"));
    p.setFont(font());
    p.setPen(Qt::black);
    line(QRect(3 * m + 30, 3 * m + 39, right - 3 * m - 30, 18), m_to);
    line(QRect(3 * m, 3 * m + 20, right - 200 - 3 * m, 18), m_from);
    line(QRect(right - 200, 3 * m + 20, 200, 18), m_date);
}
