// The fuzzer's end of the data connections: the listener PORT lines are aimed at, the connection
// the input's events act on, and what the server sent over any of them.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// Lifecycle: the server's connections queue in the listener until take() makes the newest one
// current; the server works on one connection at a time, so older ones are already over and are
// let go. refuse() closes the listener, so that the server's next connection is refused, until
// port() opens it again (on the same port while that is free). end() closes the current
// connection, orderly or with a reset. What the server sent on each connection is kept until
// dropAll().
class DataPeer {
public:
    quint16 port();
    // Listens on address from now on; the client's own address is the only one PORT may name.
    void moveTo(const QHostAddress &address);
    void refuse();
    void take();
    void send(QByteArrayView data);
    // Returns whether the server still held its end of the connection that was ended.
    bool end(bool reset);
    // What was sent on the current connection.
    const QByteArray &sent() const { return sent_; }
    // Lets every connection go, orderly, and returns what the server sent on each.
    QList<QByteArray> dropAll();

private:
    void open();
    void letGo(QTcpSocket *socket);
    void letGoPending();

    QTcpServer listener_;
    QHostAddress address_{QHostAddress::LocalHost};
    quint16 port_ = 0;
    std::unique_ptr<QTcpSocket> current_;
    QByteArray sent_;
    QList<QByteArray> received_;
};
