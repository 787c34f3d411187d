// Upload files written beside their target and renamed over it, with the system's error numbers.
#include "UploadFile.h"

#include "DiskSync.h"
#include "HostPath.h"
#include "NewFileMode.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>

namespace {
constexpr qint64 CopyBlock = 1024 * 1024;

std::optional<SystemError> copyStart(const QString &from, const QString &to, qint64 bytes)
{
    QFile source(from);
    QFile copy(to);
    errno = 0;
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
        return SystemError::fromErrno(EACCES);
    bool copied = true;
    errno = 0;
    while (copied && bytes > 0) {
        const QByteArray block = source.read(std::min(bytes, CopyBlock));
        copied = !block.isEmpty() && copy.write(block) == block.size();
        bytes -= block.size();
    }
    if (copied && copy.flush())
        return std::nullopt;
    const SystemError error = SystemError::fromErrno(EIO);
    copy.close();
    QFile::remove(to);
    return error;
}

// Leaves exactly the first offset bytes to go on from in the partial file.
std::optional<SystemError> fillPartial(const QString &target, qint64 offset)
{
    const QString partial = PartialFile::pathFor(target);
    if (offset == 0)
        return std::nullopt;  // open() starts it afresh
    const auto source = PartialFile::sourceFor(target, offset);
    if (!source)
        return SystemError::fromErrc(std::errc::invalid_seek);
    if (*source == PartialFile::Source::Finished)
        return copyStart(PartialFile::finalTarget(target), partial, offset);
    errno = 0;
    if (!QFile::resize(partial, offset))
        return SystemError::fromErrno(EIO);
    return std::nullopt;
}
}  // namespace

UploadFile::Prepared UploadFile::prepare(const QString &target, qint64 offset, bool claimed)
{
    Prepared prepared{PartialFile::finalTarget(target), offset, std::nullopt};
    const QFileInfo info(prepared.target);
    if (!info.dir().exists())
        prepared.error = SystemError::pathNotFound();
    else if (info.isDir())
        prepared.error = SystemError::fromErrc(std::errc::is_a_directory);
    else if (claimed)
        prepared.error = fillPartial(target, offset);
    else if (offset > 0)  // another upload writes the partial file; a fresh start needs none
        prepared.error = SystemError::fromErrc(std::errc::device_or_resource_busy);
    return prepared;
}

bool UploadFile::copies(const QString &target, qint64 offset, bool claimed)
{
    return claimed && offset > 0 &&
           PartialFile::sourceFor(target, offset) == PartialFile::Source::Finished;
}

bool UploadFile::openPrivate(const QString &target)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        file_->setFileName(PartialFile::privatePathFor(target));
        errno = 0;
        if (file_->open(QIODevice::WriteOnly | QIODevice::NewOnly) || errno != EEXIST)
            return file_->isOpen();
    }
    return false;
}

std::optional<SystemError> UploadFile::open(const Prepared &prepared, PartialFile::Claim claim,
                                            bool ascii)
{
    close();
    if (prepared.error)
        return prepared.error;
    file_ = std::make_unique<QFile>(PartialFile::pathFor(prepared.target));
    claim_ = std::move(claim);
    target_ = prepared.target;
    errno = 0;
    const bool opened =
        claim_ ? file_->open(prepared.offset > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                                 : QIODevice::WriteOnly)
               : openPrivate(prepared.target);
    // A partial file left by an earlier run of the program gets the mode of a new file too.
    if (!opened || !file_->setPermissions(newFilePermissions())) {
        const SystemError error = SystemError::fromErrno(EACCES);
        if (opened)
            discard();
        file_.reset();
        claim_.reset();
        return error;
    }
    writeBehind_.reset();
    appended_ = 0;
    written_ = false;
    synced_ = false;
    ascii_.reset();
    if (ascii)
        ascii_.emplace();
    return std::nullopt;
}

std::optional<SystemError> UploadFile::failed(int fallback)
{
    const SystemError error = SystemError::fromErrno(fallback);
    discard();
    return error;
}

std::optional<SystemError> UploadFile::writeRaw(const QByteArray &data)
{
    errno = 0;
    if (file_->write(data) != data.size())
        return failed(EIO);
    writeBehind_.written(file_->handle(), size());
    return std::nullopt;
}

qintptr UploadFile::appendHandle()
{
    if (!file_ || ascii_ || !file_->flush())
        return -1;
    return file_->handle();
}

void UploadFile::appended(qint64 bytes)
{
    appended_ += bytes;
    writeBehind_.written(file_->handle(), size());
}

std::optional<SystemError> UploadFile::write(QByteArray data)
{
    if (!file_)
        return SystemError::fromErrc(std::errc::bad_file_descriptor);
    return writeRaw(ascii_ ? ascii_->decode(std::move(data)) : data);
}

std::optional<SystemError> UploadFile::finishWriting()
{
    if (!file_)
        return SystemError::fromErrc(std::errc::bad_file_descriptor);
    if (written_)
        return std::nullopt;
    if (ascii_) {
        if (auto error = writeRaw(ascii_->finish()))
            return error;
    }
    errno = 0;
    if (!file_->flush())
        return failed(EIO);
    written_ = true;
    return std::nullopt;
}

std::optional<SystemError> UploadFile::sync()
{
    if (auto error = finishWriting())
        return error;
    if (synced_)
        return std::nullopt;
    errno = 0;
    if (!DiskSync::toDisk(file_->handle()))
        return failed(EIO);
    synced_ = true;
    return std::nullopt;
}

std::optional<SystemError> UploadFile::commit()
{
    if (auto error = sync())
        return error;
    file_->close();
    // Replaces an earlier file in one step, on every platform (QFile::rename would not replace).
    std::error_code ec;
    std::filesystem::rename(HostPath::toFs(file_->fileName()), HostPath::toFs(target_), ec);
    if (ec) {
        discard();
        return SystemError::fromErrorCode(ec);
    }
    file_.reset();
    claim_.reset();
    return std::nullopt;
}

void UploadFile::close()
{
    if (!file_)
        return;
    if (keepsPartial()) {
        file_->close();
        file_.reset();
        claim_.reset();
    } else {
        discard();
    }
}

void UploadFile::discard()
{
    if (!file_)
        return;
    file_->close();
    QFile::remove(file_->fileName());
    file_.reset();
    claim_.reset();
}
