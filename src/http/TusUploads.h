// SPDX-License-Identifier: Apache-2.0
// The tus uploads the HTTP front end has created: where each goes and how far it has come.
#pragma once

#include "Sha256.h"
#include "UploadRecord.h"
#include "UploadTarget.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <functional>

// Lifecycle: one per HTTP server, on its event loop. POST makes an entry under a random id; each
// PATCH marks it busy while its body is written (a second request meanwhile is refused), moves
// its offset on and touches its expiry; the entry goes when its upload is committed, deleted or
// expired. The bytes themselves live in the target's partial file, the same one an FTP resume
// would go on from: the file on disk is the truth, and an entry whose file has gone (swept, or
// replaced by another upload) leads nowhere. Bounded: past MaxEntries, or MaxPerAddress for one
// address, the oldest idle entries are forgotten first (their partial files stay for the sweep).
class TusUploads {
public:
    static constexpr int MaxEntries = 4096;
    static constexpr int MaxPerAddress = 256;

    struct Entry {
        UploadTarget target;
        QHostAddress owner;
        qint64 length = 0;
        qint64 offset = 0;
        QDateTime expires;
        bool busy = false;
        UploadRecord record;  // running from the first byte a request brings to the upload's end
        std::optional<Sha256> digest;  // of the first offset bytes, when taken as they came
    };
    // Told of every entry forgotten before its upload ended, so that its record can be closed.
    std::function<void(Entry &)> onForget;

    // A new id of 32 hex characters, random, for an upload of length bytes to target.
    QString create(const UploadTarget &target, const QHostAddress &owner, qint64 length,
                   const QDateTime &expires);
    // Nothing for an unknown or expired id; an expired one is forgotten, and expired says so.
    Entry *find(const QString &id, const QDateTime &now, bool *expired = nullptr);
    void remove(const QString &id) { entries_.remove(id); }
    // Forgets every entry (the server stops): their partial files stay for the sweep.
    void clear();
    // Whether text is the form of an id, before it is looked up.
    static bool isId(QStringView text);
    qsizetype size() const { return entries_.size(); }

private:
    void makeRoomFor(const QHostAddress &owner);
    void erase(QHash<QString, Entry>::iterator it);

    QHash<QString, Entry> entries_;
};
