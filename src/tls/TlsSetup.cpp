// SPDX-License-Identifier: Apache-2.0
// The server-side TLS configuration, built at its first use and copied into every socket that goes
// TLS.
#include "TlsSetup.h"

#include "TlsCredentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <mutex>
#include <optional>

namespace {
const char *const StrongCiphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256";

QSslConfiguration built(const TlsCredentials &credentials)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(credentials.certificate());
    configuration.setPrivateKey(credentials.key());
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Of 1.2, only its strong suites: forward secrecy and authenticated encryption (every suite
    // of 1.3 has both, and OpenSSL's own list of them stands).
    configuration.setCiphers(QString::fromLatin1(StrongCiphers));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
}  // namespace

struct TlsSetup::Configuration {
    TlsCredentials credentials;
    std::once_flag once;
    std::optional<QSslConfiguration> made;  // even an empty one would load Qt's TLS plugin
};

TlsSetup TlsSetup::with(TlsMode mode, const TlsCredentials &credentials)
{
    TlsSetup setup;
    setup.mode = mode;
    setup.fingerprint = credentials.fingerprint();
    setup.configuration_ = std::make_shared<Configuration>();
    setup.configuration_->credentials = credentials;
    return setup;
}

QSslConfiguration TlsSetup::configuration() const
{
    if (!configuration_)
        return {};
    std::call_once(configuration_->once,
                   [c = configuration_.get()] { c->made = built(c->credentials); });
    return *configuration_->made;
}

// Looks for the plugin's file where Qt looks for plugins rather than asking Qt, which would load
// the plugin and initialise OpenSSL at every start.
bool TlsSetup::available()
{
    // No name filter: Qt matches one with a regular expression, and PCRE2's pages would stay.
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        for (const QString &file : QDir(folder + QStringLiteral("/tls")).entryList(QDir::Files)) {
            if (file.contains(QLatin1String("opensslbackend")))
                return true;
        }
    }
    return false;
}
