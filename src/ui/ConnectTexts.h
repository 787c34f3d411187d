// What a client needs to reach this server: its addresses, ready to paste, and how each common
// client uploads to it.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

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

struct ClientLines {
    QString curl;
    QString lftp;
    QString fileZilla;
};
// How to upload photo.jpg with each client; url as ftpUrl makes it.
ClientLines clientLines(const QHostAddress &address, quint16 port, bool passive, bool tls);

// Which clients cannot work without passive mode, and, while it is off, where to turn it on.
QString passiveClients(bool passive);

}  // namespace ConnectTexts
