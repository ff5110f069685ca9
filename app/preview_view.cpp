#include "app/preview_view.h"

#include "app/preview_document.h"
#include "app/rtf_document.h"
#include "app/safe_html_view.h"
#include "app/shown_text.h"
#include "app/strings.h"
#include "app/title_tip.h"
#include "platform/rtf_reader.h"
#include "platform/rtf_to_text.h"

#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <QWebEnginePage>

namespace {

// Shown under a body that was cut at the read limit.
const QString kBodyCutNotice = QStringLiteral("[The rest of this body is not shown: it is larger than %1 MB.]");

QString CutNotice(qint64 limit)
{
    return kBodyCutNotice.arg(limit >> 20);
}

// Characters of a header text measured for its line: more than the widest
// box holds.
constexpr qsizetype kHeaderChars = 4096;

// Item kinds whose labelled text is shown beside the body.
bool HasDetails(int kind)
{
    return kind == ITEM_KIND_JOURNAL || kind == ITEM_KIND_TASK || kind == ITEM_KIND_APPOINTMENT ||
           kind == ITEM_KIND_CONTACT || kind == ITEM_KIND_DIST_LIST;
}

// A rectangle given by its edges; a negative width or height becomes zero.
QRect Span(int left, int top, int right, int bottom)
{
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

}  // namespace

// ------------------------------------------------------------ CPreviewBodyDlg

CPreviewBodyDlg::CPreviewBodyDlg(QWidget* parent) : QWidget(parent)
{
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setContextMenuPolicy(Qt::NoContextMenu);
    m_rich = new QTextEdit(this);
    m_rich->setReadOnly(true);
    m_rich->setAcceptRichText(false);
    m_rich->setUndoRedoEnabled(false);
    m_rich->setFrameShape(QFrame::NoFrame);
    m_rich->setContextMenuPolicy(Qt::NoContextMenu);
    // RTF's default tab stops are half an inch apart.
    m_rich->setTabStopDistance(m_rich->logicalDpiX() / 2.0);
    m_rich->hide();
}

void CPreviewBodyDlg::Show(Viewer viewer)
{
    m_shown = viewer;
    m_text->setVisible(viewer == Viewer::Text);
    m_rich->setVisible(viewer == Viewer::Rich);
    if (m_browser) {
        m_browser->setVisible(viewer == Viewer::Html);
        m_cover->setVisible(viewer == Viewer::Html && m_htmlLoading);
        m_cover->raise();
    }
}

void CPreviewBodyDlg::ShowText(const QString& text)
{
    m_text->setPlainText(ShownPlainText(text));
    Show(Viewer::Text);
}

void CPreviewBodyDlg::ShowDocument(const std::shared_ptr<const PreviewDocument>& document)
{
    if (document->kind() != PreviewDocument::Kind::Html) {
        QString text = document->Text();
        if (document->Truncated())
            text += QStringLiteral("\n\n") + CutNotice(kPreviewPartCap);
        ShowText(text);
        return;
    }
    if (!m_browser) {
        m_browser = new CSafeHtmlView(this);
        m_browser->setGeometry(rect());
        m_cover = new QWidget(this);
        m_cover->setAutoFillBackground(true);
        m_cover->setBackgroundRole(QPalette::Base);
        m_cover->setGeometry(rect());
        // A load that ends, done or failed, for a page given earlier is no
        // sign that the page shown last has arrived.
        connect(m_browser->page(), &QWebEnginePage::loadFinished, this, [this] {
            if (!m_htmlLoading || m_browser->page()->url() != m_browser->DocumentUrl())
                return;
            m_htmlLoading = false;
            Show(m_shown);
        });
    }
    m_document = document;
    m_htmlLoading = true;
    m_browser->ShowDocument(document);
    // Nothing shows until the page has loaded: the text and the formatted
    // box are hidden too, so none of their earlier texts stands in for it.
    Show(Viewer::Html);
}

void CPreviewBodyDlg::ShowHtmlFile(const QString& path, bool folderFiles)
{
    ShowDocument(PreviewDocument::Open(path, folderFiles));
}

bool CPreviewBodyDlg::ShowRtfFile(const QString& path)
{
    QFile file(path);
    QByteArray rtf;
    if (file.open(QIODevice::ReadOnly))
        rtf = file.read(kMaxRtfBytes);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // Never leave the previous item's body under the new header.
        ShowText(QString());
        return false;
    }
    const bool cut = !file.atEnd();
    if (!LooksLikeRtf(rtf)) {
        QString text = DecodeBodyText(rtf, QString(), false);
        if (cut)
            text += QStringLiteral("\n\n") + CutNotice(kMaxRtfBytes);
        ShowText(text);
        return true;
    }
    QString html;
    if (RtfToHtml(rtf, &html)) {
        ShowDocument(PreviewDocument::FromHtml(html));
        return true;
    }
    const RtfShownCut shownCut = FillRtfDocument(m_rich->document(), rtf);
    if (shownCut != RtfShownCut::None || cut) {
        QTextCursor end(m_rich->document());
        end.movePosition(QTextCursor::End);
        end.beginEditBlock();
        end.insertBlock();
        end.insertText(shownCut != RtfShownCut::None ? RtfShownCutNotice(shownCut) : CutNotice(kMaxRtfBytes),
                       QTextCharFormat());
        end.endEditBlock();
    }
    Show(Viewer::Rich);
    return true;
}

