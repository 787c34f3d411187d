// SPDX-License-Identifier: Apache-2.0
// The names of a folder's subfolders, read straight from the system's list of its entries, and
// what a machine listing tells of each.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

struct FolderFacts {
    QDateTime modified;  // in UTC
    qint64 size = 0;
    QByteArray unique;  // the same for every name of one folder, and for no other
};

// The facts of what path (the system's bytes) leads to, links followed as listings follow them;
// nothing when it leads nowhere.
std::optional<FolderFacts> folderFacts(const QByteArray &path);

// Gives, one at a time and in the file system's own order, the name of each entry of a folder
// that is a folder or a link to one, hidden ones included, "." and ".." left out: what
// QDirIterator gives for QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, without the file
// information it builds for every entry. Names come as the system's bytes, the UTF-8 of names Qt
// can hold; like QDirIterator, the reader leaves out a name whose bytes Qt cannot give back as
// they are. A folder that cannot be read has no subfolders.
class SubfolderReader {
public:
    explicit SubfolderReader(const QString &folder);
    ~SubfolderReader();
    SubfolderReader(const SubfolderReader &) = delete;
    SubfolderReader &operator=(const SubfolderReader &) = delete;

    // The next name, valid until the next call; false once every entry has been read.
    bool next(QByteArrayView &name);

private:
    struct Entries;
    std::unique_ptr<Entries> entries_;
    QByteArray name_;  // where a platform gives no bytes of its own
};
