// A listener whose connections can turn into TLS later: each arrives as a QSslSocket, still clear.
#pragma once

#include <QTcpServer>

// QSslServer would begin the handshake at once; an FTP control connection and a protected data
// connection each begin clear and start TLS when the protocol says so. With makeTlsSockets off,
// connections arrive as plain QTcpSockets, which read a clear upload with one copy less.
class TlsListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TlsListener(QObject *parent = nullptr) : QTcpServer(parent) {}

    void setMakeTlsSockets(bool on) { tlsSockets_ = on; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool tlsSockets_ = true;
};
