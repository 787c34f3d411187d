// SPDX-License-Identifier: Apache-2.0
// accept4(), send(), close(), dup and the RLIMIT_NOFILE soft limit, on the platforms that have them.
#include "Descriptors.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace Descriptors {

Accepted accept(qintptr listener)
{
#if defined(Q_OS_UNIX)
#if defined(Q_OS_LINUX)
    const int got = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    const int got = ::accept(int(listener), nullptr, nullptr);
    if (got >= 0)
        ::fcntl(got, F_SETFD, FD_CLOEXEC);
#endif
    if (got >= 0)
        return {Accepted::Outcome::Connection, got, 0};
    const int error = errno;
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {Accepted::Outcome::Empty, -1, error};
        // Linux hands back the errors of a connection that failed after the handshake; the
        // listener itself is fine.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
#if defined(ENONET)
        case ENONET:
#endif
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:  // a firewall rule refused it
            return {Accepted::Outcome::Again, -1, error};
        default:
            return {Accepted::Outcome::Failed, -1, error};
    }
#else
    Q_UNUSED(listener);
    return {Accepted::Outcome::Failed, -1, 0};
#endif
}

void close(qintptr descriptor)
{
#if defined(Q_OS_UNIX)
    if (descriptor >= 0)
        ::close(int(descriptor));
#else
    Q_UNUSED(descriptor);
#endif
}

qint64 sendNow(qintptr socket, const char *data, qint64 size)
{
#if defined(Q_OS_UNIX)
    ssize_t sent;
    do {
        sent = ::send(int(socket), data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return sent;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
#else
    Q_UNUSED(socket);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return 0;
#endif
}

qintptr duplicate(qintptr descriptor)
{
#if defined(Q_OS_UNIX)
    return descriptor >= 0 ? ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0) : -1;
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}

qint64 raiseLimit()
{
#if defined(Q_OS_UNIX)
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A service's system call filter may refuse this; the limit it was given then stands.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : qint64(limit.rlim_cur);
#else
    return -1;
#endif
}

}  // namespace Descriptors
