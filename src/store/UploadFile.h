// SPDX-License-Identifier: Apache-2.0
// The file an upload is written to: nothing replaces the target until every byte is stored.
#pragma once

#include "AsciiDecoder.h"
#include "FileCommit.h"
#include "FolderHandle.h"
#include "PartialFile.h"
#include "Sha256.h"
#include "SystemError.h"
#include "UploadTarget.h"
#include "WriteBehind.h"

#include <QFile>
#include <memory>
#include <optional>

// Lifecycle: the upload claims the target's partial file (PartialFile::claim); prepare() opens
// the target's folder beneath the upload root and cuts the partial file back to exactly the bytes
// the upload goes on from (a finished file is never copied into it); open() opens it for
// writing, or, without the claim, a private file of its own; write() appends; finishWriting()
// hands the last bytes to the system, and sync() (or a sync of handle() elsewhere, followed by
// markSynced()) puts them on disk; commit() renames the file over the target within the folder
// its file was opened in. Or handOver() gives the sync and the rename to a worker (FileCommit),
// and committed() lets the file go once the worker has renamed it. close() ends an upload cut
// short: a partial file that holds anything is kept for a later upload to resume, a private one
// is removed. discard(), for a file that could
// not be written, removes either. Until commit() any earlier file of the target's name is
// untouched.
class UploadFile {
public:
    struct Prepared {
        UploadTarget target;
        FolderHandle folder;
        qint64 offset = 0;
        std::optional<SystemError> error;
    };
    // Touches only the disk, briefly.
    static Prepared prepare(const UploadTarget &target, qint64 offset,
                            const PartialFile::Claim &claim);

    // Without a claim on the partial file, writes a private file (only from the start). A resumed
    // upload's digest goes on from before: the digest of the bytes it goes on from; none: the
    // file is not digested.
    std::optional<SystemError> open(const Prepared &prepared, PartialFile::Claim claim, bool ascii,
                                    std::optional<Sha256> before = std::nullopt);
    std::optional<SystemError> write(QByteArray data);
    // The digest of every byte in the file, after any line-end conversion. Bytes put there other
    // than through write() are added to it by whoever puts them there.
    // Null when the file is not digested.
    Sha256 *digest() { return digest_ ? &*digest_ : nullptr; }
    // For bytes put in the file other than through write(): the descriptor to append them to,
    // with everything write() took already in the file; -1 for an upload that converts line ends,
    // or when that could not be done. appended() counts what was put there; starting its
    // write-out to disk is for whoever put it there, on their own thread.
    qintptr appendHandle();
    void appended(qint64 bytes);
    std::optional<SystemError> finishWriting();
    std::optional<SystemError> sync();
    void markSynced() { synced_ = true; }
    qintptr handle() const { return file_ ? file_->handle() : -1; }
    std::optional<SystemError> commit();
    // Once every byte is written. Null with error set when the file had to be synced here and
    // that failed; it is then discarded.
    std::shared_ptr<FileCommit> handOver(std::optional<SystemError> &error);
    // The worker put the file in place: it is let go, and nothing of it is removed.
    void committed() { release(); }
    void close();
    void discard();
    // For a disk that ran out: a resumed upload's partial file is cut back to the bytes it went
    // on from and kept; any other file is discarded.
    void giveBack();
    bool isOpen() const { return file_ != nullptr; }
    // Where commit() puts the file.
    const UploadTarget &target() const { return target_; }
    // Bytes in the file so far, after any line-end conversion: with a resumed upload's start.
    qint64 size() const { return file_ ? file_->pos() + appended_ : 0; }
    // close() would leave a partial file to resume from.
    bool keepsPartial() const;

private:
    std::optional<SystemError> writeRaw(const QByteArray &data);
    std::optional<SystemError> failed(int fallback);
    void release();

    std::unique_ptr<QFile> file_;  // over held_'s descriptor, which stays held_'s to close
    UploadTarget target_;
    PartialFile::Claim held_;  // the partial file's claim, or the private file's
    std::optional<AsciiDecoder> ascii_;
    WriteBehind writeBehind_;
    std::optional<Sha256> digest_;
    qint64 start_ = 0;     // where a resumed upload went on from
    qint64 appended_ = 0;  // past file_'s own position, which does not see them
    bool written_ = false;
    bool synced_ = false;
};
