// SPDX-License-Identifier: Apache-2.0
// One way of asking the router for port mappings (UPnP IGD, PCP or NAT-PMP); every call blocks.
#pragma once

#include <QHostAddress>
#include <QString>

// Lives on one worker thread from discover() to its destruction, as the C libraries behind it
// keep per-router state that is not safe to share; the mapper never calls it from the loop.
class Gateway {
public:
    // What the router said to one mapping request.
    struct Mapped {
        bool ok = false;
        quint16 externalPort = 0;  // the one the router gave, which NAT-PMP may choose itself
        int lease = 0;             // seconds; 0: until removed
        bool held = false;         // the external port is another program's: try another
        QString reason;            // the router's words when not ok
    };

    virtual ~Gateway() = default;
    // Finds the router within milliseconds; its address on success, else why in why.
    virtual QHostAddress discover(int milliseconds, QString &why) = 0;
    // The router's address on the internet side, or null with why.
    virtual QHostAddress externalAddress(QString &why) = 0;
    // Maps external TCP port to internal on this machine, for lease seconds (also to renew).
    virtual Mapped map(quint16 internal, quint16 external, int lease) = 0;
    // Removes the mapping; false when the router did not answer.
    virtual bool unmap(quint16 internal, quint16 external) = 0;
};
