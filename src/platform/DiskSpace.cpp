// SPDX-License-Identifier: Apache-2.0
// statvfs(3) where POSIX has it, QStorageInfo elsewhere.
#include "DiskSpace.h"

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#include <QFile>
#include <cerrno>
#else
#include <QStorageInfo>
#endif

std::optional<DiskSpace> DiskSpace::of(const QString &path)
{
#ifdef Q_OS_UNIX
    struct statvfs figures;
    int result;
    do {
        result = ::statvfs(QFile::encodeName(path).constData(), &figures);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    // The same figures QStorageInfo gives.
    return DiskSpace{qint64(figures.f_bavail) * qint64(figures.f_frsize),
                     qint64(figures.f_blocks) * qint64(figures.f_frsize)};
#else
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return DiskSpace{storage.bytesAvailable(), storage.bytesTotal()};
#endif
}
