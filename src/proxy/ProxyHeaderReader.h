// SPDX-License-Identifier: Apache-2.0
// Taking the balancer's header off a connection just accepted, before anything else reads it.
#pragma once

#include "PeerAddress.h"

#include <QObject>

class QTcpSocket;
class QTimer;

// Lifecycle: made for a connection from a load balancer, which it takes as its child. It reads
// the header and not a byte more, so whatever follows (a TLS handshake, a command) stays in the
// socket for whoever takes it next. It then emits exactly one of read(), with the connection
// handed back unparented and the client the header names, or refused(), with the connection
// aborted; the owner deletes the reader later. A header that is not whole within the deadline,
// or that grows past the longest a header can be, is refused: a peer that trickles or never ends
// one holds neither a session nor a buffer.
class ProxyHeaderReader : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultDeadlineMs = 5000;

    ProxyHeaderReader(QTcpSocket *socket, int deadlineMs = DefaultDeadlineMs,
                      QObject *parent = nullptr);

    // The connection's own address: the balancer's.
    const QHostAddress &from() const { return from_; }

signals:
    void read(QTcpSocket *socket, const PeerEndpoint &client);
    void refused(const QString &reason);

private:
    void take();
    void refuse(const QString &reason);

    QTcpSocket *socket_ = nullptr;
    QTimer *deadline_ = nullptr;
    QHostAddress from_;
    quint16 fromPort_ = 0;
    bool done_ = false;
};
