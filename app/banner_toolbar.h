#pragma once
// The main toolbar: three large buttons on a light-blue fill, with the
// product banner painted at its right end. A click on the banner opens the
// product's web page.
#include <QPixmap>
#include <QToolBar>
#include <QWidget>

class QPainter;

struct BannerRects {
    QRect banner;    // the banner, unscaled, at the right end
    QRect stretch1;  // the strip across everything left of the banner (empty when no room)
    QRect stretch2;  // the strip once more over the first 217 pixels (or the whole width)
};

// Where the banner and the strip go in a toolbar of that size.
BannerRects BannerLayout(int width, int height, const QSize& banner);

// A toolbar icon; with more than 8 bits per pixel it also gets a brighter
// image for the hovered state.
QIcon ToolbarIcon(const QString& name, const QSize& size, int displayDepth);

// Paints the toolbar's light-blue fill, the strip and the banner into a
// rectangle.
void PaintBanner(QPainter& painter, const QRect& rect);

// The banner alone, for dialogs that show it across their top.
class BannerWidget : public QWidget {
    Q_OBJECT
public:
    explicit BannerWidget(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

inline constexpr QSize kBannerSize{502, 67};
inline constexpr QSize kStripSize{211, 71};

class BannerToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit BannerToolBar(QWidget* parent = nullptr);
    QRect BannerRect() const;

signals:
    void bannerClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
