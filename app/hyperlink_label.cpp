/*
 * Styles a plain-text label as a link and turns a left-button release over it into clicked.
 */
#include "app/hyperlink_label.h"

#include <QMouseEvent>

HyperLinkLabel::HyperLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 204));
    setPalette(pal);
}

void HyperLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing the button after dragging off the label emits nothing; the base handler still runs
    // either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}
