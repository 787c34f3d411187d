// Builds the listing a client gets for LIST.
#include "Listing.h"

#include <QDir>
#include <QLocale>

namespace Listing {

QByteArray line(const QString &name, const QDateTime &when)
{
    // Month names stay English whatever the host's language: clients parse them.
    const QString stamp = QLocale::c().toString(when, QStringLiteral("MMM dd HH:mm"));
    return "drwxrwxrwx  1 anonymou_ftp"
           "             0"
           " " +
           stamp.toUtf8() + ' ' + name.toUtf8() + "\r\n";
}

QList<QByteArray> lines(const QString &folder, const QDateTime &when)
{
    const QDir dir(folder);
    QList<QByteArray> result;
    const auto entries =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = parsadirlettura(entry.filePath());
        // A line end inside a name would split the listing's lines.
        if (name.contains(u'\r') || name.contains(u'\n'))
            continue;
        result.append(line(name, when));
    }
    return result;
}

QString parsadirlettura(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

}  // namespace Listing
