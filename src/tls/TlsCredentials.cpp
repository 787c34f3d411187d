// SPDX-License-Identifier: Apache-2.0
// Reading, checking and saving the certificate and key files.
#include "TlsCredentials.h"

#include "CertificateMaker.h"
#include "KeyFileAccess.h"
#include "PemPair.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QLockFile>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <optional>

namespace {

TlsCredentials failed(const QString &text)
{
    TlsCredentials credentials;
    credentials.error = text;
    return credentials;
}

std::optional<QByteArray> readAll(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the file %1 cannot be read: %2")
                    .arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// QSslKey needs the algorithm named; a PEM private key may hold any of these.
QSslKey privateKey(const QByteArray &pem)
{
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// The key is written to a file that only its owner may read before any of it is written.
bool save(const QString &path, const QByteArray &bytes, bool secret)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (secret && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

TlsCredentials TlsCredentials::fromFiles(const QString &certificatePath, const QString &keyPath)
{
    if (KeyFileAccess::everyoneCanRead(keyPath))
        return failed(QStringLiteral("the TLS key file %1 can be read by anyone; let only its "
                                     "owner read it (chmod 600)")
                          .arg(QDir::toNativeSeparators(keyPath)));
    QString error;
    const auto certificatePem = readAll(certificatePath, error);
    const auto keyPem = certificatePem ? readAll(keyPath, error) : std::nullopt;
    if (!keyPem)
        return failed(error);
    const PemPair::Facts facts = PemPair::read(*certificatePem, *keyPem);
    if (facts.certificateDer.isEmpty())
        return failed(QStringLiteral("the file %1 holds no PEM certificate")
                          .arg(QDir::toNativeSeparators(certificatePath)));
    // A kind of key whose public half is not in its file is left to OpenSSL, and to Qt, which
    // must take it too.
    const bool matches =
        facts.key == PemPair::KeyMatch::Matches ||
        (facts.key == PemPair::KeyMatch::Unknown && !privateKey(*keyPem).isNull() &&
         CertificateMaker::keyMatches(*certificatePem, *keyPem));
    if (!matches)
        return failed(
            QStringLiteral("the file %1 holds no unencrypted PEM private key for the "
                           "certificate in %2")
                .arg(QDir::toNativeSeparators(keyPath), QDir::toNativeSeparators(certificatePath)));
    TlsCredentials credentials;
    credentials.keyPem = *keyPem;
    credentials.certificateDer = facts.certificateDer;
    credentials.expiry = facts.expiry;
    return credentials;
}

TlsCredentials TlsCredentials::own(const QString &folder)
{
    const QString certificatePath = QDir(folder).filePath(QLatin1String(CertificateName));
    const QString keyPath = QDir(folder).filePath(QLatin1String(KeyName));
    // Two servers starting at once must not each save half of a pair.
    QDir().mkpath(folder);
    QLockFile lock(QDir(folder).filePath(QStringLiteral("tls.lock")));
    lock.lock();
    if (QFile::exists(certificatePath) && QFile::exists(keyPath)) {
        TlsCredentials kept = fromFiles(certificatePath, keyPath);
        if (!kept.ok() || kept.expiry > QDateTime::currentDateTimeUtc())
            return kept;
    }
    const auto pem = CertificateMaker::selfSigned(QHostInfo::localHostName(),
                                                  QNetworkInterface::allAddresses(), OwnDays);
    if (!pem)
        return failed(QStringLiteral("OpenSSL could not make a certificate"));
    if (!save(keyPath, pem->key, true) || !save(certificatePath, pem->certificate, false))
        return failed(QStringLiteral("the certificate cannot be saved in %1")
                          .arg(QDir::toNativeSeparators(folder)));
    TlsCredentials made = fromFiles(certificatePath, keyPath);
    made.made = made.ok();
    return made;
}

QString TlsCredentials::ownFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString TlsCredentials::fingerprint() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(certificateDer, QCryptographicHash::Sha256).toHex(':').toUpper());
}

QSslCertificate TlsCredentials::certificate() const
{
    return QSslCertificate(certificateDer, QSsl::Der);
}

QSslKey TlsCredentials::key() const
{
    return privateKey(keyPem);
}
