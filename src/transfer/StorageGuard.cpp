// Free space and file size checks for uploads: statvfs where there is one, else QStorageInfo.
#include "StorageGuard.h"

#include "DiskSpace.h"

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
bool StorageGuard::hasRoomOn(const QStorageInfo &storage) const
{
    if (minFree_ == 0 || !storage.isValid() || !storage.isReady())
        return true;
    return storage.bytesAvailable() > spaceToKeep(minFree_, storage.bytesTotal());
}

bool StorageGuard::hasRoom(const QString &folder) const
{
    return hasRoomOn(QStorageInfo(folder));
}

void StorageGuard::begin(const QString &folder)
{
    folder_ = folder;
    storage_.setPath(folder);
    checkedAt_ = 0;
}

StorageVerdict StorageGuard::check(qint64 size)
{
    if (maxSize_ > 0 && size > maxSize_)
        return StorageVerdict::TooLarge;
    if (size - checkedAt_ < CheckStep)
        return StorageVerdict::Fits;
    checkedAt_ = size;
    if (minFree_ == 0)
        return StorageVerdict::Fits;
    if (const auto space = DiskSpace::of(folder_)) {
        return space->available > spaceToKeep(minFree_, space->total) ? StorageVerdict::Fits
                                                                      : StorageVerdict::NoSpace;
    }
    storage_.refresh();
    return hasRoomOn(storage_) ? StorageVerdict::Fits : StorageVerdict::NoSpace;
}
