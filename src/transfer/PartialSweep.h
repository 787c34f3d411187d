// Clears away partial files that uploads cut short long ago left behind.
#pragma once

#include <QDateTime>
#include <QStringList>

namespace PartialSweep {

// Removes, below root, every partial or private upload file last written before `before` that no
// upload holds, and returns their paths. Reads the whole tree: run it off the event loop.
QStringList removeOlderThan(const QString &root, const QDateTime &before);

}  // namespace PartialSweep
