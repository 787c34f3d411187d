// SPDX-License-Identifier: Apache-2.0
// What a server needs to offer TLS: whether it does, and the configuration its sockets take.
#pragma once

#include "TlsMode.h"

#include <QSslConfiguration>
#include <QString>
#include <memory>

struct TlsCredentials;

struct TlsSetup {
    TlsMode mode = TlsMode::Off;
    QString fingerprint;  // SHA-256 of the certificate
    // A TLS data connection must resume its own control connection's TLS session.
    bool requireReuse = true;

    bool offered() const { return mode != TlsMode::Off; }

    // The certificate and key for the control and data connections, no client certificate
    // asked for, TLS 1.2 or 1.3. TlsLink adds what Qt cannot say: the sessions data connections
    // resume, and no session tickets on them. Made at the first call, from any thread, and shared
    // by every copy of this setup: the first call loads and initialises Qt's TLS plugin, which a
    // server whose clients never ask for TLS need not hold.
    QSslConfiguration configuration() const;

    static TlsSetup with(TlsMode mode, const TlsCredentials &credentials);
    // Whether Qt has its OpenSSL backend to load; without it no TLS can be offered.
    static bool available();

private:
    struct Configuration;
    std::shared_ptr<Configuration> configuration_;
};
