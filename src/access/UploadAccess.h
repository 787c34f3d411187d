// SPDX-License-Identifier: Apache-2.0
// The one answer every front end asks for at login: may this user, with this password, upload,
// and into which folder.
#pragma once

#include "LoginThrottle.h"
#include "Passwords.h"

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <optional>

class QObject;
class QThread;

// Made by the start from the operator's password file (or none: anyone may upload, with any name
// and password) and shared by the front ends, which call decide() from the thread that made it.
// A password is checked on a pool of its own (two threads: each check takes 64 MiB), never on the
// caller's thread; the decision comes back on the caller's thread, unless the context object is
// gone by then. Failed logins are slowed and shut out per address (LoginThrottle) across all
// front ends alike.
class UploadAccess {
public:
    struct Decision {
        enum class Verdict { Granted, Refused, ShutOut };
        Verdict verdict = Verdict::Refused;
        // Granted, with a password per user: the user's own folder below the root, which the
        // front end makes (through the store) and holds the client inside; empty: the root.
        QString folder;
        std::chrono::milliseconds delay{0};  // Refused: answer only after this wait
        QString note;  // a status line for the operator: the address slowed or shut out
    };
    using Done = std::function<void(const Decision &)>;

    UploadAccess();
    explicit UploadAccess(Passwords passwords);

    // No password file: every login is granted at once, into the root.
    bool open() const { return !passwords_; }
    bool perUserFolders() const { return passwords_ && passwords_->perUser(); }

    void decide(const QHostAddress &client, const QString &user, const QByteArray &password,
                QObject *context, Done done);

    // True the first time a password arrives unencrypted: the operator is told once a run, not at
    // every login.
    bool firstClearPassword() { return !std::exchange(clearPasswordSeen_, true); }

private:
    struct Throttle {
        LoginThrottle throttle;
        QThread *owner = nullptr;
    };
    static void answer(QObject *context, Done done, const Decision &decision);
    // The verdict on a checked password: the folder when it opened, nothing when it did not.
    static Decision judged(Throttle &state, const QString &address,
                           const std::optional<QString> &folder);

    std::shared_ptr<const Passwords> passwords_;
    std::shared_ptr<Throttle> state_;
    bool clearPasswordSeen_ = false;
};
