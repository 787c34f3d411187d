// SPDX-License-Identifier: Apache-2.0
// PCP (port control protocol, version 2) MAP requests to the default gateway, over a UDP socket.
#pragma once

#include "Gateway.h"

#include <QByteArray>
#include <memory>
#include <optional>

class QUdpSocket;

// The messages, apart from any socket.
namespace Pcp {
constexpr quint16 ServerPort = 5351;
constexpr int NonceSize = 12;

// What the router answered to one MAP request.
struct MapAnswer {
    int result = 0;  // 0: success; else the router's result code
    quint32 lifetime = 0;
    quint16 externalPort = 0;
    QHostAddress externalAddress;
};

// A MAP request for TCP port internal from client (IPv4), suggesting external; lifetime 0 removes.
QByteArray mapRequest(const QHostAddress &client, const QByteArray &nonce, quint16 internal,
                      quint16 external, quint32 lifetime);
// The answer in datagram to the MAP request of nonce for internal; nothing when it is another
// message, or not an answer to that request.
std::optional<MapAnswer> mapAnswer(const QByteArray &datagram, const QByteArray &nonce,
                                   quint16 internal);
// The result code's name (RFC 6887), for the status lines.
QString resultText(int result);
}  // namespace Pcp

// Routers that speak PCP alone do not answer NAT-PMP's version 0. A router that speaks NAT-PMP
// alone answers this version with an error, and is not taken for a PCP one.
class PcpGateway : public Gateway {
public:
    PcpGateway();
    ~PcpGateway() override;
    QHostAddress discover(int milliseconds, QString &why) override;
    QHostAddress externalAddress(QString &why) override;
    Mapped map(quint16 internal, quint16 external, int lease) override;
    bool unmap(quint16 internal, quint16 external) override;

private:
    std::optional<Pcp::MapAnswer> ask(quint16 internal, quint16 external, quint32 lifetime,
                                      int milliseconds, QString &why);

    std::unique_ptr<QUdpSocket> socket_;
    QHostAddress client_;    // this machine's address towards the router, which PCP names
    QByteArray nonce_;       // one for every mapping of this run: removal must repeat it
    QHostAddress external_;  // learned while finding the router
};
