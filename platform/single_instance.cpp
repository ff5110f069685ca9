/*
 * Holds the single-instance name by binding a Unix stream socket to it in the abstract namespace.
 * The open descriptor in m_fd is the lock: Acquire returns at once while it is held, and Release
 * or the destructor frees the name by closing it.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

QByteArray SingleInstanceGuard::DefaultName()
{
    return QByteArrayLiteral("tarvel-pst-repair-{71993500-DCC6-49b5-9C61-DE9117608DSA}");
}

SingleInstanceGuard::SingleInstanceGuard(const QByteArray& name) : m_name(name)
{}

SingleInstanceGuard::~SingleInstanceGuard()
{
    Release();
}

SingleInstanceGuard::Result SingleInstanceGuard::Acquire()
{
    if (m_fd >= 0)
        return Result::Acquired;
    sockaddr_un addr{};
    // The leading NUL puts the name in the abstract namespace; it must fit
    // after that byte.
    if (m_name.isEmpty() || static_cast<size_t>(m_name.size()) + 1 > sizeof(addr.sun_path))
        return Result::Failed;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::Failed;
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, m_name.constData(), static_cast<size_t>(m_name.size()));
    // The length counts the leading NUL and the name's bytes, with no terminator, so the address
    // is exactly that name; for a 10-byte name it is the offset of sun_path plus 11.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + m_name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        return err == EADDRINUSE ? Result::AlreadyRunning : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void SingleInstanceGuard::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
