/*
 * Decides whether a parent's rectangle needs a pop-up with its full text, then shows that text in
 * a frameless window that ignores input. ComputeTipGeometry builds the shown text, measures it
 * with the tip's font and sets the show flag. CTitleTip::Show uses that result, places the window
 * on screen and records the hover rectangle. The event filter, installed on the parent and on the
 * whole application, hides the window. CSysImageList keeps one shared icon per extension and size
 * in a static hash.
 */
#include "app/title_tip.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {
// The tip's top-left sits this many pixels right of and below the title rectangle's top-left.
constexpr int kOffset = 20;
// Added once to width and height; paintEvent insets the text by half of it on each side.
constexpr int kPadding = 4;
}  // namespace

TipGeometry ComputeTipGeometry(const QRect& titleRect, const QString& text, int xOffset, const QFontMetrics& fm)
{
    TipGeometry g;
    g.text = QLatin1Char(' ') + text + QLatin1Char(' ');
    // Example: "a;b" becomes " a\nb ", two lines with hasBreaks true, so it shows even when it
    // fits.
    g.text.replace(QLatin1Char(';'), QLatin1Char('\n'));
    g.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    g.hasBreaks = g.text.contains(QLatin1Char('\n'));
    // Sized from the real font over every line: fixed per-character cells
    // cut most text in proportional fonts.
    const QStringList lines = g.text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    // Example: lineSpacing 16 and two lines give 16*2+4 = 36 pixels.
    const int height = fm.lineSpacing() * int(lines.size()) + kPadding;
    g.rect = QRect(titleRect.left() + kOffset, titleRect.top() + kOffset, width + kPadding + xOffset, height);
    g.show = g.rect.right() > titleRect.right() - xOffset || g.hasBreaks;
    return g;
}

CTitleTip::CTitleTip(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput), m_parent(parent)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent)
        parent->installEventFilter(this);
    // The application-wide filter also sees clicks and keys aimed at other widgets and the
    // application's deactivation.
    qApp->installEventFilter(this);
}

CTitleTip::~CTitleTip()
{
    qApp->removeEventFilter(this);
}

void CTitleTip::Show(const QRect& titleRect, const QString& text, int xOffset, const QRect* hoverRect,
                     const QFont* font, const QColor& textColor, const QColor& backColor)
{
    // A tip already visible is not moved or refreshed: Hide must come before a new Show.
    if (!m_parent || titleRect.isEmpty() || isVisible())
        return;
    if (!QGuiApplication::focusWindow())
        return;
    // The font is set before measuring so the size fits the text as paintEvent draws it.
    setFont(font ? *font : m_parent->font());
    const TipGeometry g = ComputeTipGeometry(titleRect, text, xOffset, QFontMetrics(this->font()));
    if (!g.show)
        return;
    m_text = g.text;
    m_textColor = textColor;
    m_backColor = backColor;
    // g.rect is in the parent's coordinates; the tip is a top-level window, so it needs global
    // ones.
    QRect screenRect(m_parent->mapToGlobal(g.rect.topLeft()), g.rect.size());
    if (QScreen* screen = m_parent->screen()) {
        // Kept on the screen, so a tip near the right edge is still readable.
        const QRect avail = screen->availableGeometry();
        // Right and bottom are clamped before left and top, so a tip larger than the screen keeps
        // its top-left corner visible.
        screenRect.moveRight(std::min(screenRect.right(), avail.right()));
        screenRect.moveBottom(std::min(screenRect.bottom(), avail.bottom()));
        screenRect.moveLeft(std::max(screenRect.left(), avail.left()));
        screenRect.moveTop(std::max(screenRect.top(), avail.top()));
    }
    setGeometry(screenRect);
    // Without a hover rectangle, the title rectangle grown by one pixel right and down is used.
    m_hover = hoverRect ? *hoverRect : titleRect.adjusted(0, 0, 1, 1);
    show();
    raise();
    update();
}

void CTitleTip::Hide()
{
    hide();
}

void CTitleTip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor back = m_backColor.isValid() ? m_backColor : palette().color(QPalette::ToolTipBase);
    const QColor fore = m_textColor.isValid() ? m_textColor : palette().color(QPalette::ToolTipText);
    p.fillRect(rect(), back);
    p.setPen(fore);
    p.drawText(rect().adjusted(kPadding / 2, kPadding / 2, -kPadding / 2, -kPadding / 2),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
    p.setPen(palette().color(QPalette::Shadow));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool CTitleTip::eventFilter(QObject* watched, QEvent* event)
{
    // While hidden, the filter hides nothing.
    if (!isVisible())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        if (watched == m_parent) {
            // The position is in the parent's coordinates, like m_hover.
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (!m_hover.contains(pos))
                hide();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ApplicationDeactivate:
        hide();
        break;
    case QEvent::Leave:
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
        // Leaving, focus loss and deactivation hide the tip only when they happen to the parent.
        if (watched == m_parent)
            hide();
        break;
    default:
        break;
    }
    // The event always goes on to its receiver.
    return QWidget::eventFilter(watched, event);
}

namespace {
QHash<QString, QIcon>& IconCache()
{
    // Function-local static: built on first use and shared by every call for the rest of the run.
    static QHash<QString, QIcon> cache;
    return cache;
}
}  // namespace

QIcon CSysImageList::IconFor(const QString& fileName, bool small)
{
    // Only the part after the last dot counts, lowercased: "Report.TXT" with small gives key
    // "txt/s", and every name without a dot shares the key "/s".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot >= 0 ? fileName.mid(dot + 1).toLower() : QString();
    const QString key = suffix + (small ? QStringLiteral("/s") : QStringLiteral("/l"));
    auto& cache = IconCache();
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QIcon icon;
    if (!suffix.isEmpty()) {
        // A made-up name with the suffix lets the type be found by extension alone.
        const QMimeType mime =
            QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(mime.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(mime.genericIconName());
    }
    if (icon.isNull())
        icon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    cache.insert(key, icon);
    return icon;
}

int CSysImageList::CacheSize()
{
    // At most two entries per suffix, one small and one large.
    return int(IconCache().size());
}
