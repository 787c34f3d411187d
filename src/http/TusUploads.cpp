// SPDX-License-Identifier: Apache-2.0
// The book of tus uploads: ids, targets, offsets and expiry, bounded in size, kept across runs.
#include "TusUploads.h"

#include "FolderHandle.h"
#include "PartialFile.h"
#include "PeerAddress.h"
#include "UploadStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>

namespace {

// Far more than an entry holds; a larger file is not one of ours.
constexpr qint64 MaxKeptBytes = 64 * 1024;

QJsonObject toJson(const TusUploads::Entry &entry)
{
    return {
        {QStringLiteral("root"), entry.root},
        {QStringLiteral("path"), QJsonArray::fromStringList(entry.target.segments)},
        // As text: a length of 18 digits does not fit a JSON number's exact range.
        {QStringLiteral("length"), QString::number(entry.length)},
        {QStringLiteral("metadata"), QString::fromLatin1(entry.metadata.toBase64())},
        {QStringLiteral("owner"), entry.owner.toString()},
        // In UTC: a local time would move by an hour when the clocks change between two runs.
        {QStringLiteral("touched"), entry.touched.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("expires"), entry.expires.toUTC().toString(Qt::ISODateWithMs)},
    };
}

// The entry a kept file describes, its target not yet resolved; nothing when it is not whole.
std::optional<TusUploads::Entry> fromJson(const QString &id, const QByteArray &bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    TusUploads::Entry entry;
    entry.id = id;
    entry.root = object.value(QStringLiteral("root")).toString();
    for (const QJsonValue &segment : object.value(QStringLiteral("path")).toArray())
        entry.target.segments.append(segment.toString());
    bool lengthRead = false;
    entry.length = object.value(QStringLiteral("length")).toString().toLongLong(&lengthRead);
    entry.metadata =
        QByteArray::fromBase64(object.value(QStringLiteral("metadata")).toString().toLatin1());
    entry.owner = QHostAddress(object.value(QStringLiteral("owner")).toString());
    entry.touched = QDateTime::fromString(object.value(QStringLiteral("touched")).toString(),
                                          Qt::ISODateWithMs);
    entry.expires = QDateTime::fromString(object.value(QStringLiteral("expires")).toString(),
                                          Qt::ISODateWithMs);
    if (entry.root.isEmpty() || entry.target.segments.isEmpty() || !lengthRead ||
        entry.length < 0 || !entry.touched.isValid() || !entry.expires.isValid())
        return std::nullopt;
    return entry;
}

// Removes the expired upload's partial file, unless something wrote it after the upload's last
// request (an FTP client resuming the same name) or holds it now.
void removePartial(const TusUploads::Entry &entry)
{
    if (const auto folder = FolderHandle::openBeneath(entry.target.base, entry.target.folders))
        PartialFile::removeUnheld(*folder, PartialFile::nameFor(entry.target.name),
                                  entry.touched.toSecsSinceEpoch() + 1);
}

}  // namespace

int TusUploads::load(const UploadStore &store, const QDateTime &now)
{
    if (folder_.isEmpty())
        return 0;
    int loaded = 0;
    const QDir folder(folder_);
    const QStringList names = folder.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &id : names) {
        if (!isId(id) || entries_.contains(id))
            continue;
        QFile file(folder.filePath(id));
        if (file.size() > MaxKeptBytes || !file.open(QIODevice::ReadOnly))
            continue;
        std::optional<Entry> entry = fromJson(id, file.readAll());
        file.close();
        if (!entry) {
            QFile::remove(file.fileName());
            continue;
        }
        if (entry->root != store.root()) {
            // Another root's uploads are its own; only the expired are cleared away.
            if (entry->expires < now)
                QFile::remove(file.fileName());
            continue;
        }
        // Resolved again: the operator may have protected the name, or moved a folder, since.
        const auto resolved = store.resolveUpload({}, ClientPath::display(entry->target.segments));
        const auto *target = std::get_if<UploadTarget>(&resolved);
        if (!target) {
            QFile::remove(file.fileName());
            continue;
        }
        entry->target = *target;
        if (entry->expires < now) {
            removePartial(*entry);
            QFile::remove(file.fileName());
            continue;
        }
        entry->offset = std::max<qint64>(0, PartialFile::partialSize(entry->target));
        if (entry->offset > entry->length)
            continue;
        makeRoomFor(entry->owner);
        entries_.insert(id, *entry);
        ++loaded;
    }
    return loaded;
}

