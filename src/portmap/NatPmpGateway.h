// SPDX-License-Identifier: Apache-2.0
// NAT-PMP through libnatpmp: UDP requests to the default gateway, answered or retried.
#pragma once

#include "Gateway.h"

#include <memory>

// libnatpmp speaks NAT-PMP (version 0) only; a router that knows PCP alone does not answer it.
class NatPmpGateway : public Gateway {
public:
    NatPmpGateway();
    // The default gateway, where NAT-PMP and PCP routers listen; null when there is none.
    static QHostAddress defaultGateway();
    ~NatPmpGateway() override;
    QHostAddress discover(int milliseconds, QString &why) override;
    QHostAddress externalAddress(QString &why) override;
    Mapped map(quint16 internal, quint16 external, int lease) override;
    bool unmap(quint16 internal, quint16 external) override;

private:
    struct Session;
    std::unique_ptr<Session> session_;
};
