// SPDX-License-Identifier: Apache-2.0
// Where uploads go by default.
#include "DefaultRoot.h"

#include <QDir>
#include <QStandardPaths>

namespace DefaultRoot {

QString path()
{
    QString parent = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (parent.isEmpty())
        parent = QDir::homePath();
    return QDir(parent).filePath(QStringLiteral("KestruneFTP"));
}

}  // namespace DefaultRoot
