/*
 * Lays the two widgets out by hand on every resize and allowance change: the upper one is the
 * frame's height less the allowance, and the lower one starts after the bar.
 */
#include "app/left_column.h"

LeftColumn::LeftColumn(QWidget* upper, QWidget* lower, QWidget* parent)
    : QWidget(parent), m_upper(upper), m_lower(lower)
{
    m_upper->setParent(this);
    m_lower->setParent(this);
    setMinimumWidth(0);
}

void LeftColumn::SetAllowance(int allowance)
{
    m_allowance = allowance;
    Relayout();
}

void LeftColumn::resizeEvent(QResizeEvent*)
{
    Relayout();
}

void LeftColumn::Relayout()
{
    // A minimised frame has no height to share out.
    if (window()->isMinimized())
        return;
    const int frameHeight = window()->height();
    // Frame 700 and allowance 160 give an upper part of 540; the lower part then starts at 545.
    const int upper = std::clamp(frameHeight - m_allowance, 0, height());
    m_upper->setGeometry(0, 0, width(), upper);
    const int lowerTop = std::min(height(), upper + kBarHeight);
    m_lower->setGeometry(0, lowerTop, width(), std::max(0, height() - lowerTop));
}
