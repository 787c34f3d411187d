// SPDX-License-Identifier: Apache-2.0
// Opening a folder through QDesktopServices, with a word to the operator when that fails.
#include "OpenFolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QUrl>

UrlOpener systemUrlOpener()
{
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

void openFolder(QWidget *parent, const QString &folder, const UrlOpener &open)
{
    if (open(QUrl::fromLocalFile(folder)))
        return;
    auto *failure =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("KestruneFTP"),
                        QStringLiteral("Nothing on this system could open the folder %1.")
                            .arg(QDir::toNativeSeparators(folder)),
                        QMessageBox::Ok, parent);
    failure->setObjectName(QStringLiteral("folderFailed"));
    failure->setAttribute(Qt::WA_DeleteOnClose);
    failure->open();
}
