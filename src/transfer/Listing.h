// Directory listing lines: one per subdirectory, in the style of a long Unix listing.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDirIterator>
#include <QString>
#include <QStringList>

// LIST's long lines, or NLST's bare names.
enum class ListingStyle { Long, NamesOnly };

namespace Listing {

QByteArray line(const QString &name, const QDateTime &when);
QByteArray line(const QString &name, const QDateTime &when, ListingStyle style);
// What comes before the name on every line of one listing.
QByteArray lineStart(const QDateTime &when, ListingStyle style);

// The last part of a path: the text after its last "/" or "\".
QString parsadirlettura(const QString &path);

}  // namespace Listing

// The listing of one folder, made a piece at a time so that a folder of any size goes out with
// bounded memory: up to SortedLimit subdirectories are sent sorted by name; the rest of a larger
// folder follows in the order the file system gives. Every long line carries the time `when`.
class ListingStream {
public:
    static constexpr qsizetype SortedLimit = 10000;

    ListingStream(const QString &folder, const QDateTime &when,
                  ListingStyle style = ListingStyle::Long);
    // The next lines, about maxBytes of them; empty once every line has been taken.
    QByteArray take(qsizetype maxBytes);

private:
    bool readName(QString &name);

    QDirIterator it_;
    QByteArray lineStart_;  // the same on every line: made once, not once a line
    QStringList names_;
    qsizetype next_ = 0;
};
