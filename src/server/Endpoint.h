// How the operator sees a client's address and port: 192.0.2.7:40112 or [2001:db8::7]:40112.
#pragma once

#include <QHostAddress>
#include <QString>

// An IPv4 client of a listener on every address arrives as ::ffff:192.0.2.7; this is 192.0.2.7.
inline QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

inline QString endpointText(const QHostAddress &address, quint16 port)
{
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol)
        return QStringLiteral("%1:%2").arg(plain.toString()).arg(port);
    return QStringLiteral("[%1]:%2").arg(plain.toString()).arg(port);
}
