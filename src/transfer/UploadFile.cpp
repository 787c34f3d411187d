// Atomic upload files on top of QSaveFile, with the system's error numbers on failure.
#include "UploadFile.h"

#include "DiskSync.h"
#include "NewFileMode.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

std::optional<SystemError> UploadFile::open(const QString &target, bool ascii)
{
    cancel();
    const QFileInfo info(target);
    if (!info.dir().exists())
        return SystemError::pathNotFound();
    if (info.isDir())
        return SystemError::fromErrc(std::errc::is_a_directory);

    auto file = std::make_unique<QSaveFile>(target);
    errno = 0;
    if (!file->open(QIODevice::WriteOnly))
        return SystemError::fromErrno(EACCES);
    // QSaveFile gives the new file the mode of the one it replaces, execute bits and all.
    errno = 0;
    if (!file->setPermissions(newFilePermissions()))
        return SystemError::fromErrno(EACCES);
    file_ = std::move(file);
    writeBehind_.reset();
    written_ = false;
    synced_ = false;
    ascii_.reset();
    if (ascii)
        ascii_.emplace();
    return std::nullopt;
}

std::optional<SystemError> UploadFile::writeRaw(const QByteArray &data)
{
    errno = 0;
    if (file_->write(data) != data.size()) {
        const SystemError error = SystemError::fromErrno(EIO);
        cancel();
        return error;
    }
    writeBehind_.written(file_->handle(), file_->pos());
    return std::nullopt;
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
    // QSaveFile::commit() overlooks a failure to write out its last buffered bytes and would put
    // the truncated file in place, so write them out here and look at the result.
    errno = 0;
    if (!file_->flush()) {
        const SystemError error = SystemError::fromErrno(EIO);
        cancel();
        return error;
    }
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
    if (!DiskSync::toDisk(file_->handle())) {
        const SystemError error = SystemError::fromErrno(EIO);
        cancel();
        return error;
    }
    synced_ = true;
    return std::nullopt;
}

std::optional<SystemError> UploadFile::commit()
{
    if (auto error = sync())
        return error;
    errno = 0;
    const bool committed = file_->commit();
    const SystemError error = SystemError::fromErrno(EIO);
    file_.reset();
    if (!committed)
        return error;
    return std::nullopt;
}

void UploadFile::cancel()
{
    if (file_) {
        file_->cancelWriting();
        file_.reset();  // QSaveFile removes its temporary file when it is destroyed uncommitted
    }
}
