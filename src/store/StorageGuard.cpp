// SPDX-License-Identifier: Apache-2.0
// Free space and file size checks for uploads.
#include "StorageGuard.h"

void StorageGuard::setLimits(qint64 minFreeSpace, qint64 maxFileSize)
{
    minFree_ = minFreeSpace;
    maxSize_ = maxFileSize;
}

qint64 StorageGuard::spaceToKeep(qint64 minFreeSpace, qint64 diskSize)
{
    if (minFreeSpace >= 0)
        return minFreeSpace;
    return qMin(qint64(1) << 30, diskSize / 20);
}

// A disk whose figures cannot be read is given the benefit of the doubt: the write itself
// reports a full disk.
bool StorageGuard::hasRoomOn(const std::optional<DiskSpace> &space) const
{
    if (!space)
        return true;
    return space->available > spaceToKeep(minFree_, space->total);
}

bool StorageGuard::hasRoom(const QString &folder) const
{
    return minFree_ == 0 || hasRoomOn(DiskSpace::of(folder));
}

void StorageGuard::begin(const QString &folder)
{
    folder_ = folder;
    checkedAt_ = 0;
}

StorageVerdict StorageGuard::check(qint64 size)
{
    if (maxSize_ > 0 && size > maxSize_)
        return StorageVerdict::TooLarge;
    if (size - checkedAt_ < CheckStep)
        return StorageVerdict::Fits;
    checkedAt_ = size;
    return hasRoom(folder_) ? StorageVerdict::Fits : StorageVerdict::NoSpace;
}
