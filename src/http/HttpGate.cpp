// SPDX-License-Identifier: Apache-2.0
// Reading basic credentials, and remembering granted logins by a keyed digest.
#include "HttpGate.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <algorithm>

std::optional<HttpGate::Credentials> HttpGate::credentials(const HttpRequest &request)
{
    const QByteArray header = request.header("Authorization").trimmed();
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.first(space).compare("Basic", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(header.sliced(space + 1).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &text = *decoded;
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return Credentials{QString::fromUtf8(text.first(colon)), text.sliced(colon + 1)};
}

HttpGate::HttpGate() : secret_(32, '\0')
{
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret_.data()),
                                          secret_.size() / 4);
}

QByteArray HttpGate::key(const Credentials &credentials) const
{
    // The user's length goes first so that no other user and password give the same text.
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, secret_);
    const QByteArray user = credentials.user.toUtf8();
    code.addData(QByteArray::number(user.size()) + ':' + user + ':');
    code.addData(credentials.password);
    return code.result();
}

void HttpGate::sameAccess(const std::shared_ptr<UploadAccess> &access)
{
    if (access_.lock() == access)
        return;
    logins_.clear();
    access_ = access;
}

std::optional<QString> HttpGate::granted(const QByteArray &key,
                                         const std::shared_ptr<UploadAccess> &access,
                                         Clock::time_point now)
{
    sameAccess(access);
    const auto found = logins_.find(key);
    if (found == logins_.end())
        return std::nullopt;
    if (now - found->used > Remembered) {
        logins_.erase(found);
        return std::nullopt;
    }
    found->used = now;
    return found->folder;
}

void HttpGate::grant(const QByteArray &key, const QString &folder,
                     const std::shared_ptr<UploadAccess> &access, Clock::time_point now)
{
    sameAccess(access);
    if (!logins_.contains(key) && logins_.size() >= MaxLogins) {
        const auto oldest = std::min_element(
            logins_.begin(), logins_.end(),
            [](const Login &a, const Login &b) { return a.used < b.used; });
        logins_.erase(oldest);
    }
    logins_.insert(key, {folder, now});
}
