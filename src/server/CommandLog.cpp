// Where the command log goes, and how each line is written.
#include "CommandLog.h"

#include "CommandInterpreter.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

bool CommandLog::openAt(const QString &path)
{
    file_.close();
    file_.setFileName(path);
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool CommandLog::open(const QString &path)
{
    if (!path.isEmpty())
        return openAt(path);
    if (openAt(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(FileName))))
        return true;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        return false;
    return openAt(QDir(data).filePath(QString::fromLatin1(FileName)));
}

void CommandLog::write(QByteArrayView text, QByteArrayView ending)
{
    if (!file_.isOpen())
        return;
    QByteArray line = CommandInterpreter::carriesSecret(text) ? QByteArray("PASS ****") : text.toByteArray();
    line.append(ending);
    // A failed write must not stop the server; the log resumes when the disk allows.
    file_.write(line);
    file_.flush();
}
