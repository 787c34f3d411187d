// fdatasync where POSIX has it, FlushFileBuffers on Windows.
#include "DiskSync.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace DiskSync {

bool toDisk(qintptr descriptor)
{
#if defined(Q_OS_LINUX)
    int result;
    do {
        result = ::fdatasync(int(descriptor));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#elif defined(Q_OS_UNIX)
    return ::fsync(int(descriptor)) == 0;
#elif defined(Q_OS_WIN)
    // Qt's descriptor for a file stands for the system's handle to it.
    if (descriptor < 0)
        return true;
    const intptr_t handle = ::_get_osfhandle(int(descriptor));
    return handle == -1 || ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
#else
    Q_UNUSED(descriptor);
    return true;
#endif
}

qintptr duplicate(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor >= 0)
        return ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(descriptor);
#endif
    return -1;
}

int syncAndClose(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor < 0)
        return 0;
    const int error = toDisk(descriptor) ? 0 : errno;
    ::close(int(descriptor));
    return error;
#else
    Q_UNUSED(descriptor);
    return 0;
#endif
}

}  // namespace DiskSync
