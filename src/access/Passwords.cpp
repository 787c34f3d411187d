// SPDX-License-Identifier: Apache-2.0
// Reading a password file, and Argon2id through libsodium.
#include "Passwords.h"

#include "ClientPath.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sodium.h>

namespace {

bool sodiumReady()
{
    // sodium_init() may be called from any thread, as often as wanted.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A hash libsodium can check: its own Argon2id form, whatever its cost settings.
bool wellFormedHash(const QByteArray &hash)
{
    if (!hash.startsWith(crypto_pwhash_STRPREFIX) || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_needs_rehash(hash.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0;
}

QString atLine(int number, const char *problem)
{
    return QStringLiteral("line %1: %2").arg(number).arg(QLatin1String(problem));
}

}  // namespace

std::variant<Passwords, QString> Passwords::parse(const QByteArray &text)
{
    Passwords passwords;
    QSet<QString> users;
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype colon = line.startsWith('$') ? -1 : line.indexOf(':');
        Entry entry;
        if (colon >= 0)
            entry.user = QString::fromUtf8(line.first(colon));
        entry.hash = colon >= 0 ? line.sliced(colon + 1) : line;
        if (colon >= 0 && !usableUser(entry.user))
            return atLine(number, "not a user name that can be a folder name");
        if (!wellFormedHash(entry.hash))
            return atLine(number, "not an Argon2id hash (kestruneftp --hash-password makes one)");
        if (!passwords.entries_.isEmpty() && (entry.user.isEmpty() || !passwords.perUser()))
            return atLine(number, "a shared password stands alone, without other lines");
        if (colon >= 0 && users.contains(entry.user))
            return atLine(number, "the user has a line already");
        users.insert(entry.user);
        passwords.entries_.append(entry);
    }
    if (passwords.entries_.isEmpty())
        return QStringLiteral("holds no password");
    return passwords;
}

std::variant<Passwords, QString> Passwords::read(const QString &path)
{
    QFile file(path);
    if (file.permissions() & (QFile::WriteGroup | QFile::WriteOther))
        return QStringLiteral("others than its owner may write it (chmod go-w)");
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    constexpr qint64 MaxFileSize = 1 << 20;
    if (file.size() > MaxFileSize)
        return QStringLiteral("larger than 1 MiB");
    return parse(file.readAll());
}

// A user's name becomes their folder below the root.
bool Passwords::usableUser(const QString &user)
{
    return !user.isEmpty() && user != u"." && user != u".." && filesenzadir(user) &&
           ClientPath::nameAllowed(user) && user.trimmed() == user;
}

bool Passwords::verify(const QString &user, const QByteArray &password) const
{
    if (!sodiumReady() || entries_.isEmpty())
        return false;
    const Entry *match = nullptr;
    for (const Entry &entry : entries_) {
        if (entry.user == user || entry.user.isEmpty())
            match = &entry;
    }
    // An unknown name is checked against some line all the same and refused whatever it gives.
    const Entry &checked = match ? *match : entries_.front();
    const bool opens = crypto_pwhash_str_verify(checked.hash.constData(), password.constData(),
                                                quint64(password.size())) == 0;
    return match && opens;
}

QByteArray Passwords::hash(const QByteArray &password)
{
    char out[crypto_pwhash_STRBYTES];
    if (!sodiumReady() ||
        crypto_pwhash_str(out, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QByteArray(out);
}