bool CPreviewBodyDlg::PageShown() const
{
    return m_shown == Viewer::Html && m_browser && !m_htmlLoading && m_browser->isVisible();
}

QString CPreviewBodyDlg::Text() const
{
    return m_text->toPlainText();
}

void CPreviewBodyDlg::resizeEvent(QResizeEvent*)
{
    m_text->setGeometry(rect());
    m_rich->setGeometry(rect());
    if (m_browser) {
        m_browser->setGeometry(rect());
        m_cover->setGeometry(rect());
    }
}

// --------------------------------------------------------------- CPreviewSink

void CPreviewSink::ShowPage(const QString& documentPath)
{
    m_view.ShowPage(documentPath);
}

void CPreviewSink::ShowRtfBody(const QString& rtfPath)
{
    m_view.ShowRtfBody(rtfPath);
}

void CPreviewSink::ShowAttachments(const std::vector<QString>& names)
{
    m_view.ShowAttachments(QStringList(names.begin(), names.end()));
}

void CPreviewSink::SetTo(const QString& text)
{
    m_view.SetTo(text);
}

void CPreviewSink::SetItemDetails(const QString& text)
{
    m_view.SetItemDetails(text);
}

// ----------------------------------------------------- CZephrinMailPreviewView

CZephrinMailPreviewView::CZephrinMailPreviewView(const QString& pageFolder, QWidget* parent)
    : QWidget(parent), m_sink(*this)
{
    // Everything is painted here; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_body = new CPreviewBodyDlg(this);
    m_attachments = new QListWidget(this);
    m_attachments->setViewMode(QListView::ListMode);
    m_attachments->setFlow(QListView::TopToBottom);
    m_attachments->setWrapping(true);
    m_attachments->setIconSize(QSize(16, 16));
    m_attachments->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_attachments->setContextMenuPolicy(Qt::NoContextMenu);
    m_attachments->setFrameShape(QFrame::NoFrame);
    m_attachments->setFocusPolicy(Qt::NoFocus);  // names only: nothing to act on
    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setContextMenuPolicy(Qt::NoContextMenu);
    ShowPage(pageFolder + Txt::kStatusPageSelFolder);
}

CZephrinMailPreviewView::~CZephrinMailPreviewView() = default;

QColor CZephrinMailPreviewView::KindColor(int kind)
{
    switch (kind) {
    case ITEM_KIND_JOURNAL:
        return FromColorRef(0x00008000);
    case ITEM_KIND_TASK:
        return FromColorRef(0x005555FF);
    case ITEM_KIND_APPOINTMENT:
        return FromColorRef(0x00FF5050);
    case ITEM_KIND_CONTACT:
        return FromColorRef(0x0080BFFF);
    case ITEM_KIND_STICKY_NOTE:
        return FromColorRef(0x0080FFFF);
    default:
        return FromColorRef(0x00858585);
    }
}

PreviewLayout CZephrinMailPreviewView::LayoutPanes(bool fullPage, bool withAttachments, int kind, int cx, int cy)
{
    const int m = kMargin;
    PreviewLayout layout;
    if (fullPage) {
        layout.body = QRect(2 * m, 2 * m, std::max(0, cx - 4 * m), std::max(0, cy - 4 * m));
        return layout;
    }
    const int x = HasDetails(kind) ? cx / 2 + m : 2 * m;
    if (withAttachments) {
        layout.body = Span(x, 3 * m + 110, cx - 2 * m, cy - 2 * m);
        layout.attachments = QRect(2 * m + 100, 75, std::max(0, cx - 4 * m - 100), 35);
        layout.details = Span(2 * m, 3 * m + 110, x, cy - 2 * m);
    } else {
        layout.body = Span(x, 5 * m + 95, cx - 2 * m, cy - 2 * m);
        layout.details = Span(2 * m, 5 * m + 75, x, cy - 2 * m);
    }
    return layout;
}

void CZephrinMailPreviewView::ApplyLayout(bool withAttachments)
{
    if (!m_fullPage)
        m_attachmentsShown = withAttachments;
    const PreviewLayout layout = LayoutPanes(m_fullPage, withAttachments, m_kind, width(), height());
    m_body->setGeometry(layout.body);
    m_attachments->setGeometry(layout.attachments);
    m_details->setGeometry(layout.details);
}

void CZephrinMailPreviewView::ShowPage(const QString& path)
{
    // Only this test looks at the lower-cased path; the file is opened by the
    // path as given. The name must follow a folder part (position > 0).
    const QString lower = path.toLower();
    m_fullPage = false;
    for (const QString& page :
         {Txt::kStatusPageCompleted, Txt::kStatusPageStopped, Txt::kStatusPageProgress, Txt::kStatusPageSelFolder}) {
        if (lower.indexOf(page.toLower()) > 0)
            m_fullPage = true;
    }
    m_pagePath = path;
    ApplyLayout(m_attachmentsFlag);
    m_body->ShowHtmlFile(path, m_fullPage);
    update();
}

