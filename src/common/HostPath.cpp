// Conversions between QString and std::filesystem paths, and the on-disk containment check.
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

bool staysInside(const QString &root, const QString &path)
{
    std::error_code ec;
    const fs::path realRoot = fs::weakly_canonical(toFs(root), ec);
    if (ec)
        return false;
    const fs::path realPath = followLinks(toFs(path), ec);
    if (ec)
        return false;
    // Compare whole components so that /up/load2 is not taken to be inside /up/load.
    auto r = realRoot.begin();
    auto p = realPath.begin();
    for (; r != realRoot.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == realRoot.end())
            break;  // a trailing separator on the root
        if (p == realPath.end() || *r != *p)
            return false;
    }
    return true;
}

QString realPath(const QString &path)
{
    std::error_code ec;
    const fs::path real = followLinks(toFs(path), ec);
    return ec ? QString() : fromFs(real);
}

}  // namespace HostPath
