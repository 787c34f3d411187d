// SPDX-License-Identifier: Apache-2.0
// What each client stored in this run, so that sync tools can find their own files again.
#pragma once

#include "Listing.h"

#include <QHash>
#include <QList>
#include <QString>
#include <map>
#include <optional>

// Lifecycle: owned by the server for its whole run, fed each upload as it ends, asked by the
// sessions when they list or ask for a file's digest. A client is its address and user name, not
// its session: a sync tool's second run, or a mirror resumed after a cut, comes back on new
// connections. What it stored is remembered with the size, time and identity the file had then, and
// shown only while the file on disk still has them, so a file another client has replaced since is
// never shown. Memory is bounded: each client keeps its PerClient newest files, and the Clients
// clients heard from last.
class OwnUploads {
public:
    static constexpr qsizetype PerClient = 10000;
    static constexpr qsizetype Clients = 256;

    // file: the stored file, or the partial file a cut upload left for resuming; shown under name
    // in folder, with the time shownTime when that is valid. Nothing is kept when the file is not
    // there. sha256: a stored file's digest, in hexadecimal.
    void add(const QString &client, const QString &user, const QString &folder, const QString &name,
             const QString &file, const QDateTime &shownTime = {}, const QByteArray &sha256 = {});
    // The files of folder this client stored that are still as it left them, sorted by name.
    QList<ListedFile> filesIn(const QString &client, const QString &user,
                              const QString &folder) const;
    std::optional<ListedFile> file(const QString &client, const QString &user,
                                   const QString &folder, const QString &name) const;

    struct Digest {
        qint64 size = 0;
        QByteArray sha256;  // empty: not known yet, to be read from file
        QString file;
        quint64 order = 0;  // which record of the name it is
    };
    // The digest of a file this client stored, while the file is still as it left it.
    std::optional<Digest> digest(const QString &client, const QString &user, const QString &folder,
                                 const QString &name) const;
    // Keeps a digest read from the file of the record digest() gave, while that record is still
    // the name's and its file still as the client left it; false when either has changed.
    bool keepDigest(const QString &client, const QString &user, const QString &folder,
                    const QString &name, quint64 order, const QByteArray &sha256);

private:
    struct Entry {
        QString file;
        QByteArray sha256;
        FolderFacts facts;
        QDateTime shownTime;
        quint64 order = 0;
    };
    struct Client {
        QHash<QString, QHash<QString, Entry>> folders;         // folder, then name
        std::map<quint64, std::pair<QString, QString>> byAge;  // order: folder and name
        quint64 lastOrder = 0;
    };
    static std::optional<ListedFile> stillThere(const QString &name, const Entry &entry);
    const Entry *entry(const QString &client, const QString &user, const QString &folder,
                       const QString &name) const;
    void forgetOldestClient();

    QHash<QString, Client> clients_;  // by address and user name
    quint64 order_ = 0;
};
