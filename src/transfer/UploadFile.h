// The file an upload is written to: nothing replaces the target until every byte is stored.
#pragma once

#include "AsciiDecoder.h"
#include "PartialFile.h"
#include "SystemError.h"
#include "WriteBehind.h"

#include <QFile>
#include <memory>
#include <optional>

// Lifecycle: the upload claims the target's partial file (PartialFile::claim); prepare() makes it
// hold exactly the bytes the upload goes on from (it may copy, so it runs on a worker thread);
// open() opens it, or, without the claim, a private file of its own; write() appends;
// finishWriting() hands the last bytes to the system, and sync() (or a sync of handle() elsewhere,
// followed by markSynced()) puts them on disk; commit() renames the file over the target. close()
// ends an upload cut short: a partial file that holds anything is kept for a later upload to
// resume, a private one is removed. discard(), for a file that could not be written, removes
// either. Until commit() any earlier file of the target's name is untouched.
class UploadFile {
public:
    struct Prepared {
        QString target;  // the file commit() replaces
        qint64 offset = 0;
        std::optional<SystemError> error;
    };
    // Touches only the disk: safe on a worker thread, while the caller holds the claim, if any.
    static Prepared prepare(const QString &target, qint64 offset, bool claimed);
    // Whether prepare() copies the start of the finished file, which may take long.
    static bool copies(const QString &target, qint64 offset, bool claimed);

    // Without a claim on the partial file, writes a private file (only from the start).
    std::optional<SystemError> open(const Prepared &prepared, PartialFile::Claim claim, bool ascii);
    std::optional<SystemError> write(QByteArray data);
    // For bytes put in the file other than through write(): the descriptor to append them to,
    // with everything write() took already in the file; -1 for an upload that converts line ends,
    // or when that could not be done. appended() counts what was put there.
    qintptr appendHandle();
    void appended(qint64 bytes);
    std::optional<SystemError> finishWriting();
    std::optional<SystemError> sync();
    void markSynced() { synced_ = true; }
    qintptr handle() const { return file_ ? file_->handle() : -1; }
    std::optional<SystemError> commit();
    void close();
    void discard();
    bool isOpen() const { return file_ != nullptr; }
    // The file commit() replaces: where a link given as the target leads.
    const QString &target() const { return target_; }
    // Bytes in the file so far, after any line-end conversion: with a resumed upload's start.
    qint64 size() const { return file_ ? file_->pos() + appended_ : 0; }
    // close() would leave a partial file to resume from.
    bool keepsPartial() const { return file_ && claim_ && file_->size() > 0; }

private:
    bool openPrivate(const QString &target);
    std::optional<SystemError> writeRaw(const QByteArray &data);
    std::optional<SystemError> failed(int fallback);

    std::unique_ptr<QFile> file_;
    QString target_;
    PartialFile::Claim claim_;
    std::optional<AsciiDecoder> ascii_;
    WriteBehind writeBehind_;
    qint64 appended_ = 0;  // past file_'s own position, which does not see them
    bool written_ = false;
    bool synced_ = false;
};
