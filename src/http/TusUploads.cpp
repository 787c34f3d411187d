// SPDX-License-Identifier: Apache-2.0
// The book of tus uploads: ids, targets, offsets and expiry, bounded in size.
#include "TusUploads.h"

#include "PeerAddress.h"

#include <QRandomGenerator>
#include <algorithm>

QString TusUploads::create(const UploadTarget &target, const QHostAddress &owner, qint64 length,
                           const QDateTime &expires)
{
    makeRoomFor(owner);
    QString id;
    do {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        id = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    } while (entries_.contains(id));
    entries_.insert(id, Entry{target, owner, length, 0, expires, false, {}, {}});
    return id;
}

TusUploads::Entry *TusUploads::find(const QString &id, const QDateTime &now, bool *expired)
{
    auto found = entries_.find(id);
    if (found == entries_.end())
        return nullptr;
    if (!found->busy && found->expires < now) {
        erase(found);
        if (expired)
            *expired = true;
        return nullptr;
    }
    return &*found;
}

void TusUploads::erase(QHash<QString, Entry>::iterator it)
{
    if (onForget)
        onForget(*it);
    entries_.erase(it);
}

void TusUploads::clear()
{
    while (!entries_.isEmpty())
        erase(entries_.begin());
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
        erase(oldest);
    }
    while (entries_.size() >= MaxEntries) {
        const auto oldest = oldestIdle(nullptr);
        if (oldest == entries_.end())
            break;
        erase(oldest);
    }
}
