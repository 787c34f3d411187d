// SPDX-License-Identifier: Apache-2.0
// Another protocol's listener serving the same store beside FTP, switched on and off with it.
#pragma once

#include <QHostAddress>

// The FTP server starts each front end it is given when it starts listening and stops it when it
// stops; its clients count with the FTP sessions against the operator's limits on clients.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // False when it could not listen; it has told the operator why.
    virtual bool start() = 0;
    // Closes the listener and every connection; unfinished uploads end as if cut.
    virtual void stop() = 0;
    virtual int clientCount() const = 0;
    virtual int clientsFrom(const QHostAddress &address) const = 0;
};
