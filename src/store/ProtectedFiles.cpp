// SPDX-License-Identifier: Apache-2.0
// Which files uploads leave alone, compared by where writes to them would really go.
#include "ProtectedFiles.h"

#include "HostPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace ProtectedFiles {

QStringList ofProgram()
{
    return {QCoreApplication::applicationFilePath(),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qt.conf"))};
}

static bool isExecutableFile(const QString &path)
{
    using P = QFileDevice::Permission;
    const QFileInfo info(path);
    return info.isFile() &&
           (info.permissions() & (P::ExeOwner | P::ExeUser | P::ExeGroup | P::ExeOther));
}

bool refuses(const QStringList &protectedPaths, const QString &realTarget)
{
    if (isExecutableFile(realTarget))
        return true;
    const QString &real = realTarget;
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    constexpr Qt::CaseSensitivity Case = Qt::CaseInsensitive;  // as their file systems compare
#else
    constexpr Qt::CaseSensitivity Case = Qt::CaseSensitive;
#endif
    return std::any_of(protectedPaths.begin(), protectedPaths.end(), [&](const QString &path) {
        return HostPath::realPath(path).compare(real, Case) == 0;
    });
}

}  // namespace ProtectedFiles
