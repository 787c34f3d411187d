// SPDX-License-Identifier: Apache-2.0
// Reading a file's first bytes by position, so that a descriptor shared with a writer keeps its
// own.
#include "PrefixRead.h"

#include <QByteArray>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif
#include <cerrno>

namespace {
constexpr qint64 Block = 1024 * 1024;

#ifdef Q_OS_WIN
qint64 readAt(int descriptor, char *into, qint64 size, qint64 at)
{
    if (_lseeki64(descriptor, at, SEEK_SET) < 0)
        return -1;
    return _read(descriptor, into, unsigned(size));
}
void closeDescriptor(int descriptor)
{
    _close(descriptor);
}
#else
qint64 readAt(int descriptor, char *into, qint64 size, qint64 at)
{
    return ::pread(descriptor, into, size_t(size), off_t(at));
}
void closeDescriptor(int descriptor)
{
    ::close(descriptor);
}
#endif
}  // namespace

int PrefixRead::feedAndClose(qintptr descriptor, qint64 length,
                             const std::function<void(QByteArrayView)> &seen)
{
    if (descriptor < 0)
        return EBADF;
    QByteArray block(qMin(length, Block), Qt::Uninitialized);
    qint64 done = 0;
    int error = 0;
    while (done < length) {
        const qint64 n = readAt(int(descriptor), block.data(), qMin(length - done, Block), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        seen(QByteArrayView(block.constData(), n));
        done += n;
    }
    closeDescriptor(int(descriptor));
    return error;
}
