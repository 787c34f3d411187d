// SPDX-License-Identifier: Apache-2.0
// Makes the server's own self-signed certificate, and checks that a key belongs to a certificate.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

namespace CertificateMaker {

struct Pem {
    QByteArray certificate;
    QByteArray key;
};

// An ECDSA P-256 key and a certificate for it, signed by itself: subject CN hostName,
// subjectAltName hostName and addresses, valid from an hour ago for `days` days.
std::optional<Pem> selfSigned(const QString &hostName, const QList<QHostAddress> &addresses,
                              int days);

// Whether the private key in keyPem is the one whose public half certificatePem carries.
bool keyMatches(const QByteArray &certificatePem, const QByteArray &keyPem);

}  // namespace CertificateMaker
