// SPDX-License-Identifier: Apache-2.0
// Conversions between QString and std::filesystem paths, and the resolution of links.
#include "HostPath.h"

#include <QFile>

namespace fs = std::filesystem;

namespace HostPath {

fs::path toFs(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromFs(const fs::path &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// weakly_canonical() takes a dangling symbolic link for a name that does not exist yet, but a file
// created under that name is written where the link points: follow such links first.
static fs::path followLinks(fs::path path, std::error_code &ec)
{
    constexpr int MaxLinks = 40;  // the kernel's own limit; a longer chain fails as a loop below
    for (int i = 0; i < MaxLinks && fs::is_symlink(fs::symlink_status(path, ec)); ++i) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec)
            return {};
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fs::weakly_canonical(path, ec);
}

QString realPath(const QString &path)
{
    std::error_code ec;
    const fs::path real = followLinks(toFs(path), ec);
    return ec ? QString() : fromFs(real);
}

bool isBelow(const QString &realRoot, const QString &realPath)
{
    if (realRoot.isEmpty() || realPath.isEmpty())
        return false;
    const fs::path root = toFs(realRoot);
    const fs::path path = toFs(realPath);
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end())
            break;  // a trailing separator on the root
        if (p == path.end() || *r != *p)
            return false;
    }
    return true;
}

}  // namespace HostPath
