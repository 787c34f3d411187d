// SPDX-License-Identifier: Apache-2.0
// The operator's guards on an upload's disk: the free space to keep and the largest file taken.
#pragma once

#include "DiskSpace.h"

#include <QString>

enum class StorageVerdict { Fits, NoSpace, TooLarge };

// Lifecycle: setLimits() once; hasRoom() before an upload is accepted; begin() when its file is
// opened, then check() with the file's size after each write. The free space is read again only
// every CheckStep bytes, since reading it asks the file system; an upload can take that much, or
// what one write brings when larger (a spliced round), below the space to keep before it is
// stopped.
class StorageGuard {
public:
    static constexpr qint64 CheckStep = qint64(1) << 20;

    // minFreeSpace: -1 for the default, 0 for none; maxFileSize: 0 for none.
    void setLimits(qint64 minFreeSpace, qint64 maxFileSize);
    // The free space kept on a disk of diskSize bytes: 1 GiB, or 5 % of a smaller disk, by default.
    static qint64 spaceToKeep(qint64 minFreeSpace, qint64 diskSize);

    // False when the disk that holds folder already has no more than the space to keep.
    bool hasRoom(const QString &folder) const;
    void begin(const QString &folder);
    StorageVerdict check(qint64 size);

private:
    bool hasRoomOn(const std::optional<DiskSpace> &space) const;

    QString folder_;
    qint64 minFree_ = -1;
    qint64 maxSize_ = 0;
    qint64 checkedAt_ = 0;
};
