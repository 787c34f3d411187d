// SPDX-License-Identifier: Apache-2.0
// What a server needs to offer TLS: whether it does, and the configuration its sockets take.
#pragma once

#include "TlsMode.h"

#include <QSslConfiguration>
#include <QString>

struct TlsCredentials;

struct TlsSetup {
    TlsMode mode = TlsMode::Off;
    // The certificate and key for the control and data connections, no client certificate
    // asked for, TLS 1.2 or 1.3. TlsLink adds what Qt cannot say: the sessions data connections
    // resume, and no session tickets on them.
    QSslConfiguration configuration;
    QString fingerprint;  // SHA-256 of the certificate
    // A TLS data connection must resume its own control connection's TLS session.
    bool requireReuse = true;

    bool offered() const { return mode != TlsMode::Off; }

    static TlsSetup with(TlsMode mode, const TlsCredentials &credentials);
    // Whether Qt found its OpenSSL backend; without it no TLS can be offered.
    static bool available();
};
