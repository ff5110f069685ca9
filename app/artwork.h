#pragma once
// The program's images, kept as SVG in the resources and rendered once per size.
#include <QIcon>
#include <QPixmap>
#include <QString>

class QMovie;
class QObject;

// Links the resources of the application library into the program.
void InitAppResources();

namespace Art {
// The 16x16 image of a folder-tree item by its image index (0..12).
QIcon FolderImage(int index);
inline constexpr int kFolderImageCount = 13;
inline constexpr int kRootImage = 9;

// An image of the resources by name (":/images/<name>.svg"), drawn at size.
QPixmap Pixmap(const QString& name, const QSize& size);
QIcon Icon(const QString& name);

// The busy animation; the caller owns the movie (parented to owner).
QMovie* NewBusyMovie(QObject* owner);
}  // namespace Art
