// SPDX-License-Identifier: Apache-2.0
// An upload's file put in place in one trip of a worker thread, while its owner may let it go.
#pragma once

#include "FolderHandle.h"

#include <QString>
#include <functional>
#include <mutex>

// Lifecycle: made by UploadFile::handOver() once every byte is written; run() once on a worker,
// which syncs the file's data, asks whether it is still wanted, renames it over its target and
// syncs the folder, in that order and without coming back to the owner's thread in between. The
// owner may stop() it at any moment from its own thread: no rename begins after that, and stop()
// says whether one had already happened, so that the file ends either in place, whole, or still
// the partial file, and the owner knows which. Each side holds it through a shared pointer, and
// the worker touches only what it holds: its own descriptor of the file, which it closes, and a
// copy of the folder's handle.
class FileCommit {
public:
    enum class Outcome {
        Committed,     // in place; error: the folder's sync failed, and the name may not last
        SyncFailed,    // its data could not be synced: error
        Unwanted,      // wanted() said no; the file is as it was
        Stopped,       // stop() came first; the file is as it was
        RenameFailed,  // error
    };
    struct Result {
        Outcome outcome = Outcome::Stopped;
        int error = 0;
        bool replaced = false;  // Committed: a file of the target's name was there before
    };
    struct Stop {
        bool renamed = false;
        bool replaced = false;
    };

    // data: a descriptor of the file's own, which run() syncs and closes (-1: synced already).
    FileCommit(qintptr data, FolderHandle folder, QString from, QString to, QString targetPath);
    ~FileCommit();
    FileCommit(const FileCommit &) = delete;
    FileCommit &operator=(const FileCommit &) = delete;

    // On a worker, once. wanted() is asked after the sync, just before the rename; renamed() runs
    // between the rename and the folder's sync (tests hold the worker there).
    Result run(const std::function<bool()> &wanted, const std::function<void()> &renamed = {});
    // On the owner's thread; waits for a rename in progress.
    Stop stop();

private:
    qintptr data_ = -1;
    const FolderHandle folder_;
    const QString from_;
    const QString to_;
    const QString targetPath_;
    std::mutex lock_;  // orders the rename against stop()
    bool stopped_ = false;
    bool renamed_ = false;
    bool replaced_ = false;
};
