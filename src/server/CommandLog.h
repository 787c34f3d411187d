// SPDX-License-Identifier: Apache-2.0
// The command log "kesftplog.txt": every line a client sent, in order, flushed line by line.
#pragma once

#include "ServerSettings.h"
#include "SystemError.h"

#include <QFile>
#include <QString>
#include <optional>

// Opened once at start-up, replacing any earlier log, and kept open until the program ends. A line
// that would take the log past its cap first moves it aside to "<name>.1", replacing the one kept
// there before, and starts a new log whose first line says so.
class CommandLog {
public:
    static constexpr const char *FileName = "kesftplog.txt";
    static constexpr qint64 DefaultMaxSize = ServerDefaults::LogMaxSize;

    // Opens path; with an empty path, the program's folder (unless the program is installed) or
    // else the user's data folder.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    // Where the log before this one is kept.
    QString previousPath() const { return path() + QStringLiteral(".1"); }
    QString errorString() const { return file_.errorString(); }
    void setMaxSize(qint64 bytes) { maxSize_ = qMax<qint64>(1, bytes); }
    // Put before every line from now on, so that the logs of several servers gathered in one
    // place can be told apart; empty: nothing.
    void setInstance(const QString &name);

    // Writes one received line with its line end, after prefix (whose line it is, or nothing);
    // a password never reaches the disk. On failure the log is left as it was before the line.
    std::optional<SystemError> write(QByteArrayView prefix, QByteArrayView text,
                                     QByteArrayView ending);

private:
    bool openAt(const QString &path, QIODevice::OpenMode mode = QIODevice::Truncate);
    std::optional<SystemError> reopen(QIODevice::OpenMode mode);
    std::optional<SystemError> startAgain();

    QFile file_;
    qint64 maxSize_ = DefaultMaxSize;
    QByteArray instance_;  // "name - ", or nothing
    bool wanted_ = false;  // open() succeeded and close() has not been called since
};
