#pragma once
// Dialog units of the original templates (8-point "MS Sans Serif") to pixels.
// Fixed factors keep the dialogs' geometry the same on every machine; the
// factors are those of that font (a 21-unit button is 34 pixels high).
#include <QRect>
#include <QSize>

namespace Dlu {
inline int X(int units) { return units * 3 / 2; }
inline int Y(int units) { return units * 13 / 8; }
inline QRect Rect(int x, int y, int w, int h) { return QRect(X(x), Y(y), X(w), Y(h)); }
inline QSize Size(int w, int h) { return QSize(X(w), Y(h)); }
}  // namespace Dlu
