// SPDX-License-Identifier: Apache-2.0
// A one-byte peek at a non-blocking socket: 0 bytes means the peer's close is next in line.
#include "ConnectionProbe.h"

#if defined(Q_OS_WIN)
#include <winsock2.h>
#elif defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/types.h>
#include <cerrno>
#endif

namespace ConnectionProbe {

bool peerHasClosed(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return true;
    char byte;
#if defined(Q_OS_WIN)
    // Qt's sockets are non-blocking, so the peek returns at once.
    const int got = ::recv(SOCKET(socketDescriptor), &byte, 1, MSG_PEEK);
    if (got == SOCKET_ERROR)
        return WSAGetLastError() != WSAEWOULDBLOCK;
    return got == 0;
#elif defined(Q_OS_UNIX)
    ssize_t got;
    do {
        got = ::recv(int(socketDescriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno != EAGAIN && errno != EWOULDBLOCK;
    return got == 0;
#else
    Q_UNUSED(byte);
    return false;
#endif
}

}  // namespace ConnectionProbe
