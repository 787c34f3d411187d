// How the operator sees a client's address and port: 192.0.2.7:40112 or [2001:db8::7]:40112.
#pragma once

#include <QHostAddress>
#include <QString>

inline QString endpointText(const QHostAddress &address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QStringLiteral("%1:%2").arg(QHostAddress(v4).toString()).arg(port);
    return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
}
