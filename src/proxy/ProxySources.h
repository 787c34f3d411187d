// SPDX-License-Identifier: Apache-2.0
// The load balancers whose connections start with a header naming the client.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class ProxySources {
public:
    // "192.0.2.10, 10.1.0.0/16, 2001:db8::/32": addresses and networks, separated by commas;
    // nothing when any one of them does not read, or the list is empty.
    static std::optional<ProxySources> parse(QStringView text);

    bool isEmpty() const { return networks_.isEmpty(); }
    // Whether a connection from address comes from a balancer, however the listener spelled it.
    bool contains(const QHostAddress &address) const;
    QString text() const;
    friend bool operator==(const ProxySources &, const ProxySources &) = default;

private:
    QList<QPair<QHostAddress, int>> networks_;
};
