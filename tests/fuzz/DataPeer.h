// SPDX-License-Identifier: Apache-2.0
// The fuzzer's end of the data connections: the listener PORT lines are aimed at, the connections
// it makes to the ports PASV and EPSV announce, the connection the input's events act on, and
// what the server sent over any of them.
#pragma once

#include "TlsListener.h"

#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <memory>

// Lifecycle: the server's connections queue in the listener until take() makes the newest one
// current; connectTo() makes the connection it opens current at once. The server works on one
// connection of a client at a time, so older ones are already over and are let go. refuse()
// closes the listener, so that the server's next connection is refused, until port() opens it
// again (on the same port while that is free). end() closes the current connection, orderly or
// with a reset. What the server sent on each connection is kept until dropAll(). While TLS is on
// (the client said PROT P), each new current connection is the TLS client's end of a handshake,
// unless skipHandshake() asked for the next one to stay clear.
class DataPeer {
public:
    quint16 port();
    // Listens on address from now on; the client's own address is the only one PORT may name.
    void moveTo(const QHostAddress &address);
    void refuse();
    void take();
    // Connects from this peer's address to a passive port on 127.0.0.1.
    void connectTo(quint16 port);
    // Connects socket from address from to a passive port on 127.0.0.1; returns whether it did.
    static bool dial(QAbstractSocket &socket, const QHostAddress &from, quint16 port);
    void setTls(bool on) { tls_ = on; }
    void skipHandshake() { skipHandshake_ = true; }
    void send(QByteArrayView data);
    // Returns whether the server still held its end of the connection that was ended.
    bool end(bool reset);
    // What was sent on the current connection.
    const QByteArray &sent() const { return sent_; }
    // Lets every connection go, orderly, and returns what the server sent on each.
    QList<QByteArray> dropAll();

private:
    void open();
    void adopt(QSslSocket *socket);
    void letGo(QSslSocket *socket);
    void letGoPending();

    TlsListener listener_;
    QHostAddress address_{QHostAddress::LocalHost};
    quint16 port_ = 0;
    std::unique_ptr<QSslSocket> current_;
    QByteArray sent_;
    QList<QByteArray> received_;
    bool tls_ = false;
    bool skipHandshake_ = false;
};
