// SPDX-License-Identifier: Apache-2.0
// Where the command log goes, how each line is written, and how it is kept from growing for ever.
#include "CommandLog.h"

#include "Branding.h"

#include "CommandInterpreter.h"
#include "CommandParsing.h"
#include "VisibleText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>

bool CommandLog::openAt(const QString &path, QIODevice::OpenMode mode)
{
    file_.close();
    file_.setFileName(path);
    // Unbuffered, so that each line is on disk, or its failure known, before the line is run.
    wanted_ = file_.open(QIODevice::WriteOnly | mode | QIODevice::Unbuffered);
    return wanted_;
}

bool CommandLog::open(const QString &path)
{
    if (!path.isEmpty())
        return openAt(path);
    // Beside a program run from where it was built or unpacked; an installed one, even run as
    // root, must not write into the system's folder of programs.
    const QDir programDir(QCoreApplication::applicationDirPath());
    const bool installed = programDir == QDir(QString::fromUtf8(Branding::InstalledBinDir));
    if (!installed && openAt(programDir.filePath(QString::fromLatin1(FileName))))
        return true;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        return false;
    return openAt(QDir(data).filePath(QString::fromLatin1(FileName)));
}

void CommandLog::close()
{
    wanted_ = false;
    file_.close();
}

std::optional<SystemError> CommandLog::reopen(QIODevice::OpenMode mode)
{
    errno = 0;
    if (openAt(file_.fileName(), mode))
        return std::nullopt;
    const SystemError error = SystemError::fromErrno(EIO);
    wanted_ = true;  // try again with the next line
    return error;
}

// The old log is closed before it is moved, as some systems refuse to rename an open file. When
// it cannot be moved, lines go on being added to it rather than lost.
std::optional<SystemError> CommandLog::startAgain()
{
    file_.close();
    QFile::remove(previousPath());
    const bool moved = QFile::rename(file_.fileName(), previousPath());
    if (auto error = reopen(moved ? QIODevice::Truncate : QIODevice::Append))
        return error;
    if (moved)
        file_.write("# The lines before these are in " +
                    QFileInfo(previousPath()).fileName().toUtf8() + "\r\n");
    return std::nullopt;
}

void CommandLog::setInstance(const QString &name)
{
    instance_ = name.isEmpty() ? QByteArray() : VisibleText::escaped(name.toUtf8()) + " - ";
}

std::optional<SystemError> CommandLog::write(QByteArrayView prefix, QByteArrayView text,
                                             QByteArrayView ending)
{
    if (!wanted_)
        return std::nullopt;
    // Escapes and bare CRs are written as visible text: read back in a terminal, the log must show
    // what a client sent, one line for each line received, and obey none of it.
    QByteArray line = instance_ + prefix.toByteArray();
    if (CommandInterpreter::carriesSecret(text)) {
        // Keep what stands before the password (Telnet bytes, the word PASS as typed), no more.
        const qsizetype word = text.size() - CommandParsing::withoutTelnetCommands(text).size() + 4;
        line.append(VisibleText::escaped(text.first(word)) + " ****");
    } else {
        line.append(VisibleText::escaped(text));
    }
    line.append(ending);
    // A log that could not be opened again after a move is retried before each line.
    if (!file_.isOpen()) {
        if (auto error = reopen(QIODevice::Append))
            return error;
    } else if (file_.pos() > 0 && file_.pos() + line.size() > maxSize_) {
        if (auto error = startAgain())
            return error;
    }
    const qint64 before = file_.pos();
    errno = 0;
    if (file_.write(line) == line.size())
        return std::nullopt;
    const SystemError error = SystemError::fromErrno(EIO);
    // Half a line would read as a command the client never sent.
    file_.resize(before);
    return error;
}
