// SPDX-License-Identifier: Apache-2.0
// A zero linger time, which turns close() into a reset on every POSIX system.
#include "ResetOnClose.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

void ResetOnClose::arm(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor < 0)
        return;
    const linger immediate{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
#else
    Q_UNUSED(descriptor);
#endif
}
