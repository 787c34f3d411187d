// Builds the listing a client gets for LIST or NLST.
#include "Listing.h"

#include <QLocale>

namespace Listing {

QByteArray lineStart(const QDateTime &when, ListingStyle style)
{
    if (style == ListingStyle::NamesOnly)
        return {};
    // Month names stay English whatever the host's language: clients parse them.
    const QString stamp = QLocale::c().toString(when, QStringLiteral("MMM dd HH:mm"));
    return "drwxrwxrwx  1 anonymou_ftp"
           "             0"
           " " +
           stamp.toUtf8() + ' ';
}

QByteArray line(const QString &name, const QDateTime &when)
{
    return line(name, when, ListingStyle::Long);
}

QByteArray line(const QString &name, const QDateTime &when, ListingStyle style)
{
    return lineStart(when, style) + name.toUtf8() + "\r\n";
}

QString parsadirlettura(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

}  // namespace Listing

ListingStream::ListingStream(const QString &folder, const QDateTime &when, ListingStyle style)
    : it_(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
      lineStart_(Listing::lineStart(when, style))
{
    QString name;
    while (names_.size() < SortedLimit && readName(name))
        names_.append(name);
    if (!it_.hasNext())
        names_.sort();
}

bool ListingStream::readName(QString &name)
{
    while (it_.hasNext()) {
        name = Listing::parsadirlettura(it_.next());
        // A line end inside a name would split the listing's lines.
        if (!name.contains(u'\r') && !name.contains(u'\n'))
            return true;
    }
    return false;
}

QByteArray ListingStream::take(qsizetype maxBytes)
{
    QByteArray lines;
    QString name;
    while (lines.size() < maxBytes) {
        if (next_ < names_.size()) {
            lines += lineStart_ + names_.at(next_++).toUtf8() + "\r\n";
            if (next_ == names_.size()) {
                names_.clear();  // what follows comes straight from the iterator
                next_ = 0;
            }
        } else if (readName(name)) {
            lines += lineStart_ + name.toUtf8() + "\r\n";
        } else {
            break;
        }
    }
    return lines;
}
