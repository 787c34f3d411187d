// SPDX-License-Identifier: Apache-2.0
// The worker's trip that puts an upload's file in place: sync, check, rename, folder sync.
#include "FileCommit.h"

#include "Descriptors.h"
#include "DiskSync.h"
#include "FolderSync.h"

#include <QFileInfo>
#include <cerrno>
#include <utility>

FileCommit::FileCommit(qintptr data, FolderHandle folder, QString from, QString to,
                       QString targetPath)
    : data_(data),
      folder_(std::move(folder)),
      from_(std::move(from)),
      to_(std::move(to)),
      targetPath_(std::move(targetPath))
{
}

FileCommit::~FileCommit()
{
    if (data_ >= 0)
        Descriptors::close(data_);  // of a trip that never ran
}

FileCommit::Result FileCommit::run(const std::function<bool()> &wanted,
                                   const std::function<void()> &renamed)
{
    // The data first: a name must never lead to bytes that a crash could still take back.
    if (const int error = DiskSync::syncAndClose(std::exchange(data_, qintptr(-1))))
        return {Outcome::SyncFailed, error};
    if (!wanted())
        return {Outcome::Unwanted};
    {
        const std::lock_guard hold(lock_);
        if (stopped_)
            return {Outcome::Stopped};
        replaced_ = QFileInfo::exists(targetPath_);
        errno = 0;
        if (!folder_.rename(from_, to_))
            return {Outcome::RenameFailed, errno != 0 ? errno : EIO};
        renamed_ = true;
    }
    if (renamed)
        renamed();
    // The new name lasts only once its folder is synced too.
    return {Outcome::Committed, FolderSync::syncNow(folder_), replaced_};
}

FileCommit::Stop FileCommit::stop()
{
    const std::lock_guard hold(lock_);
    stopped_ = true;
    return {renamed_, replaced_};
}
