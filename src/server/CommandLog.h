// The command log "kesftplog.txt": every line a client sent, in order, flushed line by line.
#pragma once

#include "SystemError.h"

#include <QFile>
#include <QString>
#include <optional>

// Opened once at start-up, replacing any earlier log, and kept open until the program ends.
class CommandLog {
public:
    static constexpr const char *FileName = "kesftplog.txt";

    // Opens path; with an empty path, the program's folder or else the user's data folder.
    bool open(const QString &path);
    void close() { file_.close(); }
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    QString errorString() const { return file_.errorString(); }

    // Writes one received line with its line end, after prefix (whose line it is, or nothing);
    // a password never reaches the disk. On failure the log is left as it was before the line.
    std::optional<SystemError> write(QByteArrayView prefix, QByteArrayView text,
                                     QByteArrayView ending);

private:
    bool openAt(const QString &path);

    QFile file_;
};
