// The walk over the upload folder for forgotten partial files.
#include "PartialSweep.h"

#include "PartialFile.h"

#include <QDirIterator>
#include <QFile>

namespace PartialSweep {

QStringList removeOlderThan(const QString &root, const QDateTime &before)
{
    QStringList removed;
    // Links are not followed: what lies outside the upload folder is not the server's to clear.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!PartialFile::isPartialName(info.fileName()) || info.lastModified() >= before)
            continue;
        // Holding the claim keeps an upload from resuming the file while it goes.
        const PartialFile::Claim claim = PartialFile::claim(path);
        if (claim && QFile::remove(path))
            removed.append(path);
    }
    return removed;
}

}  // namespace PartialSweep
