/*
 * Loads the program's images from the compiled-in resources and hands them out as pixmaps, icons
 * and a busy animation. Every entry point calls InitAppResources first, so the resource block is
 * registered before any ":/images/" path is read. Pixmaps are cached by name and size, and
 * folder-tree icons are built once per index from those cached 16x16 pixmaps.
 */
#include "app/artwork.h"

#include <QHash>
#include <QIcon>
#include <QImageReader>
#include <QMovie>

static void InitResourcesOnce()
{
    Q_INIT_RESOURCE(res);
}

void InitAppResources()
{
    // Only the first call registers the resources; after that the static flag makes each call a
    // single test.
    static bool done = false;
    if (!done) {
        InitResourcesOnce();
        done = true;
    }
}

namespace Art {
namespace {
const char* const kFolderImageNames[kFolderImageCount] = {
    "pst",     "calendar", "folder-pencil", "folder-envelope", "journal",  "note",           "folder-arrow",
    "contact", "task",     "computer",      "folder",          "contacts", "computer-house",
};
}  // namespace

QPixmap Pixmap(const QString& name, const QSize& size)
{
    static QHash<QString, QPixmap> cache;
    // The size is part of the key, so one image at two sizes is two entries: the banner at 502x67
    // is kept under "banner@502x67".
    const QString key =
        name + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    InitAppResources();
    // The SVG image plugin renders at the requested size, so nothing is scaled
    // from a bitmap.
    QImageReader reader(QStringLiteral(":/images/%1.svg").arg(name));
    reader.setScaledSize(size);
    QImage image = reader.read();
    // A missing or unreadable SVG gives a transparent image of the requested size, and that blank
    // pixmap is cached too, so the file is not read again for that size.
    if (image.isNull()) {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon Icon(const QString& name)
{
    InitAppResources();
    return QIcon(QStringLiteral(":/images/%1.svg").arg(name));
}

QIcon FolderImage(int index)
{
    if (index < 0 || index >= kFolderImageCount)
        return QIcon();
    // Filled on first use per index; an index outside 0..12 has already returned a null icon, so
    // the array is never indexed out of range.
    static QIcon cache[kFolderImageCount];
    if (cache[index].isNull())
        cache[index] = QIcon(Pixmap(QString::fromLatin1(kFolderImageNames[index]), QSize(16, 16)));
    return cache[index];
}

QMovie* NewBusyMovie(QObject* owner)
{
    InitAppResources();
    auto* movie = new QMovie(QStringLiteral(":/images/busy.gif"), QByteArray(), owner);
    movie->setCacheMode(QMovie::CacheAll);
    return movie;
}
}  // namespace Art
