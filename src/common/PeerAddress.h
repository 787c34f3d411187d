// SPDX-License-Identifier: Apache-2.0
// Who a connection comes from: the one way the server tells whether two addresses are one client.
#pragma once

#include <QHostAddress>

// An IPv4 client of a listener on every address arrives as ::ffff:192.0.2.7; this is 192.0.2.7.
inline QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

// Whether a and b are the same client's address, however the listener that took each spelled it.
// Data connections, the address a client aims them at and the count of clients from one address
// all ask this, so that none of them can be told apart from the others by a mapped spelling.
inline bool samePeer(const QHostAddress &a, const QHostAddress &b)
{
    return plainAddress(a).isEqual(plainAddress(b), QHostAddress::StrictConversion);
}

// A client's address and port, as the server takes them: the connection's own, or those a load
// balancer's header names.
struct PeerEndpoint {
    QHostAddress address;
    quint16 port = 0;
};
