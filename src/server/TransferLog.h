// SPDX-License-Identifier: Apache-2.0
// The transfer log: one line per upload in the xferlog format that FTP log tools read.
#pragma once

#include "SystemError.h"
#include "UploadRecord.h"

#include <QFile>
#include <QString>
#include <optional>

// Opened once when the server is set up and kept open; never emptied, each run appends to what
// earlier runs wrote. Every upload that began gets one line when it ends, finished or not.
class TransferLog {
public:
    // Opens path for appending, creating it if need be.
    bool open(const QString &path);
    void setInstance(const QString &name) { instance_ = name; }
    void close() { file_.close(); }
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    QString errorString() const { return file_.errorString(); }

    // Appends the record's line; on failure nothing of it stays in the file.
    std::optional<SystemError> write(const UploadRecord &record);

    // The record as one xferlog line, with its "\n". Every login is anonymous-like (any name and
    // password), so the access mode is "a", the user field is the name the client gave and the
    // path is the client's, from the top of the upload folder.
    // The authenticated user id, which no login here has, names the server instead (empty:
    // "*"), so that the logs of several servers gathered in one place can be told
    // apart without a field that log tools do not expect.
    static QByteArray line(const UploadRecord &record, const QString &instance = {});
    // A field with no spaces or control characters, as the format has no quoting: each of them
    // becomes "_", and an empty field is "_" too.
    static QString field(QStringView text);
    // The address part of "192.0.2.7:40112" or "[2001:db8::7]:40112".
    static QString hostOf(QStringView client);

private:
    QFile file_;
    QString instance_;
};
