// SPDX-License-Identifier: Apache-2.0
// What a client needs to reach this server: its addresses, ready to paste, and how each common
// client uploads to it.
#pragma once

#include "TlsMode.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#endif

namespace ConnectTexts {

struct NamedAddress {
    QString interfaceName;
    QHostAddress address;
};

// Every non-loopback IPv4 and IPv6 address of the interfaces that are up and running.
QList<NamedAddress> machineAddresses();
// Those a client can reach when the server listens on bind: all of them for an "any" address,
// else bind alone. IPv4 first, since a phone on the local network most likely uses it, then
// global IPv6, then link-local.
QList<NamedAddress> reachable(const QList<NamedAddress> &addresses, const QHostAddress &bind);
// ftp://192.0.2.7:2121/ or ftp://[fe80::1%25eth0]:2121/ (a zone is written %25 in a URL).
QString ftpUrl(const QHostAddress &address, quint16 port);
// The drop page's address: "http://192.0.2.7:8080/", or https.
QString webUrl(const QHostAddress &address, quint16 port, bool secure);

struct ClientLines {
    QString curl;
    QString curlNote;  // empty unless the curl line needs a newer curl than many systems have
    QString lftp;
    QString fileZilla;
};
// What a client checks the server's certificate by, each in the form that client takes.
struct CertificateCheck {
    TlsMode mode = TlsMode::Off;
    QString publicKeySha256;  // base64, as curl pins it
    QString sha1;             // hex with colons, as lftp prints and matches it
    QString sha256;           // hex with colons, as FileZilla and most clients show it
};
#if QT_CONFIG(ssl)
CertificateCheck certificateCheck(TlsMode mode, const QSslCertificate &certificate);
#endif
// Who may log in: anyone, those given the one upload password, or users each with a password
// and a folder of their own.
enum class Login { Anyone, SharedPassword, PerUser };
// What the uploaders are to give when they log in.
QString loginText(Login login);
// How to upload photo.jpg with each client; url as ftpUrl makes it. With TLS on, every line
// asks for it: a client that can encrypt should, and with TLS required a clear-text line fails.
// With a password the curl and lftp lines name the user NAME, and the client asks for the password:
// one typed on the command line would stay in the shell's history.
ClientLines clientLines(const QHostAddress &address, quint16 port, bool passive,
                        const CertificateCheck &tls, Login login = Login::Anyone);

// One line on where and how the server takes clients, for the tray's tooltip and How to connect:
// "Listening on port 2121, every address; passive mode on; TLS required".
QString serverFacts(bool listening, quint16 port, const QHostAddress &bind, bool passive,
                    TlsMode tls);

// Which clients cannot work without passive mode, and, while it is off, where to turn it on.
QString passiveClients(bool passive);

}  // namespace ConnectTexts