bool CZephrinMailPreviewView::ShowRtfBody(const QString& path)
{
    m_fullPage = false;
    ApplyLayout(m_attachmentsFlag);
    const bool shown = m_body->ShowRtfFile(path);
    update();
    return shown;
}

void CZephrinMailPreviewView::ShowAttachments(const QStringList& names)
{
    m_attachments->clear();
    for (const QString& name : names) {
        const QString shown = name.contains(QLatin1Char('.')) ? name : name + QStringLiteral(".msg");
        m_attachments->insertItem(0, new QListWidgetItem(CSysImageList::IconFor(shown), shown));
    }
    m_attachmentsFlag = !names.isEmpty();
    ApplyLayout(m_attachmentsFlag);
    update();
}

void CZephrinMailPreviewView::SetHeader(const QString& from, const QString& subject, int kind)
{
    m_from = from;
    m_subject = subject;
    m_kind = kind;
    ApplyLayout(false);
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

void CZephrinMailPreviewView::SetItemDetails(const QString& text)
{
    // A field of the item can be as long as its body, and this box lays a
    // line out as one piece too.
    m_details->setPlainText(ShownPlainText(text, u"text"));
}

void CZephrinMailPreviewView::ClearBody()
{
    m_body->ShowText(QString());
    m_attachments->clear();
    m_details->clear();
}

void CZephrinMailPreviewView::resizeEvent(QResizeEvent*)
{
    ApplyLayout(m_attachmentsFlag);
}

const QString& CZephrinMailPreviewView::ShownHeader(HeaderSlot slot, const QString& text, const QFontMetrics& metrics,
                                                    const QFont& font, int width)
{
    HeaderLine& line = m_header[slot];
    // The same text at the same width and font is drawn as it was last time.
    // The line holds its text, so a text at the same address is unchanged.
    const bool sameText =
        line.text.size() == text.size() && (line.text.constData() == text.constData() || line.text == text);
    if (sameText && line.width == width && line.font == font)
        return line.shown;
    ++m_headerShortenings;
    line.text = text;
    line.width = width;
    line.font = font;
    // No box is wide enough for more characters than this; measuring the
    // rest would only find it cut off.
    const QStringView head = QStringView(text).left(ShownPrefix(text, kHeaderChars));
    QString single = head.toString();
    single.replace(QLatin1Char('\r'), QLatin1Char(' '));
    single.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.shown = metrics.elidedText(single, Qt::ElideRight, width);
    if (head.size() < text.size() && line.shown == single) {
        // The text goes on past what was measured: it still ends in an
        // ellipsis.
        const QString ellipsis(QChar(0x2026));
        line.shown = metrics.elidedText(single, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
        if (line.shown == single)
            line.shown += ellipsis;
    }
    return line.shown;
}

void CZephrinMailPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int m = kMargin;
    const int r = width();
    const int b = height();
    const QColor frame = KindColor(m_kind);
    p.fillRect(QRect(0, 0, m, b), frame);
    p.fillRect(QRect(0, 0, r, m), frame);
    p.fillRect(QRect(r - m, 0, m, b), frame);
    p.fillRect(QRect(0, b - m, r, m), frame);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(QRect(m, m, r - 2 * m - 1, b - 2 * m - 1));
    if (m_fullPage)
        return;  // the page covers the rest

    const int y = m_attachmentsShown ? kHeaderHeight + 15 : kHeaderHeight - 5;
    p.setPen(QPen(FromColorRef(0x00C0C0C0), 1));
    p.drawLine(2 * m, y, r - 2 * m - 1, y);

    // Header texts come from the file: drawn as plain text, one line each,
    // cut with an ellipsis, from the top of their box.
    auto line = [this, &p](HeaderSlot slot, int left, int top, int right, const QString& text) {
        const QRect box = Span(left, top, right, top + p.fontMetrics().height());
        const QString& shown = ShownHeader(slot, text, p.fontMetrics(), p.font(), box.width());
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    };
    const QFont regular = font();
    QFont bold = regular;
    bold.setBold(true);
    p.setFont(regular);
    p.setPen(Qt::black);
    line(kSubjectLine, 3 * m, 3 * m, r - 3 * m, m_subject);
    p.setFont(bold);
    p.setPen(FromColorRef(0x00828282));
    if (m_attachmentsShown)
        line(kAttachmentsLabel, 3 * m, 3 * m + 55, r - 3 * m, QStringLiteral("Attachments:"));
    line(kToLabel, 3 * m, 3 * m + 39, r - 3 * m, QStringLiteral("To:"));
    p.setFont(regular);
    p.setPen(Qt::black);
    line(kToLine, 3 * m + 30, 3 * m + 39, r - 3 * m, m_to);
    line(kFromLine, 3 * m, 3 * m + 20, r - 3 * m - 200, m_from);
    line(kDateLine, r - 3 * m - 200, 3 * m + 20, r - 3 * m, m_date);
}
