// SPDX-License-Identifier: Apache-2.0
// Texts about uploads for the operator.
#include "UploadTexts.h"

#include "VisibleText.h"

#include <QLocale>

namespace UploadTexts {

QString size(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString rate(double bytesPerSecond)
{
    return size(qint64(bytesPerSecond)) + QStringLiteral("/s");
}

QString duration(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    if (seconds < 60)
        return QLocale().toString(milliseconds / 1000.0, 'f', 1) + QStringLiteral(" s");
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 h %2 min")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString clientAddress(const UploadRecord &record)
{
    // The client is written as address:port, an IPv6 address in brackets.
    QString address = record.client.left(record.client.lastIndexOf(u':'));
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    return address;
}

static QString outcome(const UploadRecord &record)
{
    switch (record.result) {
        case UploadRecord::Result::Running:
            return QStringLiteral("receiving");
        case UploadRecord::Result::Stored:
            return QStringLiteral("stored");
        case UploadRecord::Result::Replaced:
            return QStringLiteral("replaced an earlier file");
        case UploadRecord::Result::Discarded:
            break;
    }
    return QStringLiteral("discarded: ") + record.reason;
}

QString result(const UploadRecord &record)
{
    if (record.resumedFrom == 0)
        return outcome(record);
    return outcome(record) + QStringLiteral(" (resumed at %1)").arg(size(record.resumedFrom));
}

QString fileName(const UploadRecord &record)
{
    return VisibleText::escaped(record.path.mid(record.path.lastIndexOf(u'/') + 1));
}

QString notice(const UploadRecord &record)
{
    return QStringLiteral("%1, %2, from %3")
        .arg(fileName(record), size(record.bytes), clientAddress(record));
}

}  // namespace UploadTexts
