// The file an upload is written to: nothing replaces the target until every byte is stored.
#pragma once

#include "AsciiDecoder.h"
#include "SystemError.h"
#include "WriteBehind.h"

#include <QSaveFile>
#include <memory>
#include <optional>

// Lifecycle: open() creates a temporary file beside the target; write() appends; finishWriting()
// hands the last bytes to the system, and sync() (or a sync of handle() elsewhere, followed by
// markSynced()) puts them on disk; commit() does what is left and puts the file in the target's
// place; cancel(), or
// destruction before commit(), removes it and leaves any earlier file of the target's name
// untouched.
class UploadFile {
public:
    std::optional<SystemError> open(const QString &target, bool ascii);
    std::optional<SystemError> write(QByteArray data);
    std::optional<SystemError> finishWriting();
    std::optional<SystemError> sync();
    void markSynced() { synced_ = true; }
    qintptr handle() const { return file_ ? file_->handle() : -1; }
    std::optional<SystemError> commit();
    void cancel();
    bool isOpen() const { return file_ != nullptr; }
    // Bytes stored so far, after any line-end conversion.
    qint64 size() const { return file_ ? file_->pos() : 0; }

private:
    std::optional<SystemError> writeRaw(const QByteArray &data);

    std::unique_ptr<QSaveFile> file_;
    std::optional<AsciiDecoder> ascii_;
    WriteBehind writeBehind_;
    bool written_ = false;
    bool synced_ = false;
};
