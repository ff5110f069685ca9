#pragma once
// Output files are never overwritten: a new file takes the first free name of
// "stem.ext", "stem(1).ext", "stem(2).ext", ... and is created exclusively.
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// The highest k of "stem(k).ext" tried: far beyond any real clash; a folder
// that still has no free name is broken.
inline constexpr int kMaxFreeNameNumber = 100000;

// Creates the file in the folder (which must exist) under the first free
// name, with O_CREAT|O_EXCL (so never over an existing file and never through
// a symlink), mode 0644 less the umask. Returns the open read-write
// descriptor (close-on-exec) and sets path; -1 when the folder cannot take a
// new file (missing, not writable, name too long).
int CreateFreeFile(const QString& folder, const QString& stem, const QString& extension, QString* path);
// The same with the file's own naming: the names nameOf(0), nameOf(1), ...
// are tried in turn.
int CreateFreeFile(const QString& folder, const std::function<QString(int)>& nameOf, QString* path);

// Moves the file at from into the folder under the first free name, as
// CreateFreeFile names it, never over an existing file, with the mode a file
// CreateFreeFile makes gets (set before the move). False, with from still in
// place, when the two lie on different file systems, when the folder gives
// its new files a group or access list of its own (set-group-ID, default
// ACL), or when the move fails otherwise: the caller copies instead.
bool MoveToFreeName(const QString& from, const QString& folder, const QString& stem, const QString& extension,
                    QString* path);

// Whether a file moved into the folder is what a file CreateFreeFile makes
// there would be: false for a folder that gives its new files a group or
// access list of its own (set-group-ID, default ACL), and for one that
// cannot be looked at.
bool FolderTakesMovedFiles(const QString& folder);

// MoveToFreeName without looking at the folder first: for a caller that moves
// many files into a folder it has checked once with FolderTakesMovedFiles.
bool MoveIntoCheckedFolder(const QString& from, const QString& folder, const QString& stem, const QString& extension,
                           QString* path);

// The process's file-creation mask, read once without changing it (calling
// umask would change it for other threads for a moment). A new file meant to
// look like one made with mode 0644 gets 0644 & ~CreationMask().
mode_t CreationMask();

// "stem" with k = 0 or "stem(k)", followed by the extension.
QString NumberedFileName(const QString& stem, const QString& extension, int k);

// Splits a file name at its last '.': "X.pst" gives "X" and ".pst"; a name
// without a dot (or only a leading one) has an empty extension.
void SplitFileName(const QString& name, QString* stem, QString* extension);

// Renames from over to only when to does not exist (atomically where the file
// system allows it). False when to exists or the rename fails.
bool RenameNoReplace(const QString& from, const QString& to);
// The same for names relative to open folders (or AT_FDCWD). errno tells why
// it failed: EEXIST when to exists, EXDEV when the two lie on different file
// systems.
bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);

// Whether path names, not through a symlink, the file of that device and
// inode: one made and noted by this program, not one put at its name since.
bool StillNames(const QString& path, dev_t device, ino_t inode);
// Removes path when it still names that file (StillNames); false when it
// does not, or the removal failed.
bool RemoveIfStillNamed(const QString& path, dev_t device, ino_t inode);

// A new file of this program alone in a folder, to be given its name once it
// is whole: no reader ever finds a part of it under a name of its own. An
// anonymous file (O_TMPFILE) has no name at all, so a program that dies
// leaves nothing; where the file system has none, a hidden name with a random
// part (".NAME.XXXXXX" of the name it is to take), which no save ever asks
// for. Either way it gets the mode a file made with 0644 gets.
struct PrivateNewFile {
    int fd = -1;
    QByteArray named;  // the hidden name when the file has one
    // The file itself, by device and inode: what Withdraw takes a name from.
    dev_t device = 0;
    ino_t inode = 0;

    // Makes the file in the folder (ending with '/'). False with the errno.
    bool Create(const QString& folder, const QString& fileName, int* systemError);
    // Gives the file the name target, never over an existing file: false
    // with errno EEXIST when the name is taken. The descriptor must be open.
    bool Publish(const QByteArray& target) const;
    // Publishes the file under the first free name of "stem.ext",
    // "stem(1).ext", ... up to "stem(maxNumber).ext" in the folder (ending
    // with '/'); a name taken meanwhile by anyone else is passed over, never
    // replaced. path receives the name given, or on failure the name tried
    // last; errno tells why (EEXIST: every name was taken).
    bool PublishAtFreeName(const QString& folder, const QString& stem, const QString& extension, int maxNumber,
                           QString* path) const;
    // Removes the hidden name, when the file has one.
    void Discard();
    // Takes back the name the file was given (a close that failed after it
    // was published), while the name is still this very file's: a file put
    // at the name since stays.
    void Withdraw(const QString& published) const;

private:
    // Notes the device and inode of the file just made; false, with the file
    // undone, when they cannot be had.
    bool Identify(int* systemError);
};
