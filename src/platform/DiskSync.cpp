// fdatasync where POSIX has it; elsewhere the commit's own sync does the work.
#include "DiskSync.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#include <cerrno>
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
#else
    Q_UNUSED(descriptor);
    return true;
#endif
}

}  // namespace DiskSync
