#pragma once
#include <QByteArray>
#include <QString>

// Writes the bytes into a new file at path (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600): never over an existing file or through a symlink, never synced (the
// files of the working folder are scratch). A write that fails removes what it
// left; false then, and when the file cannot be made.
bool WriteNewFile(const QString& path, const QByteArray& bytes);

// Opens a new file at path for writing, as WriteNewFile makes it; -1 when it
// cannot be made.
int OpenNewFile(const QString& path);
// Removes a file made by OpenNewFile that is not to be kept.
void RemoveNewFile(const QString& path);

// A folder opened and checked once (the working folder) can be named here with
// its descriptor: files made directly inside it by the functions above are then
// made through the descriptor, by their name alone, so the kernel does not walk
// the whole path for every file, and they land in the folder that was checked
// even if its path came to name another one. The name ends with '/'; the
// descriptor stays the caller's, who takes it back before closing it.
void AddOpenFolder(const QString& folder, int dirFd);
void RemoveOpenFolder(int dirFd);
