// SPDX-License-Identifier: Apache-2.0
// The "other" read bit, which only POSIX systems have: Qt reports it as set on Windows.
#include "KeyFileAccess.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace KeyFileAccess {

bool everyoneCanRead(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & S_IROTH);
#else
    Q_UNUSED(path);
    return false;
#endif
}

}  // namespace KeyFileAccess
