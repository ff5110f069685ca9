#pragma once
// What kind of file system a path lies on: the file system type tells
// read-only optical media and the kernel's pseudo file systems apart.
#include <QString>

class IMediaProbe {
public:
    virtual ~IMediaProbe() = default;
    // True when the path lies on a CD/DVD file system (iso9660 or udf).
    virtual bool IsOpticalMedia(const QString& path) = 0;
};

class FileSystemTypeProbe : public IMediaProbe {
public:
    bool IsOpticalMedia(const QString& path) override;
};

// The statfs magic of the file system holding path; 0 when it cannot be read.
unsigned long FileSystemMagic(const QString& path);

// True for the kernel's pseudo file systems (proc, sysfs, cgroup, debugfs ...),
// which hold no user files and are slow or endless to walk.
bool IsPseudoFileSystem(const QString& path);
