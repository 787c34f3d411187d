// SPDX-License-Identifier: Apache-2.0
// A listener whose connections can turn into TLS later: as a QSslSocket, still clear, or as a plain
// socket that a QSslSocket takes over when TLS begins.
#pragma once

#include "SystemError.h"

#include <QList>
#include <QTcpServer>

class QSocketNotifier;
class QSslSocket;
class QTimer;

// QSslServer would begin the handshake at once; an FTP control connection and a protected data
// connection each begin clear and start TLS when the protocol says so. With makeTlsSockets off,
// connections arrive as plain QTcpSockets, which read a clear upload with one copy less and cost
// a clear control connection no TLS state while it idles; secure() hands one to a QSslSocket.
// The listener takes its connections itself instead of leaving that to QTcpServer: out of
// descriptors, QTcpServer tries again at every turn of the event loop and keeps a core busy.
// Here an accept that fails pauses the listener for BackOffMs (newcomers wait in the system's
// queue) and tries again; only the first failure of a run is reported, with acceptPaused(), and
// the next connection taken ends the run. listen() and close() hide QTcpServer's so that the
// listener's own watch follows its socket: call them on a TlsListener.
class TlsListener : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int BackOffMs = 250;

    explicit TlsListener(QObject *parent = nullptr);
    ~TlsListener() override;

    void setMakeTlsSockets(bool on) { tlsSockets_ = on; }
    // A QSslSocket, still clear, on clear's connection, which clear lets go of; its parent is
    // parent. Null where the connection cannot be handed on, and clear is then untouched. What
    // clear had not sent yet is lost: flush it first.
    static QSslSocket *secure(QTcpSocket *clear, QObject *parent);
    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);
    void close();
    bool hasPendingConnections() const override;
    QTcpSocket *nextPendingConnection() override;

signals:
    void acceptPaused(const SystemError &error);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void takeWaiting();
    void pause(int error);

    bool tlsSockets_ = true;
    QSocketNotifier *watch_ = nullptr;  // while listening
    QTimer *backOff_ = nullptr;
    bool paused_ = false;  // since the last connection taken
    QList<QTcpSocket *> pending_;
};
