// SPDX-License-Identifier: Apache-2.0
// Small file helpers for the tests of upload files and partial files.
#pragma once

#include "UploadFile.h"

#include <QFile>

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Opens an upload of target as the data channel does, with the partial file's claim when free.
inline std::optional<SystemError> openUpload(UploadFile &upload, const QString &path,
                                             qint64 offset = 0)
{
    const UploadTarget target = UploadTarget::at(path);
    auto claim = PartialFile::claim(target);
    return upload.open(UploadFile::prepare(target, offset, claim), claim, false);
}
