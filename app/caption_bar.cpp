/*
 * Paints a fixed-height caption over a pane, centring an optional 16-pixel icon and the elided
 * text together as one block over a light-blue face.
 */
#include "app/caption_bar.h"

#include "app/strings.h"

#include <QPainter>

CaptionBar::CaptionBar(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

void CaptionBar::SetText(const QString& text)
{
    m_text = text;
    update();
}

void CaptionBar::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    update();
}

QSize CaptionBar::sizeHint() const
{
    return QSize(100, kHeight);
}

void CaptionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor face = FromColorRef(Colors::kLightBlue);
    p.fillRect(rect(), face);
    p.setPen(face.darker(115));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    const QFontMetrics fm(font());
    const int iconSize = m_icon.isNull() ? 0 : 16;
    const int gap = iconSize ? 4 : 0;
    // Four pixels of margin on each side. With width 200, an icon and text 100 wide: total is 16 +
    // 4 + 100 = 120, x = 40, and the text starts at 60.
    const int available = width() - 8 - iconSize - gap;
    const QString text = fm.elidedText(m_text, Qt::ElideRight, std::max(0, available));
    const int textWidth = fm.horizontalAdvance(text);
    const int total = iconSize + gap + textWidth;
    // When the content is wider than the bar, x is held at 4, so the start of the elided text
    // stays in view.
    int x = std::max(4, (width() - total) / 2);
    if (iconSize) {
        m_icon.paint(&p, QRect(x, (height() - iconSize) / 2, iconSize, iconSize));
        x += iconSize + gap;
    }
    p.setPen(Qt::black);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
}
