// SPDX-License-Identifier: Apache-2.0
// Remembers each client's uploads, and checks on disk that they are still its own.
#include "OwnUploads.h"

#include <QFile>
#include <algorithm>

namespace {
// The session keeps the user name as sent, the upload's record without its blanks.
QString keyOf(const QString &client, const QString &user)
{
    return client + QLatin1Char('\n') + user.trimmed();
}
}  // namespace

void OwnUploads::add(const QString &client, const QString &user, const QString &folder,
                     const QString &name, const QString &file, const QDateTime &shownTime,
                     const QByteArray &sha256)
{
    const auto facts = folderFacts(QFile::encodeName(file));
    if (!facts)
        return;
    const QString key = keyOf(client, user);
    if (!clients_.contains(key) && clients_.size() >= Clients)
        forgetOldestClient();
    Client &own = clients_[key];
    QHash<QString, Entry> &names = own.folders[folder];
    if (const auto was = names.constFind(name); was != names.cend())
        own.byAge.erase(was->order);
    const quint64 order = ++order_;
    names.insert(name, {file, sha256, *facts, shownTime.toUTC(), order});
    own.byAge.emplace(order, std::pair(folder, name));
    own.lastOrder = order;
    while (qsizetype(own.byAge.size()) > PerClient) {
        const auto &[oldFolder, oldName] = own.byAge.begin()->second;
        QHash<QString, Entry> &kept = own.folders[oldFolder];
        kept.remove(oldName);
        if (kept.isEmpty())
            own.folders.remove(oldFolder);
        own.byAge.erase(own.byAge.begin());
    }
}

void OwnUploads::forgetOldestClient()
{
    const auto oldest = std::min_element(
        clients_.begin(), clients_.end(),
        [](const Client &a, const Client &b) { return a.lastOrder < b.lastOrder; });
    if (oldest != clients_.end())
        clients_.erase(oldest);
}

std::optional<ListedFile> OwnUploads::stillThere(const QString &name, const Entry &entry)
{
    const auto now = folderFacts(QFile::encodeName(entry.file));
    if (!now || now->size != entry.facts.size || now->modified != entry.facts.modified ||
        now->unique != entry.facts.unique)
        return std::nullopt;
    ListedFile shown{name.toUtf8(), *now};
    if (entry.shownTime.isValid())
        shown.facts.modified = entry.shownTime;
    return shown;
}

QList<ListedFile> OwnUploads::filesIn(const QString &client, const QString &user,
                                      const QString &folder) const
{
    QList<ListedFile> files;
    const auto own = clients_.constFind(keyOf(client, user));
    if (own == clients_.cend())
        return files;
    const auto names = own->folders.constFind(folder);
    if (names == own->folders.cend())
        return files;
    for (auto entry = names->cbegin(); entry != names->cend(); ++entry) {
        if (auto file = stillThere(entry.key(), entry.value()))
            files.append(std::move(*file));
    }
    std::sort(files.begin(), files.end(),
              [](const ListedFile &a, const ListedFile &b) { return a.name < b.name; });
    return files;
}

const OwnUploads::Entry *OwnUploads::entry(const QString &client, const QString &user,
                                           const QString &folder, const QString &name) const
{
    const auto own = clients_.constFind(keyOf(client, user));
    if (own == clients_.cend())
        return nullptr;
    const auto names = own->folders.constFind(folder);
    if (names == own->folders.cend())
        return nullptr;
    const auto found = names->constFind(name);
    return found == names->cend() ? nullptr : &*found;
}

std::optional<ListedFile> OwnUploads::file(const QString &client, const QString &user,
                                           const QString &folder, const QString &name) const
{
    const Entry *found = entry(client, user, folder, name);
    return found ? stillThere(name, *found) : std::nullopt;
}

std::optional<OwnUploads::Digest> OwnUploads::digest(const QString &client, const QString &user,
                                                     const QString &folder,
                                                     const QString &name) const
{
    const Entry *found = entry(client, user, folder, name);
    // Only a partial file left for resuming is shown with a time of its own: it has no digest.
    if (found && found->shownTime.isValid())
        return std::nullopt;
    const auto file = found ? stillThere(name, *found) : std::nullopt;
    if (!file)
        return std::nullopt;
    return Digest{file->facts.size, found->sha256, found->file, found->order};
}

bool OwnUploads::keepDigest(const QString &client, const QString &user, const QString &folder,
                            const QString &name, quint64 order, const QByteArray &sha256)
{
    auto *found = const_cast<Entry *>(entry(client, user, folder, name));
    if (!found || found->order != order || !stillThere(name, *found))
        return false;
    found->sha256 = sha256;
    return true;
}
