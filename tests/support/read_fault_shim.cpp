// A disk with a bad stretch, for tests: pread and pread64 of one file fail
// with EIO over a range of its bytes, as the reads of a failing disk (or of
// device-mapper's error target) do. A read that starts before the range
// gives the bytes up to it; one that starts inside it fails. Linked into a
// test program, or preloaded (LD_PRELOAD) into another, it is set by
//   PSTR_READ_FAULT_FILE   the file's name (the last part of its path)
//   PSTR_READ_FAULT_AT     the first byte that cannot be read
//   PSTR_READ_FAULT_BYTES  how many bytes from there cannot be read
// and passes every read through while they are not set.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

std::atomic<uint64_t> g_failedReads{0};

PreadFunction RealPread()
{
    static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread64"));
    return real;
}

bool NamesFaultyFile(int fd, const char* name)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return std::strcmp(slash ? slash + 1 : target, name) == 0;
}

ssize_t FaultyPread(int fd, void* buffer, size_t count, off_t offset)
{
    const char* name = std::getenv("PSTR_READ_FAULT_FILE");
    const char* at = std::getenv("PSTR_READ_FAULT_AT");
    const char* bytes = std::getenv("PSTR_READ_FAULT_BYTES");
    if (name && at && bytes && count != 0 && offset >= 0) {
        const uint64_t first = std::strtoull(at, nullptr, 10);
        const uint64_t end = first + std::strtoull(bytes, nullptr, 10);
        const auto from = static_cast<uint64_t>(offset);
        if (from < end && from + count > first && NamesFaultyFile(fd, name)) {
            if (from >= first) {
                ++g_failedReads;
                errno = EIO;
                return -1;
            }
            count = static_cast<size_t>(first - from);
        }
    }
    return RealPread()(fd, buffer, count, offset);
}

}  // namespace

extern "C" {
// The reads failed so far, for a test that counts what a fault costs.
uint64_t PstrReadFaultShimFailures()
{
    return g_failedReads.load();
}
ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    return FaultyPread(fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    return FaultyPread(fd, buffer, count, offset);
}
}
