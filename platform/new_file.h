#pragma once
#include <QByteArray>
#include <QString>

// Writes the bytes into a new file at path (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600): never over an existing file or through a symlink, never synced (the
// files of the working folder are scratch). A write that fails removes what it
// left; false then, and when the file cannot be made.
bool WriteNewFile(const QString& path, const QByteArray& bytes);
