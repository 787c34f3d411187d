// SPDX-License-Identifier: Apache-2.0
// Names, sizes, locks and the sweep of partial upload files.
#include "PartialFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <set>

namespace PartialFile {

namespace {
const QString Suffix = QStringLiteral(".part");

constexpr const char *MarkTag = "kestrune.partial";

// Files marked where the file system keeps no tags. An inode freed and used again by a foreign
// file could look marked: each is forgotten as soon as the file is removed by the store.
struct Untagged {
    QMutex lock;
    std::set<std::pair<quint64, quint64>> files;
};

Untagged &untagged()
{
    static Untagged made;
    return made;
}

// Another process may remove or rename the file between our open and our lock: then the lock
// is on a file that no longer bears the name, and the claim tries again.
constexpr int ClaimAttempts = 8;

std::optional<FolderHandle> folderOf(const UploadTarget &target)
{
    return FolderHandle::openBeneath(target.base, target.folders);
}

Claim hold(const FolderHandle &folder, const QString &name, FolderHandle::Create create,
           bool isPrivate)
{
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
        const int descriptor = folder.openFile(name, create);
        if (descriptor < 0)
            return nullptr;
        if (!FolderHandle::tryLock(descriptor)) {
            FolderHandle::close(descriptor);
            errno = EBUSY;
            return nullptr;
        }
        if (!folder.isStillNamed(descriptor, name)) {
            FolderHandle::close(descriptor);
            continue;
        }
        auto held = std::make_shared<Held>();
        held->folder = folder;
        held->name = name;
        held->descriptor = descriptor;
        held->isPrivate = isPrivate;
        return held;
    }
    errno = EBUSY;
    return nullptr;
}
}  // namespace

bool mark(int descriptor)
{
    if (FolderHandle::hasTag(descriptor, MarkTag) || FolderHandle::setTag(descriptor, MarkTag))
        return true;
    const auto identity = FolderHandle::identity(descriptor);
    if (!identity)
        return false;
    Untagged &made = untagged();
    const QMutexLocker locked(&made.lock);
    made.files.insert(*identity);
    return true;
}

bool isMarked(int descriptor)
{
    if (FolderHandle::hasTag(descriptor, MarkTag))
        return true;
    const auto identity = FolderHandle::identity(descriptor);
    Untagged &made = untagged();
    const QMutexLocker locked(&made.lock);
    return identity && made.files.count(*identity) > 0;
}

bool removeUnheld(const FolderHandle &folder, const QString &name, qint64 writtenBefore)
{
    if (!isPartialName(name))
        return false;
    // Opened without following a link: a link placed under a partial file's name is not ours.
    const int descriptor = folder.openFile(name, FolderHandle::Create::No, true);
    if (descriptor < 0)
        return false;
    const auto identity = FolderHandle::identity(descriptor);
    // A file some upload holds, here or in another process, is being written: never removed.
    const bool removed = FolderHandle::tryLock(descriptor) &&
                         folder.isStillNamed(descriptor, name) && isMarked(descriptor) &&
                         FolderHandle::modifiedAt(descriptor) < writtenBefore &&
                         folder.remove(name);
    if (removed && identity) {
        Untagged &made = untagged();
        const QMutexLocker locked(&made.lock);
        made.files.erase(*identity);
    }
    FolderHandle::close(descriptor);
    return removed;
}

Held::~Held()
{
    if (descriptor < 0)
        return;
    if (FolderHandle::size(descriptor) == 0 && folder.isStillNamed(descriptor, name))
        folder.remove(name);
    FolderHandle::close(descriptor);  // and with it the lock
}

QString nameFor(const QString &fileName)
{
    constexpr qsizetype MaxNameBytes = 255;
    constexpr qsizetype PrivateTagBytes = 7;  // "-XXXXXX"
    const QString plain = u'.' + fileName + Suffix;
    if (plain.toUtf8().size() + PrivateTagBytes <= MaxNameBytes)
        return plain;
    const QByteArray hash =
        QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral(".h-") + QString::fromLatin1(hash) + Suffix;
}

bool isPartialName(QStringView name)
{
    static const QRegularExpression form(QStringLiteral("^\\..+\\.part(-[a-z0-9]{6})?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    while (name.endsWith(u'.') || name.endsWith(u' '))
        name.chop(1);
    return form.match(name.toString()).hasMatch();
}

Claim claim(const UploadTarget &target)
{
    const auto folder = folderOf(target);
    if (!folder)
        return nullptr;
    return hold(*folder, nameFor(target.name), FolderHandle::Create::IfMissing, false);
}

Claim claimPrivate(const FolderHandle &folder, const UploadTarget &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString tag(6, u'x');
        for (QChar &c : tag)
            c = QChar::fromLatin1(letters[QRandomGenerator::global()->bounded(62)]);
        errno = 0;
        if (Claim held = hold(folder, nameFor(target.name) + u'-' + tag,
                              FolderHandle::Create::New, true))
            return held;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool isClaimed(const UploadTarget &target)
{
    const auto folder = folderOf(target);
    if (!folder)
        return false;
    const int descriptor = folder->openFile(nameFor(target.name), FolderHandle::Create::No);
    if (descriptor < 0)
        return false;
    const bool held = !FolderHandle::tryLock(descriptor);
    FolderHandle::close(descriptor);
    return held;
}

std::optional<qint64> resumableSize(const UploadTarget &target)
{
    if (const qint64 size = partialSize(target); size > 0)
        return size;
    if (const QFileInfo info(target.hostPath()); info.isFile())
        return info.size();
    return std::nullopt;
}

qint64 partialSize(const UploadTarget &target)
{
    const auto folder = folderOf(target);
    return folder ? folder->fileSize(nameFor(target.name)) : -1;
}

QStringList sweep(const QString &root, const QDateTime &before, const std::atomic<bool> *stop)
{
    QStringList removed;
    const QDir top(root);
    const qint64 writtenBefore = before.toSecsSinceEpoch();
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && !(stop && *stop)) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!isPartialName(info.fileName()) || info.lastModified() >= before)
            continue;
        // Walked down from the root again, so that a folder swapped for a link since it was
        // listed leads nowhere.
        const QStringList folders =
            top.relativeFilePath(info.absolutePath()).split(u'/', Qt::SkipEmptyParts);
        const auto folder = FolderHandle::openBeneath(
            root, folders == QStringList{QStringLiteral(".")} ? QStringList{} : folders);
        if (folder && removeUnheld(*folder, info.fileName(), writtenBefore))
            removed.append(path);
    }
    return removed;
}

}  // namespace PartialFile
