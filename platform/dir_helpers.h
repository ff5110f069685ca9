#pragma once
#include <QString>

// Creates every folder along the path ('/'-separated; the last component is a
// folder too), mode 0700. False when the path has no '/', else true whether or
// not the folders could be made (callers find out when they use them).
bool CreateDirectoryPath(const QString& path);

// Removes the folder and everything in it. Symlinks inside are removed as
// links and never followed; a path that is itself a symlink is left alone
// (false), as is the root folder. False for an empty path, else whether the
// folder is gone.
bool DeleteDirectoryTree(const QString& path);

// Removes everything inside the folder open at dirFd, the same way
// DeleteDirectoryTree does, and leaves the folder itself in place. The
// descriptor's position is moved; it stays open.
void ClearDirectoryAt(int dirFd);
