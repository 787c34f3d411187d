// The one place where Qt path text meets the platform's native path type.
#pragma once

#include <QString>
#include <filesystem>

namespace HostPath {

std::filesystem::path toFs(const QString &path);
QString fromFs(const std::filesystem::path &path);

// True when path, with every symbolic link resolved, lies in or below root (also resolved).
// Parts of path that do not exist yet are taken as written.
bool staysInside(const QString &root, const QString &path);

// The file path names, or would name once created, with every symbolic link resolved: the place
// a write to path ends up. Empty when that cannot be worked out.
QString realPath(const QString &path);

}  // namespace HostPath
