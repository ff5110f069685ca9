/*
 * Lays out and paints the main toolbar's banner: a strip image, stretched sideways, fills the
 * space left of a fixed-size banner anchored at the right edge. BannerLayout computes all
 * rectangles from the widget size alone, and both PaintBanner and BannerToolBar::BannerRect use
 * it, so the area that reacts to the cursor and to clicks is the one that is painted. The banner
 * and strip pixmaps are rendered once and kept in function-local statics.
 */
#include "app/banner_toolbar.h"

#include "app/artwork.h"
#include "app/strings.h"

#include <QMouseEvent>
#include <QPainter>

BannerRects BannerLayout(int width, int height, const QSize& banner)
{
    const int wb = banner.width();
    const int hb = banner.height();
    BannerRects r;
    // One pixel lower than flush, so the banner meets the toolbar's bottom edge.
    r.banner = QRect(width - wb, height - hb + 1, wb, hb);
    // A negative width would mirror the strip; with no room left of the
    // banner the second stretch covers the toolbar anyway.
    if (width - wb > 0)
        r.stretch1 = QRect(0, height - hb, width - wb, hb);
    // With the 502-wide banner in an 800-pixel toolbar, stretch1 spans x 0..297 and the banner
    // starts at x 298; at width 400 stretch1 stays empty, the banner starts at x -102 and stretch2
    // is 400 wide.
    r.stretch2 = QRect(0, height - hb, width >= wb ? 217 : width, hb);
    return r;
}

QIcon ToolbarIcon(const QString& name, const QSize& size, int displayDepth)
{
    const QPixmap normal = Art::Pixmap(name, size);
    QIcon icon(normal);
    // The brighter hovered image is added only on displays deeper than 8 bits; otherwise the icon
    // has the normal pixmap alone.
    if (displayDepth > 8) {
        QImage hot = normal.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < hot.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(hot.scanLine(y));
            for (int x = 0; x < hot.width(); ++x) {
                const QRgb c = line[x];
                // Each colour channel moves a quarter of the way to 255: 100 becomes 100 + 155/4 =
                // 138, and 255 stays 255; alpha is kept as it was.
                const auto lift = [](int v) { return std::min(255, v + (255 - v) / 4); };
                line[x] = qRgba(lift(qRed(c)), lift(qGreen(c)), lift(qBlue(c)), qAlpha(c));
            }
        }
        icon.addPixmap(QPixmap::fromImage(hot), QIcon::Active);
    }
    return icon;
}

namespace {
// Rendered once and kept: painting happens on every resize and hover.
const QPixmap& BannerPixmap()
{
    static const QPixmap banner = Art::Pixmap(QStringLiteral("banner"), kBannerSize);
    return banner;
}

const QPixmap& StripPixmap()
{
    static const QPixmap strip = Art::Pixmap(QStringLiteral("strip"), kStripSize);
    return strip;
}
}  // namespace

void PaintBanner(QPainter& p, const QRect& rect)
{
    const QPixmap& banner = BannerPixmap();
    const QPixmap& strip = StripPixmap();
    p.fillRect(rect, FromColorRef(Colors::kToolbarFill));
    BannerRects r = BannerLayout(rect.width(), rect.height(), banner.size());
    r.banner.translate(rect.topLeft());
    r.stretch1.translate(rect.topLeft());
    r.stretch2.translate(rect.topLeft());
    // The source takes the strip's full width but only the banner's height (67 of its 71 rows), so
    // each target rectangle stretches the strip sideways while its height is left unscaled.
    const QRect source(0, 0, strip.width(), banner.height());
    if (!r.stretch1.isEmpty())
        p.drawPixmap(r.stretch1, strip, source);
    // stretch2 is painted after the banner, so where the banner's left end lies within the first
    // 217 pixels, the strip covers it.
    p.drawPixmap(r.banner.topLeft(), banner);
    p.drawPixmap(r.stretch2, strip, source);
}

void BannerWidget::paintEvent(QPaintEvent*)
{
    // The strip across the whole width, the banner at its right end.
    QPainter p(this);
    const QPixmap& banner = BannerPixmap();
    p.drawPixmap(rect(), StripPixmap());
    p.drawPixmap(width() - banner.width(), (height() - banner.height()) / 2, banner);
}

BannerToolBar::BannerToolBar(QWidget* parent) : QToolBar(QStringLiteral("Standard"), parent)
{
    setObjectName(QStringLiteral("Standard"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setMouseTracking(true);
}

QRect BannerToolBar::BannerRect() const
{
    // Clipped to the toolbar, so a banner that overhangs a narrow toolbar reacts only where it is
    // visible.
    return BannerLayout(width(), height(), kBannerSize).banner.intersected(rect());
}

void BannerToolBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintBanner(p, rect());
}

void BannerToolBar::mouseMoveEvent(QMouseEvent* event)
{
    if (BannerRect().contains(event->position().toPoint()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QToolBar::mouseMoveEvent(event);
}

void BannerToolBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && BannerRect().contains(event->position().toPoint())) {
        // A left click on the banner stops here; QToolBar never sees it.
        emit bannerClicked();
        return;
    }
    QToolBar::mousePressEvent(event);
}
