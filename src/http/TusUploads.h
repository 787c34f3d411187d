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

class UploadStore;

// Lifecycle: one per HTTP server, on its event loop. POST makes an entry under a random id; each
// PATCH marks it busy while its body is written (a second request meanwhile is refused), moves
// its offset on and touches its expiry; the entry goes when its upload is committed, deleted or
// expired. The bytes themselves live in the target's partial file, the same one an FTP resume
// would go on from: the file on disk is the truth, and an entry whose file has gone (swept, or
// replaced by another upload) leads nowhere. Bounded: past MaxEntries, or MaxPerAddress for one
// address, the oldest idle entries are forgotten first (their partial files stay for the sweep).
// With a folder to keep them in, every entry is also a small file there, rewritten whole and
// renamed into place on each change, so that a server that stops or crashes takes its uploads
// back at its next start (load) and a client's resume goes on instead of starting again; an
// expired entry takes its partial file with it.
class TusUploads {
public:
    static constexpr int MaxEntries = 4096;
    static constexpr int MaxPerAddress = 256;

    struct Entry {
        QString id;
        UploadTarget target;
        QString root;  // the upload root as the operator named it when the upload began
        QHostAddress owner;
        qint64 length = 0;
        qint64 offset = 0;
        QByteArray metadata;  // Upload-Metadata as the client sent it
        QDateTime touched;    // the last request's end: the partial file is no newer
        QDateTime expires;
        QDateTime saved;  // when the kept file was last written
        bool busy = false;
        UploadRecord record;  // running from the first byte a request brings to the upload's end
        std::optional<Sha256> digest;  // of the first offset bytes, when taken as they came
    };
    // Told of every entry forgotten before its upload ended, so that its record can be closed.
    std::function<void(Entry &)> onForget;

    // Where entries are kept across runs; empty: in memory only.
    void keepIn(const QString &folder) { folder_ = folder; }
    // Takes back what an earlier run kept for store's root: each name resolved again through the
    // store, each offset read from its partial file. Expired ones go, partial files and all;
    // those of another root are left to their own. Returns how many were taken back.
    int load(const UploadStore &store, const QDateTime &now);

    // A new id of 32 hex characters, random, for an upload of length bytes to target.
    QString create(const UploadTarget &target, const QHostAddress &owner, qint64 length,
                   const QByteArray &metadata, const QString &root, const QDateTime &expires);
    // Nothing for an unknown or expired id; an expired one is forgotten, and expired says so.
    Entry *find(const QString &id, const QDateTime &now, bool *expired = nullptr);
    // A request on entry ended now. Its new expiry is kept at most once a minute, so that small
    // chunks do not sync a file each: after a crash it may then expire a minute early.
    void touch(Entry &entry, const QDateTime &now, const QDateTime &expires);
    void remove(const QString &id);
    // Forgets every entry (the server stops): their partial files stay for the sweep.
    void clear();
    // Whether text is the form of an id, before it is looked up.
    static bool isId(QStringView text);
    qsizetype size() const { return entries_.size(); }

private:
    enum class Drop { MemoryOnly, Kept, KeptAndPartial };
    void makeRoomFor(const QHostAddress &owner);
    void erase(QHash<QString, Entry>::iterator it, Drop drop);
    void save(Entry &entry) const;
    QString fileOf(const QString &id) const;

    QHash<QString, Entry> entries_;
    QString folder_;
};
