// SPDX-License-Identifier: Apache-2.0
// How the operator sees a client's address and port: 192.0.2.7:40112 or [2001:db8::7]:40112.
#pragma once

#include "PeerAddress.h"

#include <QHostAddress>
#include <QString>

inline QString endpointText(const QHostAddress &address, quint16 port)
{
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol)
        return QStringLiteral("%1:%2").arg(plain.toString()).arg(port);
    return QStringLiteral("[%1]:%2").arg(plain.toString()).arg(port);
}
