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

bool staysInside(const QString &root, const QString &path)
{
    std::error_code ec;
    const fs::path realRoot = fs::weakly_canonical(toFs(root), ec);
    if (ec)
        return false;
    const fs::path realPath = fs::weakly_canonical(toFs(path), ec);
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

}  // namespace HostPath
