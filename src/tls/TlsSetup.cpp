// The server-side TLS configuration, built once and copied into every socket that goes TLS.
#include "TlsSetup.h"

#include "TlsCredentials.h"

#include <QSslSocket>

TlsSetup TlsSetup::with(TlsMode mode, const TlsCredentials &credentials)
{
    TlsSetup setup;
    setup.mode = mode;
    setup.fingerprint = credentials.fingerprint();
    setup.configuration = QSslConfiguration::defaultConfiguration();
    setup.configuration.setLocalCertificate(credentials.certificate);
    setup.configuration.setPrivateKey(credentials.key);
    setup.configuration.setProtocol(QSsl::TlsV1_2OrLater);
    setup.configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    setup.dataConfiguration = setup.configuration;
    setup.dataConfiguration.setProtocol(QSsl::TlsV1_2);
    return setup;
}

bool TlsSetup::available()
{
    return QSslSocket::supportsSsl();
}
