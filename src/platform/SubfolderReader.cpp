// SPDX-License-Identifier: Apache-2.0
// readdir(3) and its d_type where POSIX has them, stat(2) for a folder's facts; Qt elsewhere.
#include "SubfolderReader.h"

#include <QFile>

#ifndef Q_OS_UNIX
#include <QCryptographicHash>
#include <QFileInfo>
#endif

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#else
#include <QDirIterator>
#endif

namespace {
#ifdef Q_OS_UNIX
bool isAscii(const char *name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return false;
    }
    return true;
}

// The entry's type usually comes with it; a link, or a file system that does not say, needs a
// look at what the name leads to.
bool isFolder(DIR *dir, const dirent *entry)
{
#ifdef DT_DIR  // systems whose entries carry their type
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
#endif
    struct stat info;
    return ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
#endif
}  // namespace

#ifdef Q_OS_UNIX
struct SubfolderReader::Entries {
    DIR *dir = nullptr;
};

SubfolderReader::SubfolderReader(const QString &folder) : entries_(std::make_unique<Entries>())
{
    entries_->dir = ::opendir(QFile::encodeName(folder).constData());
}

SubfolderReader::~SubfolderReader()
{
    if (entries_->dir)
        ::closedir(entries_->dir);
}

bool SubfolderReader::next(QByteArrayView &name)
{
    if (!entries_->dir)
        return false;
    while (const dirent *entry = ::readdir(entries_->dir)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        if (!isFolder(entries_->dir, entry))
            continue;
        const size_t length = std::strlen(entry->d_name);
        name = QByteArrayView(entry->d_name, qsizetype(length));
        // A name Qt cannot give back byte for byte could not be opened through it either.
        if (isAscii(entry->d_name, length) ||
            QFile::encodeName(QFile::decodeName(name.toByteArray())) == name)
            return true;
    }
    ::closedir(entries_->dir);
    entries_->dir = nullptr;
    return false;
}
#else
struct SubfolderReader::Entries {
    explicit Entries(const QString &folder)
        : it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)
    {
    }
    QDirIterator it;
};

SubfolderReader::SubfolderReader(const QString &folder)
    : entries_(std::make_unique<Entries>(folder))
{
}

SubfolderReader::~SubfolderReader() = default;

bool SubfolderReader::next(QByteArrayView &name)
{
    if (!entries_->it.hasNext())
        return false;
    entries_->it.next();
    name_ = entries_->it.fileName().toUtf8();
    name = name_;
    return true;
}
#endif

#ifdef Q_OS_UNIX
std::optional<FolderFacts> folderFacts(const QByteArray &path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return FolderFacts{QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), qint64(info.st_size),
                       QByteArray::number(quint64(info.st_dev), 16) + 'g' +
                           QByteArray::number(quint64(info.st_ino), 16)};
}
#else
std::optional<FolderFacts> folderFacts(const QByteArray &path)
{
    const QFileInfo info(QFile::decodeName(path));
    if (!info.exists())
        return std::nullopt;
    // No identity of its own here: the cleaned path names one folder.
    return FolderFacts{info.lastModified().toUTC(), info.size(),
                       QCryptographicHash::hash(info.canonicalFilePath().toUtf8(),
                                                QCryptographicHash::Sha1)
                           .toHex()
                           .left(16)};
}
#endif
