#pragma once
// Dialog units of the original templates to pixels, the Windows way: a
// horizontal unit is a quarter of the dialog font's average character width,
// a vertical unit an eighth of its height. Linux fonts are wider than the
// original 8-point face, so fixed factors would clip the texts; one mapping
// from the application font keeps every dialog consistent.
#include <QRect>
#include <QSize>

namespace Dlu {
// Pixels per 4 horizontal and per 8 vertical units (computed once).
double CharWidth();
double CharHeight();
inline int X(int units) { return int(units * CharWidth() / 4.0 + 0.5); }
inline int Y(int units) { return int(units * CharHeight() / 8.0 + 0.5); }
inline QRect Rect(int x, int y, int w, int h) { return QRect(X(x), Y(y), X(w), Y(h)); }
inline QSize Size(int w, int h) { return QSize(X(w), Y(h)); }
}  // namespace Dlu
