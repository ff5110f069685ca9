#include "platform/fs_probe.h"

#include <QFile>
#include <sys/vfs.h>

namespace {
// Magic numbers from linux/magic.h, spelled out so the header is not needed.
constexpr unsigned long kIso9660Magic = 0x9660;
constexpr unsigned long kUdfMagic = 0x15013346;
constexpr unsigned long kPseudoMagics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x1cd1,      // devpts
    0x42494e4d,  // binfmt_misc
    0x67596969,  // rpc_pipefs
};
}  // namespace

unsigned long FileSystemMagic(const QString& path)
{
    if (path.isEmpty())
        return 0;
    struct statfs info {};
    const QByteArray native = QFile::encodeName(path);
    if (::statfs(native.constData(), &info) != 0)
        return 0;
    return static_cast<unsigned long>(info.f_type);
}

bool FileSystemTypeProbe::IsOpticalMedia(const QString& path)
{
    const unsigned long magic = FileSystemMagic(path);
    return magic == kIso9660Magic || magic == kUdfMagic;
}

bool IsPseudoFileSystem(const QString& path)
{
    const unsigned long magic = FileSystemMagic(path);
    for (unsigned long m : kPseudoMagics) {
        if (magic == m)
            return true;
    }
    return false;
}
