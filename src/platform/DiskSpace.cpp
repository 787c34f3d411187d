// statvfs where POSIX has it.
#include "DiskSpace.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#endif

namespace DiskSpace {

std::optional<Figures> of(const QString &folder)
{
#ifdef Q_OS_UNIX
    struct statvfs figures {};
    if (::statvfs(QFile::encodeName(folder).constData(), &figures) != 0)
        return std::nullopt;
    // As QStorageInfo counts them.
    return Figures{qint64(figures.f_bavail) * qint64(figures.f_frsize),
                   qint64(figures.f_blocks) * qint64(figures.f_frsize)};
#else
    Q_UNUSED(folder);
    return std::nullopt;
#endif
}

}  // namespace DiskSpace
