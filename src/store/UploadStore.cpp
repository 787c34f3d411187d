// SPDX-License-Identifier: Apache-2.0
// Names resolved once into upload targets, and the store's answers about them.
#include "UploadStore.h"

#include "HostPath.h"
#include "PartialFile.h"
#include "ProtectedFiles.h"
#include "StorageGuard.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

namespace fs = std::filesystem;

QString UploadStore::cleanRoot(const QString &folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absolutePath()));
}

QStringList UploadStore::programFiles()
{
    return ProtectedFiles::ofProgram();
}

void UploadStore::setLimits(qint64 minFreeSpace, qint64 maxFileSize)
{
    minFree_ = minFreeSpace;
    maxSize_ = maxFileSize;
}

QString UploadStore::JoinSeparator(const QString &folder)
{
    return folder.endsWith(QDir::separator()) ? QString() : QString(QDir::separator());
}

QString UploadStore::hostPath(const ClientPath::Segments &segments) const
{
    if (segments.isEmpty())
        return root_;
    return root_ + JoinSeparator(root_) + segments.join(QDir::separator());
}

std::optional<ClientPath::Segments> UploadStore::resolveFolder(const ClientPath::Segments &from,
                                                               QStringView name) const
{
    auto target = ClientPath::resolve(from, name);
    if (!target ||
        !HostPath::isBelow(HostPath::realPath(root_), HostPath::realPath(hostPath(*target))))
        return std::nullopt;
    return target;
}

std::variant<ClientPath::Segments, UploadStore::Refusal>
UploadStore::resolveNewFolder(const ClientPath::Segments &from, QStringView name) const
{
    if (!ClientPath::nameAllowed(name))
        return Refusal::NameNotAllowed;
    const auto segments = ClientPath::resolve(from, name);
    if (segments && !ClientPath::withinLimits(*segments, false))
        return Refusal::TooDeep;
    auto inside = resolveFolder(from, name);
    if (!inside)
        return Refusal::OutsideRoot;
    // A folder where the server expects to read a file would stop it at its next start.
    if (ProtectedFiles::refuses(protected_, HostPath::realPath(hostPath(*inside))))
        return Refusal::Protected;
    return *inside;
}

UploadStore::Resolved UploadStore::resolveUpload(const ClientPath::Segments &from,
                                                 QStringView name) const
{
    if (!ClientPath::nameAllowed(name))
        return Refusal::NameNotAllowed;
    const auto segments = ClientPath::resolve(from, name);
    if (!segments || segments->isEmpty())
        return Refusal::OutsideRoot;
    if (!ClientPath::withinLimits(*segments, true))
        return Refusal::TooDeep;
    // Followed once: everything after works from where the bytes really go.
    const QString realRoot = HostPath::realPath(root_);
    const QString real = HostPath::realPath(hostPath(*segments));
    if (!HostPath::isBelow(realRoot, real) || real.size() <= realRoot.size())
        return Refusal::OutsideRoot;
    if (ProtectedFiles::refuses(protected_, real))
        return Refusal::Protected;
    // Partial files are the store's own: a client that could write one could choose the bytes
    // another client's resumed upload goes on from.
    if (PartialFile::isPartialName(segments->last()))
        return Refusal::PartialName;
    const QStringList below =
        QDir::fromNativeSeparators(real.mid(realRoot.size())).split(u'/', Qt::SkipEmptyParts);
    return UploadTarget{*segments, realRoot, below.first(below.size() - 1), below.last()};
}

bool UploadStore::folderExists(const UploadTarget &target) const
{
    return QFileInfo(target.folderPath()).isDir();
}

bool UploadStore::fileExists(const UploadTarget &target) const
{
    return QFileInfo::exists(target.hostPath());
}

bool UploadStore::hasRoom(const UploadTarget &target) const
{
    StorageGuard guard;
    guard.setLimits(minFree_, maxSize_);
    return guard.hasRoom(target.folderPath());
}

std::optional<qint64> UploadStore::resumableSize(const UploadTarget &target) const
{
    return PartialFile::resumableSize(target);
}

UploadStore::Resume UploadStore::resume(const UploadTarget &target, qint64 offset) const
{
    if (offset > 0 && PartialFile::isClaimed(target))
        return Resume::InUse;
    if (offset > 0 && PartialFile::partialSize(target) < offset)
        return Resume::NoPartialFile;
    return Resume::Possible;
}

std::optional<qint64> UploadStore::appendFrom(const UploadTarget &target) const
{
    if (const qint64 size = PartialFile::partialSize(target); size > 0)
        return size;
    if (fileExists(target))
        return std::nullopt;
    return 0;
}

std::optional<SystemError> UploadStore::makeFolder(const ClientPath::Segments &segments) const
{
    std::error_code ec;
    const bool created = fs::create_directory(HostPath::toFs(hostPath(segments)), ec);
    if (ec)
        return SystemError::fromErrorCode(ec);
    if (!created)
        return SystemError::fromErrc(std::errc::file_exists);
    return std::nullopt;
}

std::optional<SystemError> UploadStore::checkFolder(const ClientPath::Segments &segments) const
{
    std::error_code ec;
    const auto status = fs::status(HostPath::toFs(hostPath(segments)), ec);
    if (!fs::exists(status))
        return SystemError::pathNotFound();
    if (!fs::is_directory(status))
        return SystemError::fromErrc(std::errc::not_a_directory);
    return std::nullopt;
}

QStringList UploadStore::sweep(const QString &root, const QDateTime &now, qint64 maxAge,
                               const std::atomic<bool> *stop)
{
    QStringList removed;
    for (const QString &path : PartialFile::sweep(root, now.addSecs(-maxAge), stop))
        removed.append(u'/' + QDir(root).relativeFilePath(path));
    return removed;
}
