// SPDX-License-Identifier: Apache-2.0
// The server-side TLS configuration, built once and copied into every socket that goes TLS.
#include "TlsSetup.h"

#include "TlsCredentials.h"

#include <QSslSocket>

namespace {
const char *const StrongCiphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256";
}  // namespace

TlsSetup TlsSetup::with(TlsMode mode, const TlsCredentials &credentials)
{
    TlsSetup setup;
    setup.mode = mode;
    setup.fingerprint = credentials.fingerprint();
    setup.configuration = QSslConfiguration::defaultConfiguration();
    setup.configuration.setLocalCertificate(credentials.certificate);
    setup.configuration.setPrivateKey(credentials.key);
    setup.configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Of 1.2, only its strong suites: forward secrecy and authenticated encryption (every suite
    // of 1.3 has both, and OpenSSL's own list of them stands).
    setup.configuration.setCiphers(QString::fromLatin1(StrongCiphers));
    setup.configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return setup;
}

bool TlsSetup::available()
{
    return QSslSocket::supportsSsl();
}
