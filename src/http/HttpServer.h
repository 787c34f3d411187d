// SPDX-License-Identifier: Apache-2.0
// The HTTP front end: its listener and its connections, beside the FTP server and on its store.
#pragma once

#include "FrontEnd.h"
#include "PeerAddress.h"
#include "HttpGate.h"
#include "TusUploads.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class FtpServer;
class HttpConnection;
class QTcpSocket;
class TlsListener;

// Lifecycle: made with the FTP server it serves beside, and handed to it (addFrontEnd), which
// starts it when it starts listening and stops it when it stops. HTTPS on its port when the FTP
// server offers TLS when it starts, with the same certificate; plain HTTP otherwise. Its clients
// are the addresses it has connections from: one browser's several connections count as one
// client against the operator's limits, and each address may hold at most
// MaxConnectionsPerClient of them. Everything it logs, records and reports goes through the FTP
// server, so the operator sees one server.
class HttpServer : public QObject, public FrontEnd {
    Q_OBJECT
public:
    static constexpr int MaxConnectionsPerClient = 16;
    // Connections over the limits being told so over HTTPS at once, and how long each may take.
    static constexpr int MaxRefusing = 32;
    static constexpr int RefusalTimeoutMs = 5000;
    static constexpr qint64 RefusalReadBuffer = 4096;

    explicit HttpServer(FtpServer &host, QObject *parent = nullptr);
    ~HttpServer() override;

    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    // Null: where the FTP server listens.
    void setBindAddress(const QHostAddress &address) { bind_ = address; }
    QHostAddress bindAddress() const;
    bool isListening() const;
    // Whether the connections of this run are HTTPS.
    bool secure() const { return secure_; }

    bool start() override;
    void stop() override;
    int clientCount() const override;
    int clientsFrom(const QHostAddress &address) const override;

    FtpServer &host() { return host_; }
    TusUploads &tus() { return tus_; }
    HttpGate &gate() { return gate_; }

signals:
    void listeningChanged(bool listening);

private:
    void accept();
    void readProxyHeader(QTcpSocket *socket);
    void admit(QTcpSocket *socket, const PeerEndpoint &client);
    void turnAway(QTcpSocket *socket, const PeerEndpoint &client, int status,
                  const QByteArray &sentence);
    void forget(HttpConnection *connection);

    FtpServer &host_;
    QPointer<FtpServer> hostAlive_;  // a child of the server goes after the server's members
    TlsListener *listener_ = nullptr;
    QList<HttpConnection *> connections_;
    TusUploads tus_;
    HttpGate gate_;
    QHostAddress bind_;
    quint16 port_ = 0;
    int refusing_ = 0;  // refused HTTPS connections not yet closed
    bool secure_ = false;
};
