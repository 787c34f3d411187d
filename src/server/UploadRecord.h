// SPDX-License-Identifier: Apache-2.0
// What the operator is told about one upload: who sent what, how much, and how it ended.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <atomic>

struct UploadRecord {
    enum class Result { Running, Stored, Replaced, Discarded };

    quint64 id = 0;  // unique within one run of the program
    QDateTime started;
    QDateTime ended;  // invalid while running
    QString client;   // address and port, as endpointText() writes them
    QString address;  // the address alone
    QString user;
    QString path;            // below the upload root: /photos/2006/a.jpg, /alice/a.jpg
    QString hostPath;        // where it is stored
    qint64 bytes = 0;        // received in this upload
    qint64 resumedFrom = 0;  // bytes already there from an upload cut short
    qint64 size = 0;         // of the stored file, once stored
    QByteArray sha256;       // of the stored file in hexadecimal, once stored
    bool ascii = false;
    Result result = Result::Running;
    QString reason;  // why it was discarded, and whether it was kept for resuming
    QString protocol = QStringLiteral("FTP");  // or "HTTP"
};

// Unique within one run, whichever protocol brought the upload.
inline quint64 nextUploadId()
{
    static std::atomic<quint64> lastId{0};
    return ++lastId;
}

Q_DECLARE_METATYPE(UploadRecord)
