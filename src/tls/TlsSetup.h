// What a server needs to offer TLS: whether it does, and the configuration its sockets take.
#pragma once

#include "TlsMode.h"

#include <QSslConfiguration>
#include <QString>

struct TlsCredentials;

struct TlsSetup {
    TlsMode mode = TlsMode::Off;
    // The certificate and key, TLS 1.2 or later, no client certificate asked for.
    QSslConfiguration configuration;
    // The same for data connections, held at TLS 1.2: in TLS 1.3 the server sends session
    // tickets after the handshake, a client that only uploads never reads them, and its close
    // then turns into a reset that can throw away the upload's last bytes. Qt gives no way to
    // send none (OpenSSL's NumTickets is a server-only setting, and Qt applies its backend
    // options without the server flag).
    QSslConfiguration dataConfiguration;
    QString fingerprint;  // SHA-256 of the certificate

    bool offered() const { return mode != TlsMode::Off; }

    static TlsSetup with(TlsMode mode, const TlsCredentials &credentials);
    // Whether Qt found its OpenSSL backend; without it no TLS can be offered.
    static bool available();
};
