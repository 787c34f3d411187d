// SPDX-License-Identifier: Apache-2.0
// The server's certificate and private key: from the operator's PEM files, or its own.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QSslCertificate;
class QSslKey;

// Either both halves, or an error in one line that names the file at fault. The files are read
// and checked (the key is the certificate's own) without Qt's TLS classes, which would load and
// initialise its TLS plugin: certificate() and key() do that, for the first TLS connection.
struct TlsCredentials {
    static constexpr const char *CertificateName = "tls-certificate.pem";
    static constexpr const char *KeyName = "tls-key.pem";
    static constexpr int OwnDays = 3650;

    QByteArray certificateDer;  // the certificate served: the first one in its file
    QByteArray keyPem;
    QDateTime expiry;
    QString error;
    bool made = false;  // the server's own, made just now

    bool ok() const { return error.isEmpty(); }

    // PEM files the operator names; a key file anyone may read is refused.
    static TlsCredentials fromFiles(const QString &certificatePath, const QString &keyPath);
    // The server's own in folder: the ones made on an earlier start, or new ones, saved there with
    // the key readable by its owner alone. An expired certificate is replaced.
    static TlsCredentials own(const QString &folder);
    // Where the server keeps its own: the application's data folder.
    static QString ownFolder();

    // SHA-256 of the certificate in hex, bytes separated by colons, as clients show it.
    QString fingerprint() const;
    QSslCertificate certificate() const;
    QSslKey key() const;
};
