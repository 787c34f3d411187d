// Directory listing lines: one per subdirectory, in the style of a long Unix listing.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace Listing {

QByteArray line(const QString &name, const QDateTime &when);

// Lines for the subdirectories of folder, sorted by name; every line carries the time `when`.
QList<QByteArray> lines(const QString &folder, const QDateTime &when);

// The last part of a path: the text after its last "/" or "\".
QString parsadirlettura(const QString &path);

}  // namespace Listing
