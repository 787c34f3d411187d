// SPDX-License-Identifier: Apache-2.0
// A folder held open, so that files in it are named relative to it and no link on the way moves them.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <utility>

// Opened once for an upload by walking down from its base folder one name at a time without
// following a symbolic link, so that a link swapped in for a folder after the store checked the
// path cannot send the upload elsewhere. Every file is then opened, renamed and removed relative
// to it, again without following a link at the last name. Copies share the one descriptor; it
// closes with the last. Where the platform has no such calls, the folder's path stands in.
class FolderHandle {
public:
    FolderHandle() = default;

    // base itself is taken as it is (the operator's choice); below it no name may be a link.
    // Nothing, with errno set, when a folder on the way is missing, is a link or is no folder.
    static std::optional<FolderHandle> openBeneath(const QString &base, const QStringList &names);

    bool isValid() const { return state_ != nullptr; }
    const QString &path() const;

    enum class Create { No, IfMissing, New };
    // A descriptor for reading and writing the file name (or only reading, for Create::No with
    // readOnly), never through a link; -1 with errno set.
    int openFile(const QString &name, Create create, bool readOnly = false) const;
    // Whether the descriptor is still the file under name here (a rename or removal since it was
    // opened makes it not).
    bool isStillNamed(int descriptor, const QString &name) const;
    // Replaces to (whatever it is, a link itself and not where it leads) with from, in one step.
    bool rename(const QString &from, const QString &to) const;
    bool remove(const QString &name) const;
    // What tells this folder from every other while it exists (see identity(int)); where there
    // is no descriptor, its path.
    QString key() const;
    // Waits until the folder's entries, such as a name just renamed in it, are on disk: 0, or
    // the errno of the failure (what DiskSync::syncFolder() tells). Any thread may call it.
    int sync() const;
    // The size of the regular file name here, never through a link; -1 for anything else.
    qint64 fileSize(const QString &name) const;

    // An exclusive lock held by the descriptor's open file, which other descriptors of it, here or
    // in another process on the same file system, cannot take while it is held; false at once
    // when another holds it.
    static bool tryLock(int descriptor);
    static void close(int descriptor);
    static qint64 size(int descriptor);  // -1 when it cannot be read
    // The permissions a new file of the program gets, for a file that existed before.
    static bool setNewFileMode(int descriptor);
    static bool truncate(int descriptor, qint64 size);
    // Seconds since 1970 of the last write; -1 when it cannot be read.
    static qint64 modifiedAt(int descriptor);
    // What tells one file from every other on this machine while it exists: device and inode.
    static std::optional<std::pair<quint64, quint64>> identity(int descriptor);

    // A small named tag kept with the file itself (a user extended attribute), which survives
    // renames and restarts. False where the file system keeps none.
    static bool setTag(int descriptor, const char *tag);
    static bool hasTag(int descriptor, const char *tag);

private:
    struct State;
    std::shared_ptr<const State> state_;
};
