#pragma once
#include <QString>
#include <string>
#include <vector>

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

// Empties one folder again and again without listing it: the kernel's change
// notices (inotify) on the folder tell which names appeared in it and which
// went, whoever made them, so emptying unlinks exactly the names that are
// there. The folder is listed instead (as ClearDirectoryAt does) when the
// notices cannot be trusted to be complete: before the first emptying after
// Watch, after the kernel dropped notices, when an entry is not a plain file
// or link (a folder), when a name could not be unlinked, when the folder was
// deleted or moved, and always when no watch could be had.
class FolderEmptier {
public:
    FolderEmptier() = default;
    ~FolderEmptier();
    FolderEmptier(const FolderEmptier&) = delete;
    FolderEmptier& operator=(const FolderEmptier&) = delete;

    // Watches the folder open at dirFd (the descriptor stays the caller's)
    // from now on, in place of any folder watched before. False when no
    // watch can be had; Empty then lists the folder each time.
    bool Watch(int dirFd);
    // Ends the watch.
    void Stop();
    // Removes everything inside the folder open at dirFd, the folder last
    // given to Watch. True when it had to list the folder to do so.
    bool Empty(int dirFd);

private:
    void ReadNotices();

    int m_notifyFd = -1;
    bool m_mustList = true;
    bool m_ended = false;              // the watched folder was deleted or moved
    std::vector<std::string> m_names;  // the names in the folder, as the notices tell
};
