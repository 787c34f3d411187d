// SPDX-License-Identifier: Apache-2.0
// fdatasync where POSIX has it, FlushFileBuffers on Windows.
#include "DiskSync.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#include <QFile>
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

int syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    int descriptor;
    do {
        descriptor =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    const int error = syncOpenFolder(descriptor);
    if (descriptor >= 0)
        ::close(descriptor);
    return error;
#else
    // An ordinary process cannot flush a folder there; NTFS journals the rename itself.
    Q_UNUSED(folder);
    return 0;
#endif
}

int syncOpenFolder(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor < 0)
        return 0;
    int result;
    do {
        result = ::fsync(int(descriptor));
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS ? 0 : errno;
#else
    Q_UNUSED(descriptor);
    return 0;
#endif
}

}  // namespace DiskSync
