// SPDX-License-Identifier: Apache-2.0
// UPnP IGD through libminiupnpc: SSDP discovery, then SOAP calls to the router's WAN service.
#pragma once

#include "Gateway.h"

#include <memory>

class UpnpGateway : public Gateway {
public:
    UpnpGateway();
    ~UpnpGateway() override;
    QHostAddress discover(int milliseconds, QString &why) override;
    QHostAddress externalAddress(QString &why) override;
    Mapped map(quint16 internal, quint16 external, int lease) override;
    bool unmap(quint16 internal, quint16 external) override;

private:
    struct Router;
    std::unique_ptr<Router> router_;
};
