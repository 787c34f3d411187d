// SPDX-License-Identifier: Apache-2.0
// Reads a PEM certificate and private key far enough to check them at start, without OpenSSL.
#pragma once

#include <QByteArray>
#include <QDateTime>

// OpenSSL, through Qt's classes or its own API, maps and initialises a few megabytes that a server
// whose clients never ask for TLS would hold for as long as it runs. What a start must know, the
// certificate's bytes, its end of validity and whether the key is its own, is in the DER: a key
// matches when its public half is the certificate's, as OpenSSL compares them. RSA keys and EC
// keys that carry their public point (OpenSSL writes it) are checked here; other kinds are left
// to OpenSSL.
namespace PemPair {

enum class KeyMatch { Matches, Refused, Unknown };

struct Facts {
    QByteArray certificateDer;  // the first certificate; empty when there is none
    QDateTime expiry;           // its end of validity, in UTC; invalid when unreadable
    KeyMatch key = KeyMatch::Refused;
};

Facts read(const QByteArray &certificatePem, const QByteArray &keyPem);

}  // namespace PemPair
