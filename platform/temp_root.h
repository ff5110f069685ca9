#pragma once
// Private per-user temporary storage. Nothing is ever created at a fixed name
// in a shared folder: the root is ours (mode 0700, owned by our uid, never a
// symlink) and is checked with lstat before every use.
#include <QString>

// The private root, created on first use: $XDG_RUNTIME_DIR/pstrepair when that
// is usable, else $TMPDIR (or /tmp)/pstrepair-<uid>. Ends with '/'. Empty when
// no safe folder can be had (for example a symlink or a folder of another user
// sits at that name).
QString PrivateTempRoot();

// The engine's fallback working folder inside the private root
// ("tempjj32125/"), created 0700. Empty when the root is not usable.
QString FallbackWorkFolder();

// True when path names a real directory (not a symlink) owned by us with no
// access for group or others. Creates it (0700) when missing and create is set.
bool EnsurePrivateDirectory(const QString& path, bool create);

// An anonymous read-write file (O_TMPFILE, or mkstemp + unlink) inside the
// private root. Returns the descriptor, or -1.
int CreateAnonymousTempFile();

// File names the program and the store writer share. Both files lie in the
// working folder of the save that writes them (named in the item record), so
// saves running side by side never see each other's.
inline constexpr char kItemDescriptionFileName[] = "11comtextjj.t";
inline constexpr char kEmlFileName[] = "EmlFile.Eml";
