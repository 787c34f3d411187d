// What a server needs to offer TLS: whether it does, and the configuration its sockets take.
#pragma once

#include "TlsMode.h"

#include <QSslConfiguration>
#include <QString>

struct TlsCredentials;

struct TlsSetup {
    TlsMode mode = TlsMode::Off;
    // The certificate and key for the control and data connections, no client certificate
    // asked for, TLS 1.2. In TLS 1.3 OpenSSL sends session tickets after the handshake, and Qt
    // gives no way to send none (SSL_OP_NO_TICKET only makes them stateful; OpenSSL's NumTickets
    // is a server-only setting, and Qt applies its backend options without the server flag).
    // They are no use here, since Qt gives each socket a TLS context of its own and none can be
    // redeemed, and they break clients: wput fails on them on the control connection, and a
    // client that only uploads leaves them unread on the data connection, so that its close
    // turns into a reset that can throw away the upload's last bytes.
    QSslConfiguration configuration;
    QString fingerprint;  // SHA-256 of the certificate

    bool offered() const { return mode != TlsMode::Off; }

    static TlsSetup with(TlsMode mode, const TlsCredentials &credentials);
    // Whether Qt found its OpenSSL backend; without it no TLS can be offered.
    static bool available();
};
