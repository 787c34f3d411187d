// SPDX-License-Identifier: Apache-2.0
// poll() on one descriptor: the gateway libraries leave the waiting for an answer to the caller.
#include "SocketWait.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif

bool SocketWait::readable(int descriptor, int milliseconds)
{
#ifdef Q_OS_WIN
    WSAPOLLFD entry = {SOCKET(descriptor), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, milliseconds) > 0;
#else
    pollfd entry = {descriptor, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
#endif
}
