#pragma once
// Dialog units to pixels: a horizontal unit is a quarter of the dialog font's
// average character width, a vertical unit an eighth of its height. The
// dialogs are laid out in these units, so they grow with the application font
// instead of clipping their texts; one mapping keeps every dialog consistent.
#include <QRect>
#include <QSize>
#include <cmath>

namespace Dlu {
// Pixels per 4 horizontal and per 8 vertical units (computed once).
double CharWidth();
double CharHeight();
inline int X(int units)
{
    return int(std::lround(units * CharWidth() / 4.0));
}
inline int Y(int units)
{
    return int(std::lround(units * CharHeight() / 8.0));
}
inline QRect Rect(int x, int y, int w, int h)
{
    return QRect(X(x), Y(y), X(w), Y(h));
}
inline QSize Size(int w, int h)
{
    return QSize(X(w), Y(h));
}
}  // namespace Dlu
