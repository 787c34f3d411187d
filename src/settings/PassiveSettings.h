// SPDX-License-Identifier: Apache-2.0
// What the operator allows of passive mode: whether it is on, and what NAT and firewalls need;
// the member initialisers are the defaults.
#pragma once

#include <QHash>
#include <QHostAddress>

// With ports mapped on the home router and no range of the operator's, passive data connections use
// these 20 ports: few enough to map one by one, enough for a few clients at once.
namespace MappedPassiveDefaults {
inline constexpr quint16 FirstPort = 50000;
inline constexpr quint16 LastPort = 50019;
}  // namespace MappedPassiveDefaults

struct PassiveSettings {
    bool enabled = false;
    // The address PASV names; null: the address the client reached the server on.
    QHostAddress announced;
    // The ports a passive data connection may use; 0 and 0: any free port.
    quint16 firstPort = 0;
    quint16 lastPort = 0;
    // The router's public address and the external port of each mapped port, learned when the
    // ports are mapped on the home router: what clients from outside the local networks are told,
    // unless announced says otherwise. Null: no mapping.
    QHostAddress external;
    QHash<quint16, quint16> externalPorts;
};
