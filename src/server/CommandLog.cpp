// Where the command log goes, and how each line is written.
#include "CommandLog.h"

#include "CommandInterpreter.h"
#include "CommandParsing.h"
#include "VisibleText.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cerrno>

bool CommandLog::openAt(const QString &path)
{
    file_.close();
    file_.setFileName(path);
    // Unbuffered, so that each line is on disk, or its failure known, before the line is run.
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

bool CommandLog::open(const QString &path)
{
    if (!path.isEmpty())
        return openAt(path);
    if (openAt(
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(FileName))))
        return true;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        return false;
    return openAt(QDir(data).filePath(QString::fromLatin1(FileName)));
}

std::optional<SystemError> CommandLog::write(QByteArrayView prefix, QByteArrayView text,
                                             QByteArrayView ending)
{
    if (!file_.isOpen())
        return std::nullopt;
    // Escapes and bare CRs are written as visible text: read back in a terminal, the log must show
    // what a client sent, one line for each line received, and obey none of it.
    QByteArray line = prefix.toByteArray();
    if (CommandInterpreter::carriesSecret(text)) {
        // Keep what stands before the password (Telnet bytes, the word PASS as typed), no more.
        const qsizetype word = text.size() - CommandParsing::withoutTelnetCommands(text).size() + 4;
        line.append(VisibleText::escaped(text.first(word)) + " ****");
    } else {
        line.append(VisibleText::escaped(text));
    }
    line.append(ending);
    const qint64 before = file_.pos();
    errno = 0;
    if (file_.write(line) == line.size())
        return std::nullopt;
    const SystemError error = SystemError::fromErrno(EIO);
    // Half a line would read as a command the client never sent.
    file_.resize(before);
    return error;
}
