// SPDX-License-Identifier: Apache-2.0
// openat(2) and friends with O_NOFOLLOW where POSIX has them; plain paths elsewhere.
#include "FolderHandle.h"

#include "DiskSync.h"
#include "NewFileMode.h"

#include <QFile>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define KESTRUNE_HAS_XATTR 1
#endif
#else
#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace {
#ifdef Q_OS_UNIX
template <typename Call>
int retried(Call call)
{
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}
#endif
}  // namespace

struct FolderHandle::State {
    QString path;
    int descriptor = -1;
    ~State()
    {
#ifdef Q_OS_UNIX
        if (descriptor >= 0)
            ::close(descriptor);
#endif
    }
};

const QString &FolderHandle::path() const
{
    static const QString none;
    return state_ ? state_->path : none;
}

std::optional<FolderHandle> FolderHandle::openBeneath(const QString &base, const QStringList &names)
{
    auto state = std::make_shared<State>();
    state->path = base;
#ifdef Q_OS_UNIX
    int descriptor = retried(
        [&] { return ::open(encoded(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    for (const QString &name : names) {
        if (descriptor < 0)
            break;
        const int next = retried([&] {
            return ::openat(descriptor, encoded(name).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        const int error = errno;
        ::close(descriptor);
        errno = error;
        descriptor = next;
        state->path += u'/' + name;
    }
    if (descriptor < 0)
        return std::nullopt;
    state->descriptor = descriptor;
#else
    for (const QString &name : names)
        state->path = QDir(state->path).filePath(name);
    if (!QFileInfo(state->path).isDir()) {
        errno = ENOENT;
        return std::nullopt;
    }
#endif
    FolderHandle handle;
    handle.state_ = std::move(state);
    return handle;
}

int FolderHandle::openFile(const QString &name, Create create, bool readOnly) const
{
    if (!state_) {
        errno = EBADF;
        return -1;
    }
    int flags = (readOnly ? O_RDONLY : O_RDWR);
    if (create == Create::IfMissing)
        flags |= O_CREAT;
    else if (create == Create::New)
        flags |= O_CREAT | O_EXCL;
#ifdef Q_OS_UNIX
    return retried([&] {
        return ::openat(state_->descriptor, encoded(name).constData(),
                        flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
#else
    const QString path = QDir(state_->path).filePath(name);
    return ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()), flags | _O_BINARY, 0666);
#endif
}

bool FolderHandle::isStillNamed(int descriptor, const QString &name) const
{
#ifdef Q_OS_UNIX
    struct stat open {};
    struct stat named {};
    return state_ && ::fstat(descriptor, &open) == 0 &&
           ::fstatat(state_->descriptor, encoded(name).constData(), &named,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#else
    Q_UNUSED(descriptor);
    return state_ && QFileInfo::exists(QDir(state_->path).filePath(name));
#endif
}

bool FolderHandle::rename(const QString &from, const QString &to) const
{
    if (!state_)
        return false;
#ifdef Q_OS_UNIX
    return retried([&] {
               return ::renameat(state_->descriptor, encoded(from).constData(),
                                 state_->descriptor, encoded(to).constData());
           }) == 0;
#else
    const QDir folder(state_->path);
    QFile::remove(folder.filePath(to));
    return QFile::rename(folder.filePath(from), folder.filePath(to));
#endif
}

QString FolderHandle::key() const
{
#ifdef Q_OS_UNIX
    if (state_) {
        if (const auto id = identity(state_->descriptor))
            return QString::number(id->first) + u':' + QString::number(id->second);
    }
#endif
    return path();
}

int FolderHandle::sync() const
{
    if (!state_)
        return 0;
#ifdef Q_OS_UNIX
    return DiskSync::syncOpenFolder(state_->descriptor);
#else
    return DiskSync::syncFolder(state_->path);
#endif
}

bool FolderHandle::remove(const QString &name) const
{
    if (!state_)
        return false;
#ifdef Q_OS_UNIX
    return ::unlinkat(state_->descriptor, encoded(name).constData(), 0) == 0;
#else
    return QFile::remove(QDir(state_->path).filePath(name));
#endif
}

bool FolderHandle::tryLock(int descriptor)
{
#ifdef Q_OS_UNIX
    return retried([&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) == 0;
#else
    Q_UNUSED(descriptor);
    return true;  // the file is opened without sharing there
#endif
}

void FolderHandle::close(int descriptor)
{
    if (descriptor < 0)
        return;
#ifdef Q_OS_UNIX
    ::close(descriptor);
#else
    ::_close(descriptor);
#endif
}

qint64 FolderHandle::size(int descriptor)
{
#ifdef Q_OS_UNIX
    struct stat facts {};
    return ::fstat(descriptor, &facts) == 0 ? qint64(facts.st_size) : -1;
#else
    return ::_filelengthi64(descriptor);
#endif
}

bool FolderHandle::setNewFileMode(int descriptor)
{
#ifdef Q_OS_UNIX
    mode_t mode = 0;
    const auto permissions = newFilePermissions();
    using P = QFileDevice::Permission;
    const std::pair<P, mode_t> bits[] = {{P::ReadOwner, S_IRUSR}, {P::WriteOwner, S_IWUSR},
                                         {P::ReadGroup, S_IRGRP}, {P::WriteGroup, S_IWGRP},
                                         {P::ReadOther, S_IROTH}, {P::WriteOther, S_IWOTH}};
    for (const auto &[permission, bit] : bits) {
        if (permissions & permission)
            mode |= bit;
    }
    return ::fchmod(descriptor, mode) == 0;
#else
    Q_UNUSED(descriptor);
    return true;
#endif
}

bool FolderHandle::truncate(int descriptor, qint64 size)
{
#ifdef Q_OS_UNIX
    // ext4 takes any truncation to zero, even of an empty file, as a sign of a file being
    // rewritten in place, and then writes the whole file out when it is closed: on the event loop,
    // and twice for a synced upload. Cutting a file to the size it has changes nothing anyway.
    if (FolderHandle::size(descriptor) == size)
        return true;
    return retried([&] { return ::ftruncate(descriptor, off_t(size)); }) == 0;
#else
    return ::_chsize_s(descriptor, size) == 0;
#endif
}

qint64 FolderHandle::fileSize(const QString &name) const
{
    if (!state_)
        return -1;
#ifdef Q_OS_UNIX
    struct stat facts {};
    const bool found =
        ::fstatat(state_->descriptor, encoded(name).constData(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    return found && S_ISREG(facts.st_mode) ? qint64(facts.st_size) : -1;
#else
    const QFileInfo info(QDir(state_->path).filePath(name));
    return info.isFile() && !info.isSymLink() ? info.size() : -1;
#endif
}

qint64 FolderHandle::modifiedAt(int descriptor)
{
#ifdef Q_OS_UNIX
    struct stat facts {};
    return ::fstat(descriptor, &facts) == 0 ? qint64(facts.st_mtime) : -1;
#else
    struct _stat64 facts {};
    return ::_fstat64(descriptor, &facts) == 0 ? qint64(facts.st_mtime) : -1;
#endif
}

std::optional<std::pair<quint64, quint64>> FolderHandle::identity(int descriptor)
{
#ifdef Q_OS_UNIX
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0)
        return std::nullopt;
    return std::pair{quint64(facts.st_dev), quint64(facts.st_ino)};
#else
    Q_UNUSED(descriptor);
    return std::nullopt;
#endif
}

#ifdef KESTRUNE_HAS_XATTR
bool FolderHandle::setTag(int descriptor, const char *tag)
{
    const QByteArray name = QByteArray("user.") + tag;
#ifdef Q_OS_MACOS
    return ::fsetxattr(descriptor, name.constData(), "1", 1, 0, 0) == 0;
#else
    return ::fsetxattr(descriptor, name.constData(), "1", 1, 0) == 0;
#endif
}

bool FolderHandle::hasTag(int descriptor, const char *tag)
{
    const QByteArray name = QByteArray("user.") + tag;
#ifdef Q_OS_MACOS
    return ::fgetxattr(descriptor, name.constData(), nullptr, 0, 0, 0) >= 0;
#else
    return ::fgetxattr(descriptor, name.constData(), nullptr, 0) >= 0;
#endif
}
#else
bool FolderHandle::setTag(int, const char *)
{
    return false;
}

bool FolderHandle::hasTag(int, const char *)
{
    return false;
}
#endif
