// SPDX-License-Identifier: Apache-2.0
// Upload files written beside their target and renamed over it, with the system's error numbers.
#include "UploadFile.h"

#include "Descriptors.h"
#include "DiskSync.h"

#include <cerrno>

namespace {
// Leaves exactly the first offset bytes to go on from in the partial file.
std::optional<SystemError> fillPartial(const UploadFile::Prepared &prepared,
                                       const PartialFile::Claim &claim)
{
    if (prepared.offset == 0)
        return std::nullopt;  // open() starts it afresh
    // The claim's own file: what another process may have done to the name since is not ours.
    if (FolderHandle::size(claim->descriptor) < prepared.offset)
        return SystemError::fromErrc(std::errc::invalid_seek);
    errno = 0;
    if (!FolderHandle::truncate(claim->descriptor, prepared.offset))
        return SystemError::fromErrno(EIO);
    return std::nullopt;
}
}  // namespace

UploadFile::Prepared UploadFile::prepare(const UploadTarget &target, qint64 offset,
                                         const PartialFile::Claim &claim)
{
    Prepared prepared{target, {}, offset, std::nullopt};
    errno = 0;
    const auto folder = FolderHandle::openBeneath(target.base, target.folders);
    if (!folder) {
        prepared.error =
            errno == ENOENT ? SystemError::pathNotFound() : SystemError::fromErrno(ENOENT);
        return prepared;
    }
    prepared.folder = *folder;
    if (QFileInfo(target.hostPath()).isDir())
        prepared.error = SystemError::fromErrc(std::errc::is_a_directory);
    else if (claim)
        prepared.error = fillPartial(prepared, claim);
    else if (offset > 0)  // another upload writes the partial file; a fresh start needs none
        prepared.error = SystemError::fromErrc(std::errc::device_or_resource_busy);
    return prepared;
}

std::optional<SystemError> UploadFile::open(const Prepared &prepared, PartialFile::Claim claim,
                                            bool ascii, std::optional<Sha256> before)
{
    close();
    if (prepared.error)
        return prepared.error;
    errno = 0;
    held_ = claim ? std::move(claim) : PartialFile::claimPrivate(prepared.folder, prepared.target);
    const qint64 start = held_ && !held_->isPrivate ? prepared.offset : 0;
    file_ = std::make_unique<QFile>();
    // A partial file left by an earlier run of the program gets the mode of a new file too.
    const bool opened =
        held_ && (start > 0 || FolderHandle::truncate(held_->descriptor, 0)) &&
        FolderHandle::setNewFileMode(held_->descriptor) &&
        file_->open(held_->descriptor, QIODevice::WriteOnly, QFile::DontCloseHandle) &&
        file_->seek(start);
    // Only files the program marks are ever swept away; an unmarked one merely stays.
    if (opened)
        PartialFile::mark(held_->descriptor);
    if (!opened) {
        const SystemError error = SystemError::fromErrno(EACCES);
        file_.reset();
        if (held_ && held_->isPrivate)
            held_->folder.remove(held_->name);
        held_.reset();
        return error;
    }
    target_ = prepared.target;
    start_ = start;
    digest_ = std::move(before);
    if (digest_ && start == 0)
        digest_ = Sha256();
    writeBehind_.startAt(start);
    appended_ = 0;
    written_ = false;
    synced_ = false;
    ascii_.reset();
    if (ascii)
        ascii_.emplace();
    return std::nullopt;
}

bool UploadFile::keepsPartial() const
{
    // What is on disk, not what was counted: a splice round dropped midway may have put bytes
    // there.
    return file_ && held_ && !held_->isPrivate && file_->size() > 0;
}

std::optional<SystemError> UploadFile::failed(int fallback)
{
    const SystemError error = SystemError::fromErrno(fallback);
    if (error.isNoSpace())
        giveBack();
    else
        discard();
    return error;
}

void UploadFile::giveBack()
{
    if (!file_)
        return;
    // A resume keeps the partial file it went on from, as it was before: what this upload added
    // is the space the disk lacks.
    if (held_ && !held_->isPrivate && start_ > 0) {
        file_->close();
        if (FolderHandle::truncate(held_->descriptor, start_)) {
            release();
            return;
        }
    }
    discard();
}

std::optional<SystemError> UploadFile::writeRaw(const QByteArray &data)
{
    errno = 0;
    if (file_->write(data) != data.size())
        return failed(EIO);
    if (digest_)
        digest_->add(data);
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
    writeBehind_.startAt(size());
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
    // Within the folder the file was opened in, and replacing an earlier file (or a link put in
    // its place meanwhile, not where it leads) in one step.
    errno = 0;
    if (!held_->folder.rename(held_->name, target_.name)) {
        const SystemError error = SystemError::fromErrno(EIO);
        discard();
        return error;
    }
    release();
    return std::nullopt;
}

std::shared_ptr<FileCommit> UploadFile::handOver(std::optional<SystemError> &error)
{
    error = finishWriting();
    if (error)
        return nullptr;
    // Where no second descriptor can be had, the file is synced here instead.
    const qintptr copy = synced_ ? -1 : Descriptors::duplicate(file_->handle());
    if (copy < 0 && (error = sync()))
        return nullptr;
    return std::make_shared<FileCommit>(copy, held_->folder, held_->name, target_.name,
                                        target_.hostPath());
}

void UploadFile::close()
{
    if (!file_)
        return;
    if (keepsPartial())
        release();
    else
        discard();
}

void UploadFile::discard()
{
    if (!file_)
        return;
    file_->close();
    if (held_ && held_->folder.isStillNamed(held_->descriptor, held_->name))
        held_->folder.remove(held_->name);
    release();
}

void UploadFile::release()
{
    if (file_)
        file_->close();
    file_.reset();
    held_.reset();
}
