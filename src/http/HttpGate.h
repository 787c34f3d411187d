// SPDX-License-Identifier: Apache-2.0
// Who an HTTP request uploads as: its basic credentials, and the logins granted lately.
#pragma once

#include "HttpParser.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class UploadAccess;

// Browsers and tus clients send their credentials with every request, and a password check takes
// tens of milliseconds and 64 MiB: a login that was granted is remembered for a while under a
// keyed digest of its user and password (never the password itself), so that the requests that
// follow it go through at once, as an FTP session's commands do after its PASS. What is
// remembered belongs to one password file: a new one forgets every login. Lifecycle: one per HTTP
// server, on its event loop; bounded to MaxLogins, the longest unused going first.
class HttpGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes Remembered{15};
    static constexpr int MaxLogins = 1024;

    struct Credentials {
        QString user;
        QByteArray password;
    };
    // What a request's "Authorization: Basic" header holds; nothing when it has none or it
    // cannot be read.
    static std::optional<Credentials> credentials(const HttpRequest &request);

    HttpGate();

    // The key a login is remembered under: no way back to the password.
    QByteArray key(const Credentials &credentials) const;
    // The folder a login opened, when it was granted lately under the same password file.
    std::optional<QString> granted(const QByteArray &key,
                                   const std::shared_ptr<UploadAccess> &access,
                                   Clock::time_point now);
    void grant(const QByteArray &key, const QString &folder,
               const std::shared_ptr<UploadAccess> &access, Clock::time_point now);

private:
    struct Login {
        QString folder;
        Clock::time_point used;
    };
    // Forgets every login when access is not the one they were granted under.
    void sameAccess(const std::shared_ptr<UploadAccess> &access);

    QByteArray secret_;
    std::weak_ptr<UploadAccess> access_;
    QHash<QByteArray, Login> logins_;
};