QString TusUploads::fileOf(const QString &id) const
{
    return QDir(folder_).filePath(id);
}

// Written beside and renamed over the old one, synced first: a crash leaves the old file or the
// new one, never half of either.
void TusUploads::save(Entry &entry) const
{
    entry.saved = QDateTime::currentDateTime();
    if (folder_.isEmpty() || !QDir().mkpath(folder_))
        return;
    // Clients' addresses and file names: for the operator's eyes only.
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    QSaveFile file(fileOf(entry.id));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(toJson(entry)).toJson(QJsonDocument::Compact));
    file.commit();
}

QString TusUploads::create(const UploadTarget &target, const QHostAddress &owner, qint64 length,
                           const QByteArray &metadata, const QString &root,
                           const QDateTime &expires)
{
    makeRoomFor(owner);
    QString id;
    do {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        id = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    } while (entries_.contains(id));
    Entry &entry = *entries_.insert(id, Entry{});
    entry.id = id;
    entry.target = target;
    entry.root = root;
    entry.owner = owner;
    entry.length = length;
    entry.metadata = metadata;
    entry.touched = QDateTime::currentDateTime();
    entry.expires = expires;
    save(entry);
    return id;
}

TusUploads::Entry *TusUploads::find(const QString &id, const QDateTime &now, bool *expired)
{
    auto found = entries_.find(id);
    if (found == entries_.end())
        return nullptr;
    if (!found->busy && found->expires < now) {
        erase(found, Drop::KeptAndPartial);
        if (expired)
            *expired = true;
        return nullptr;
    }
    return &*found;
}

void TusUploads::touch(Entry &entry, const QDateTime &now, const QDateTime &expires)
{
    constexpr qint64 KeepEvery = 60;
    entry.touched = now;
    entry.expires = expires;
    if (!entry.saved.isValid() || entry.saved.secsTo(now) >= KeepEvery)
        save(entry);
}

void TusUploads::remove(const QString &id)
{
    if (entries_.remove(id) && !folder_.isEmpty())
        QFile::remove(fileOf(id));
}

void TusUploads::erase(QHash<QString, Entry>::iterator it, Drop drop)
{
    if (onForget)
        onForget(*it);
    if (drop == Drop::KeptAndPartial)
        removePartial(*it);
    if (drop != Drop::MemoryOnly && !folder_.isEmpty())
        QFile::remove(fileOf(it.key()));
    entries_.erase(it);
}

void TusUploads::clear()
{
    while (!entries_.isEmpty())
        erase(entries_.begin(), Drop::MemoryOnly);
}

bool TusUploads::isId(QStringView text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

void TusUploads::makeRoomFor(const QHostAddress &owner)
{
    const auto oldestIdle = [this](const QHostAddress *of) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->busy || (of && !samePeer(it->owner, *of)))
                continue;
            if (oldest == entries_.end() || it->expires < oldest->expires)
                oldest = it;
        }
        return oldest;
    };
    const auto ownedBy = [this, &owner] {
        return std::count_if(entries_.cbegin(), entries_.cend(),
                             [&](const Entry &entry) { return samePeer(entry.owner, owner); });
    };
    while (ownedBy() >= MaxPerAddress) {
        const auto oldest = oldestIdle(&owner);
        if (oldest == entries_.end())
            break;
        erase(oldest, Drop::Kept);
    }
    while (entries_.size() >= MaxEntries) {
        const auto oldest = oldestIdle(nullptr);
        if (oldest == entries_.end())
            break;
        erase(oldest, Drop::Kept);
    }
}
