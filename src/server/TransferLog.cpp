// SPDX-License-Identifier: Apache-2.0
// Writing each upload's record as an xferlog line.
#include "TransferLog.h"

#include "VisibleText.h"

#include <cerrno>

bool TransferLog::open(const QString &path)
{
    file_.close();
    file_.setFileName(path);
    // Unbuffered: each line reaches the file in one write, so a reader never sees half of one.
    return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

std::optional<SystemError> TransferLog::write(const UploadRecord &record)
{
    if (!file_.isOpen())
        return std::nullopt;
    const QByteArray text = line(record, instance_);
    const qint64 before = file_.size();
    errno = 0;
    if (file_.write(text) == text.size())
        return std::nullopt;
    const SystemError error = SystemError::fromErrno(EIO);
    file_.resize(before);  // half a line would break every parser that reads the next one
    return error;
}

QString TransferLog::field(QStringView text)
{
    QString out = VisibleText::masked(text, u'_');
    for (QChar &c : out) {
        if (c.isSpace())
            c = u'_';
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

QString TransferLog::hostOf(QStringView client)
{
    if (client.startsWith(u'[')) {
        const qsizetype close = client.indexOf(u']');
        return client.mid(1, close < 0 ? -1 : close - 1).toString();
    }
    const qsizetype colon = client.lastIndexOf(u':');
    return client.first(colon < 0 ? client.size() : colon).toString();
}

// "Sun Dec  6 04:05:09 2026": the fixed English names and layout of C's ctime(), whatever the
// system's language, in local time.
static QString ctimeText(const QDateTime &when)
{
    static constexpr const char *Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char *Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = when.toLocalTime();
    const QDate date = local.date();
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(QLatin1String(Days[date.dayOfWeek() - 1]), QLatin1String(Months[date.month() - 1]))
        .arg(date.day(), 2, 10, QChar(u' '))
        .arg(local.time().toString(QStringLiteral("HH:mm:ss")))
        .arg(date.year());
}

// Whole seconds, rounded up: a log reader divides the size by it, so a short upload is 1, not 0.
static qint64 transferSeconds(const UploadRecord &record)
{
    const qint64 ms = qMax<qint64>(0, record.started.msecsTo(record.ended));
    return qMax<qint64>(1, (ms + 999) / 1000);
}

QByteArray TransferLog::line(const UploadRecord &record, const QString &instance)
{
    const bool complete = record.result == UploadRecord::Result::Stored ||
                          record.result == UploadRecord::Result::Replaced;
    const QStringList fields = {
        ctimeText(record.ended),
        QString::number(transferSeconds(record)),
        field(hostOf(record.client)),
        QString::number(record.bytes),
        // An anonymous client is confined to the upload folder, and its log says where in it, not
        // where on the disk: log tools group an anonymous site's files by those paths.
        field(record.path),
        QString(QChar(record.ascii ? u'a' : u'b')),
        QStringLiteral("_"),  // special action: none
        QStringLiteral("i"),  // incoming: uploads are all there is
        QStringLiteral("a"),
        field(record.user),
        record.protocol.toLower(),  // the service: ftp, or http for the HTTP front end
        QStringLiteral("0"),        // no authentication method
        instance.isEmpty() ? QStringLiteral("*") : field(instance),
        QString(QChar(complete ? u'c' : u'i')),
    };
    return fields.join(u' ').toUtf8() + '\n';
}
