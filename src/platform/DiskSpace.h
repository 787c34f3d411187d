// SPDX-License-Identifier: Apache-2.0
// How much room the disk that holds a path has, read in one call.
#pragma once

#include <QString>
#include <optional>

struct DiskSpace {
    qint64 available = 0;  // to this process: without what only the superuser may use
    qint64 total = 0;

    // Nothing when the figures cannot be read, as for a path that does not exist. POSIX asks the
    // file system directly; elsewhere QStorageInfo does, which first looks through every mount.
    static std::optional<DiskSpace> of(const QString &path);
};
