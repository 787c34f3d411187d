// SPDX-License-Identifier: Apache-2.0
// New-file permissions from the umask, which only POSIX systems have.
#include "NewFileMode.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
using P = QFileDevice::Permission;

#ifdef Q_OS_UNIX
QFileDevice::Permissions fromMode(mode_t mode)
{
    QFileDevice::Permissions result;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, P::ReadOwner | P::ReadUser},
        {S_IWUSR, P::WriteOwner | P::WriteUser},
        {S_IRGRP, P::ReadGroup},
        {S_IWGRP, P::WriteGroup},
        {S_IROTH, P::ReadOther},
        {S_IWOTH, P::WriteOther}};
    for (const auto &[bit, permission] : bits) {
        if (mode & bit)
            result |= permission;
    }
    return result;
}
#endif
}  // namespace

QFileDevice::Permissions newFilePermissions()
{
#ifdef Q_OS_UNIX
    // The umask can only be read by setting it; do that once, before any upload, and put it back.
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return fromMode(0666 & ~mask);
#else
    return P::ReadOwner | P::WriteOwner | P::ReadUser | P::WriteUser | P::ReadGroup |
           P::WriteGroup | P::ReadOther | P::WriteOther;
#endif
}
