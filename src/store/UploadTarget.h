// SPDX-License-Identifier: Apache-2.0
// Where one upload goes: the name the client gave and the real place its bytes end up.
#pragma once

#include "ClientPath.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Made by UploadStore::resolveUpload() once per upload, after every check on the name; all that
// follows (part file, commit, limits, records) works from it and never resolves the name again.
// The real place has every link on the way followed: base is the real upload root, folders the
// real folders below it, name the real file name, so that the upload's folder can be opened
// beneath base without following any link.
struct UploadTarget {
    ClientPath::Segments segments;  // as the client named it, below the root
    QString base;
    QStringList folders;
    QString name;
    // Where the client's root lies below the operator's: a user's own folder, or empty.
    ClientPath::Segments within = {};

    QString folderPath() const
    {
        QString path = base;
        for (const QString &folder : folders)
            path += u'/' + folder;
        return QDir::toNativeSeparators(path);
    }
    QString hostPath() const { return QDir(folderPath()).filePath(name); }
    // "/photos/a.jpg": what the client sees.
    QString clientPath() const { return ClientPath::display(segments); }
    // "/alice/photos/a.jpg": where it lies below the operator's root, as logs, hooks and the
    // operator name it; the client's path when the client's root is the operator's.
    QString rootPath() const { return ClientPath::display(within + segments); }

    // A target given by its host path alone, taken as it is (tools and tests that write a file
    // they chose themselves).
    static UploadTarget at(const QString &hostPath)
    {
        const QFileInfo info(hostPath);
        return {{info.fileName()}, info.absolutePath(), {}, info.fileName()};
    }
};
