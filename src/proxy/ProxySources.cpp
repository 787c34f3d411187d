// SPDX-License-Identifier: Apache-2.0
// Reading and matching the list of load balancers.
#include "ProxySources.h"

#include "PeerAddress.h"

#include <QStringList>

std::optional<ProxySources> ProxySources::parse(QStringView text)
{
    ProxySources sources;
    for (QStringView item : text.split(u',')) {
        item = item.trimmed();
        QPair<QHostAddress, int> network;
        if (item.contains(u'/')) {
            network = QHostAddress::parseSubnet(item.toString());
        } else if (network.first.setAddress(item.toString()) && network.first.scopeId().isEmpty()) {
            network.second = network.first.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        }
        if (network.first.isNull() || network.second < 0)
            return std::nullopt;
        sources.networks_.append(network);
    }
    if (sources.isEmpty())
        return std::nullopt;
    return sources;
}

bool ProxySources::contains(const QHostAddress &address) const
{
    const QHostAddress plain = plainAddress(address);
    return std::any_of(networks_.cbegin(), networks_.cend(),
                       [&](const auto &network) { return plain.isInSubnet(network); });
}

QString ProxySources::text() const
{
    QStringList items;
    for (const auto &[address, prefix] : networks_) {
        const int whole = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        items.append(prefix == whole ? address.toString()
                                     : QStringLiteral("%1/%2").arg(address.toString()).arg(prefix));
    }
    return items.join(QStringLiteral(","));
}
