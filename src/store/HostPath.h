// SPDX-License-Identifier: Apache-2.0
// The one place where Qt path text meets the platform's native path type, and where links are
// followed.
#pragma once

#include <QString>
#include <filesystem>

namespace HostPath {

std::filesystem::path toFs(const QString &path);
QString fromFs(const std::filesystem::path &path);

// The file path names, or would name once created, with every symbolic link resolved: the place
// a write to path ends up. Empty when that cannot be worked out. The store's one link follower.
QString realPath(const QString &path);

// Whether realPath lies in or below realRoot, both already resolved: whole components compared,
// so that /up/load2 is not taken to be inside /up/load.
bool isBelow(const QString &realRoot, const QString &realPath);

}  // namespace HostPath
