// SPDX-License-Identifier: Apache-2.0
// The store of uploads: the one way to the upload folder, for every front end.
#pragma once

#include "ClientPath.h"
#include "SystemError.h"
#include "UploadTarget.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <atomic>
#include <variant>

// Holds the operator's upload root, the files no upload may replace and the disk limits, and
// answers every question a front end asks about a client's names: where an upload of a name goes
// (or a typed refusal, which each front end words its own way), which folder a name means, whether
// the disk has room, what a resumed upload goes on from. A value: each session keeps a copy, and
// nothing in it changes behind a copy's back. Writing the bytes is UploadFile's, given the
// target resolved here; the claims on partial files live on the disk itself (see PartialFile), so
// several server processes can share one root.
class UploadStore {
public:
    enum class Refusal {
        NameNotAllowed,  // a character no name may hold, or a part longer than a file name
        TooDeep,         // deeper or longer than ClientPath's limits
        OutsideRoot,     // ".." above the root, a link leading out of it, or the root itself
        Protected,       // a file the server runs, reads or writes, or a file that may be run
        PartialName,     // a name of the store's own partial files
    };
    using Resolved = std::variant<UploadTarget, Refusal>;

    // The absolute, cleaned form a root is held in.
    static QString cleanRoot(const QString &folder);
    void setRoot(const QString &folder) { root_ = cleanRoot(folder); }
    const QString &root() const { return root_; }
    // Files an upload may never replace, besides files that may be run.
    void setProtectedFiles(const QStringList &paths) { protected_ = paths; }
    // The program itself and the qt.conf beside it.
    static QStringList programFiles();
    // minFreeSpace: -1 for the default, 0 for none; maxFileSize: 0 for none.
    void setLimits(qint64 minFreeSpace, qint64 maxFileSize);
    qint64 minFreeSpace() const { return minFree_; }
    qint64 maxFileSize() const { return maxSize_; }

    // What goes between a folder and a name joined to it: nothing after a trailing separator.
    static QString JoinSeparator(const QString &folder);
    QString hostPath(const ClientPath::Segments &segments) const;
    // The folder name names from the folder from, or nothing when that place is not below the
    // root, whether ".." climbs above it or a link on the way leads out of it.
    std::optional<ClientPath::Segments> resolveFolder(const ClientPath::Segments &from,
                                                      QStringView name) const;
    // Where MKD's new folder name goes from the folder from: refused as NameNotAllowed, TooDeep,
    // OutsideRoot or Protected.
    std::variant<ClientPath::Segments, Refusal> resolveNewFolder(const ClientPath::Segments &from,
                                                                 QStringView name) const;
    // Where an upload of name, taken from the folder from, goes: the one check on an upload's name.
    Resolved resolveUpload(const ClientPath::Segments &from, QStringView name) const;

    bool folderExists(const UploadTarget &target) const;
    bool fileExists(const UploadTarget &target) const;
    // False when the target's disk already has no more than the free space to keep.
    bool hasRoom(const UploadTarget &target) const;
    // What a resumed upload of target would go on from: its partial file, else the finished file.
    std::optional<qint64> resumableSize(const UploadTarget &target) const;
    // Whether an upload may go on from offset: only from an interrupted upload's partial file
    // holding at least that much, never from a finished file.
    enum class Resume { Possible, InUse, NoPartialFile };
    Resume resume(const UploadTarget &target, qint64 offset) const;
    // Where APPE goes on from: the end of the partial file; 0 for a name with no file yet;
    // nothing for a finished file, which another upload may only replace whole.
    std::optional<qint64> appendFrom(const UploadTarget &target) const;

    // Nothing when the folder is there now; the error that kept it from being made otherwise.
    std::optional<SystemError> makeFolder(const ClientPath::Segments &segments) const;
    // Nothing when segments names a folder; the error a client is told otherwise.
    std::optional<SystemError> checkFolder(const ClientPath::Segments &segments) const;

    // Removes the partial files below root that the program made and no upload touched for
    // maxAge seconds; returns their client paths. Reads the whole tree: run it off the event
    // loop; it stops early once *stop is set.
    static QStringList sweep(const QString &root, const QDateTime &now, qint64 maxAge,
                             const std::atomic<bool> *stop = nullptr);

private:
    QString root_;
    QStringList protected_;
    qint64 minFree_ = -1;
    qint64 maxSize_ = 0;
};
