// SPDX-License-Identifier: Apache-2.0
// What every front end says of an upload once its file is in place under its name.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// Sent once per stored file, after the commit, by whichever protocol took the upload; never for
// one that was cut short or discarded.
struct CommittedUpload {
    QString file;        // the stored file's full path on this machine
    QString folder;      // the upload folder it is stored beneath
    QString path;        // below the upload folder: /photos/2006/a.jpg, /alice/a.jpg
    QString client;      // the client's address, without its port
    QString user;
    QString instance;  // the server's name among several
    QString protocol;  // "ftp" or "http"
    qint64 size = 0;
    bool replaced = false;  // an earlier file of that name was replaced
    QByteArray sha256;      // hexadecimal
};

Q_DECLARE_METATYPE(CommittedUpload)
