// SPDX-License-Identifier: Apache-2.0
// close_range(2) where the system has it, else one fcntl(2) per possible descriptor.
#include "ChildDescriptors.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

void ChildDescriptors::closeOnExec()
{
#if defined(Q_OS_LINUX) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Closing them here instead would take the pipe on which the child tells a failed exec.
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? limit.rlim_cur
                            : 65536;
    for (rlim_t descriptor = 3; descriptor < last; ++descriptor) {
        const int flags = ::fcntl(int(descriptor), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(int(descriptor), F_SETFD, flags | FD_CLOEXEC);
    }
}

#else

void ChildDescriptors::closeOnExec() {}

#endif
