// SPDX-License-Identifier: Apache-2.0
// The password file: its lines read into hashes, and the Argon2id hashing and checking of passwords.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <variant>

// Either one shared hash (any user name may log in with that password) or one hash per user, each
// user then uploading into a folder named after them. A value, made once when the server starts;
// checking a password against it is slow on purpose and belongs off the event loop.
class Passwords {
public:
    struct Entry {
        QString user;  // empty: the shared password
        QByteArray hash;
    };

    // The text of a password file: "# comment" and blank lines, then one hash line or "user:hash"
    // lines. A problem comes back as "line N: what is wrong", never quoting the line.
    static std::variant<Passwords, QString> parse(const QByteArray &text);
    // parse() of the file at path, which must be readable and writable by its owner alone or
    // group: a file others can write lets them choose the passwords.
    static std::variant<Passwords, QString> read(const QString &path);

    bool perUser() const { return !entries_.isEmpty() && !entries_.front().user.isEmpty(); }
    const QList<Entry> &entries() const { return entries_; }

    // Whether password opens user's line (or the shared line): Argon2id, tens of milliseconds and
    // 64 MiB. An unknown user costs the same as a wrong password, so timing tells no names.
    bool verify(const QString &user, const QByteArray &password) const;

    // Whether user can have a line, its name being one plain folder name.
    static bool usableUser(const QString &user);

    // The Argon2id hash line of password, with a fresh salt, at libsodium's interactive cost;
    // empty if memory ran out.
    static QByteArray hash(const QByteArray &password);

private:
    QList<Entry> entries_;
};
