// SPDX-License-Identifier: Apache-2.0
// The system's folder picker, opened at the desktop.
#include "FolderBrowse.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

QString BrowseForFolder(QWidget *parent, const QString &title)
{
    QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Many Linux accounts have no Desktop folder; the dialog would then open wherever it likes.
    if (!QDir(start).exists())
        start = QDir::homePath();
    return QFileDialog::getExistingDirectory(parent, title, start);
}
