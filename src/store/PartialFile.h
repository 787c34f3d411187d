// SPDX-License-Identifier: Apache-2.0
// Where an unfinished upload waits beside its target to be resumed, who is writing it, and the
// sweep of those long forgotten.
#pragma once

#include "FolderHandle.h"
#include "UploadTarget.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

// A cut upload leaves ".a.bin.part" beside "a.bin": hidden, never in a listing (files are not
// listed), and replacing a.bin only when a resumed upload of it ends whole. While an upload writes
// a partial file it holds a claim on it: the file open and locked, so that no other upload, in
// this process or in another server process sharing the folder, writes it at the same time, and
// no sweep removes it. Another upload of the same name meanwhile writes a private
// ".a.bin.part-XXXXXX" instead, held the same way and removed if that upload does not finish.
namespace PartialFile {

// ".NAME.part"; for a name so long that it, or a private file's name beside it, would pass the
// 255 bytes a file name may have, ".h-HASH.part" with the SHA-256 of the name: every name the
// store accepts can then be uploaded, resumed and uploaded twice at once.
QString nameFor(const QString &fileName);

// Whether a file name is a partial or private file's: clients may not upload to such a name, and
// only such files are swept away. Compared without case and trailing dots or blanks, which some
// file systems drop.
bool isPartialName(QStringView name);

// An open, locked partial or private file. When the last copy goes, a file that still holds
// nothing under its name is removed (a claim whose upload never wrote a byte leaves no trace),
// and the lock is let go.
struct Held {
    FolderHandle folder;
    QString name;
    int descriptor = -1;
    bool isPrivate = false;

    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held();
};
using Claim = std::shared_ptr<Held>;

// Nothing when another upload holds the target's partial file, or its folder cannot be opened.
Claim claim(const UploadTarget &target);
// A new private file for target's upload; nothing with errno set when none can be made.
Claim claimPrivate(const FolderHandle &folder, const UploadTarget &target);
bool isClaimed(const UploadTarget &target);

// Tags a partial or private file as one this program made, the only kind a sweep or the bound
// on an address's partial files ever removes: with a tag on the file itself where the file
// system keeps one, else in this process's memory (such files are then only removed by the run
// that made them). False when neither could be done.
bool mark(int descriptor);
bool isMarked(int descriptor);

// Removes name from folder when it is a marked partial or private file (never a link) last
// written before writtenBefore (seconds since 1970) that no upload holds.
bool removeUnheld(const FolderHandle &folder, const QString &name, qint64 writtenBefore);

// What an upload of target resumes from: the size of its partial file when that holds anything,
// else of the finished file; nothing when neither is there.
std::optional<qint64> resumableSize(const UploadTarget &target);

// The bytes in target's partial file; -1 when there is none, or it is not a regular file (a link
// placed there leads nowhere the store looks). A resumed upload goes on from these
// alone: a finished file is never the start of another upload.
qint64 partialSize(const UploadTarget &target);

// Removes, below root, every marked partial or private file last written before `before` that no
// upload (of this process or another) holds, and returns their paths. Links, to files or folders,
// are never followed. Reads the whole tree: run it off
// the event loop. Stops at the next file once *stop is set.
QStringList sweep(const QString &root, const QDateTime &before,
                  const std::atomic<bool> *stop = nullptr);

}  // namespace PartialFile
