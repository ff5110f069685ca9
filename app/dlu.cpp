#include "app/dlu.h"

#include <QApplication>
#include <QFontMetricsF>

namespace {
struct Metrics {
    double width;
    double height;
};

Metrics Measure()
{
    const QFontMetricsF fm(QApplication::font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The layouts were drawn for a 6 by 13 pixel cell; never go below it.
    const double width = std::max(6.0, fm.horizontalAdvance(letters) / 52.0);
    const double height = std::max(13.0, fm.height());
    return {width, height};
}

const Metrics& Current()
{
    static const Metrics metrics = Measure();
    return metrics;
}
}  // namespace

double Dlu::CharWidth()
{
    return Current().width;
}

double Dlu::CharHeight()
{
    return Current().height;
}
