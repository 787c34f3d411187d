// The file an upload is written to: nothing replaces the target until every byte is stored.
#pragma once

#include "AsciiDecoder.h"
#include "SystemError.h"
#include "WriteBehind.h"

#include <QSaveFile>
#include <memory>
#include <optional>

// Lifecycle: open() creates a temporary file beside the target; write() appends; sync() puts every
// byte on disk; commit() syncs what is left and puts the file in the target's place; cancel(), or
// destruction before commit(), removes it and leaves any earlier file of the target's name
// untouched.
class UploadFile {
public:
    std::optional<SystemError> open(const QString &target, bool ascii);
    std::optional<SystemError> write(QByteArray data);
    std::optional<SystemError> sync();
    std::optional<SystemError> commit();
    void cancel();
    bool isOpen() const { return file_ != nullptr; }

private:
    std::optional<SystemError> writeRaw(const QByteArray &data);

    std::unique_ptr<QSaveFile> file_;
    std::optional<AsciiDecoder> ascii_;
    WriteBehind writeBehind_;
    bool synced_ = false;
};
