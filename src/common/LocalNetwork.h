// SPDX-License-Identifier: Apache-2.0
// Which addresses belong to local networks: who gets the address it reached when passive mode
// names the router's public one to everyone else, and whether a router's public address is one.
#pragma once

#include "PeerAddress.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QList>
#include <QPair>

namespace LocalNetwork {

// An address and prefix length, as QHostAddress::parseSubnet() gives them.
using Subnet = QPair<QHostAddress, int>;

// Addresses no one on the internet has: RFC 1918, carrier-grade NAT (100.64.0.0/10), loopback,
// link-local and IPv6 unique-local.
inline bool isPrivate(const QHostAddress &address)
{
    const QHostAddress plain = plainAddress(address);
    static const QList<Subnet> privateRanges = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
    };
    if (plain.isLoopback() || plain.isLinkLocal() || plain.isUniqueLocalUnicast() ||
        plain.isSiteLocal())
        return true;
    for (const Subnet &range : privateRanges) {
        if (plain.isInSubnet(range))
            return true;
    }
    return false;
}

// Whether a client at peer is on a local network: a private address, or one of the subnets
// this machine's interfaces are on (a home network may use public addresses too).
inline bool isLocalPeer(const QHostAddress &peer, const QList<Subnet> &ownSubnets)
{
    const QHostAddress plain = plainAddress(peer);
    if (isPrivate(plain))
        return true;
    for (const Subnet &subnet : ownSubnets) {
        if (plain.isInSubnet(subnet))
            return true;
    }
    return false;
}

// The subnets of this machine's interfaces, read afresh: a laptop moves between networks.
inline QList<Subnet> ownSubnets()
{
    QList<Subnet> subnets;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.prefixLength() >= 0)
                subnets.append({entry.ip(), entry.prefixLength()});
        }
    }
    return subnets;
}

}  // namespace LocalNetwork
