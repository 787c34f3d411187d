// SPDX-License-Identifier: Apache-2.0
// Accepting HTTP clients within the operator's limits, and their connections' end.
#include "HttpServer.h"

#include "Endpoint.h"
#include "FtpServer.h"
#include "HttpConnection.h"
#include "HttpResponse.h"
#include "PeerAddress.h"
#include "ProxyHeaderReader.h"
#include "SocketError.h"
#include "TlsListener.h"

#include <QDateTime>
#include <QDir>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

HttpServer::HttpServer(FtpServer &host, QObject *parent)
    : QObject(parent), host_(host), hostAlive_(&host), listener_(new TlsListener(this))
{
    listener_->setObjectName(QStringLiteral("http"));
    // An upload forgotten midway (expired, or making room for newer ones) still ends its record.
    tus_.onForget = [this](TusUploads::Entry &entry) {
        if (entry.record.id == 0 || entry.record.result != UploadRecord::Result::Running)
            return;
        entry.record.result = UploadRecord::Result::Discarded;
        entry.record.reason = QStringLiteral("not finished in time; kept until the sweep");
        entry.record.ended = QDateTime::currentDateTime();
        host_.frontEndUploadEnded(entry.owner, entry.record);
    };
    connect(listener_, &QTcpServer::newConnection, this, &HttpServer::accept);
    connect(listener_, &TlsListener::acceptPaused, this, [this](const SystemError &error) {
        host_.report({"New HTTP connections wait - " + error.text(), StatusPicture::Image5});
    });
}

HttpServer::~HttpServer()
{
    // The server stops its front ends before it goes; only a front end taken away while the
    // server stays is left to stop here.
    if (hostAlive_) {
        host_.removeFrontEnd(this);
        stop();
    }
}

QHostAddress HttpServer::bindAddress() const
{
    return bind_.isNull() ? host_.bindAddress() : bind_;
}

bool HttpServer::isListening() const
{
    return listener_->isListening();
}

bool HttpServer::start()
{
    if (listener_->isListening())
        return true;
    secure_ = host_.tls().offered();
    listener_->setMakeTlsSockets(secure_);
    if (!listener_->listen(bindAddress(), port_)) {
        const SystemError error = fromSocketError(listener_->serverError(), listener_->errorString());
        host_.report({QStringLiteral("HTTP server not started - %1 - port %2")
                          .arg(error.text())
                          .arg(port_),
                      StatusPicture::Image5});
        return false;
    }
    // Port 0 picks a port once: the next start keeps it, so the address handed out stays good.
    port_ = listener_->serverPort();
    // Kept in the program's own data folder, not the upload folder: found by id without reading
    // the upload tree, and nothing of the server's lies where clients upload.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!data.isEmpty()) {
        tus_.keepIn(QDir(data).filePath(QStringLiteral("tus-uploads")));
        tus_.load(host_.uploadStore(), QDateTime::currentDateTime());
    }
    host_.report({QStringLiteral("Uploads over %1 - port %2")
                      .arg(secure_ ? QStringLiteral("HTTPS") : QStringLiteral("HTTP"))
                      .arg(port_),
                  StatusPicture::Image4});
    emit listeningChanged(true);
    return true;
}

void HttpServer::stop()
{
    const bool was = listener_->isListening();
    listener_->close();
    const QList<HttpConnection *> connections = connections_;
    for (HttpConnection *connection : connections)
        connection->drop();
    if (was)
        emit listeningChanged(false);
}

int HttpServer::clientCount() const
{
    QList<QHostAddress> seen;
    for (const HttpConnection *connection : connections_) {
        const QHostAddress address = plainAddress(connection->clientAddress());
        if (!seen.contains(address))
            seen.append(address);
    }
    return int(seen.size());
}

int HttpServer::clientsFrom(const QHostAddress &address) const
{
    return std::any_of(connections_.cbegin(), connections_.cend(), [&](const HttpConnection *c) {
        return samePeer(c->clientAddress(), address);
    }) ? 1 : 0;
}

void HttpServer::accept()
{
    while (QTcpSocket *socket = listener_->nextPendingConnection()) {
        if (host_.proxySources().contains(socket->peerAddress()))
            readProxyHeader(socket);
        else
            admit(socket, {socket->peerAddress(), socket->peerPort()});
    }
}

// As on the FTP side: until its header is in, a balancer's connection is nobody's and counts
// against no limit.
void HttpServer::readProxyHeader(QTcpSocket *socket)
{
    auto *reader = new ProxyHeaderReader(socket, ProxyHeaderReader::DefaultDeadlineMs, this);
    connect(reader, &ProxyHeaderReader::read, this,
            [this, reader](QTcpSocket *taken, const PeerEndpoint &client) {
                reader->deleteLater();
                if (!listener_->isListening()) {
                    taken->abort();
                    taken->deleteLater();
                    return;
                }
                admit(taken, client);
            });
    connect(reader, &ProxyHeaderReader::refused, this, [this, reader](const QString &reason) {
        reader->deleteLater();
        host_.reportNote({"Closed HTTP connection from " + plainAddress(reader->from()).toString() +
                              " without a valid PROXY header: " + reason,
                          StatusPicture::Image5});
    });
}

void HttpServer::admit(QTcpSocket *socket, const PeerEndpoint &client)
{
    const QHostAddress &address = client.address;
    const auto fromThere =
        std::count_if(connections_.cbegin(), connections_.cend(),
                      [&](const HttpConnection *c) { return samePeer(c->clientAddress(), address); });
    // A browser opens several connections: once its address is a client, they are its own.
    if (fromThere >= MaxConnectionsPerClient) {
        turnAway(socket, client, 429,
                 "Too many connections from your address; try again shortly.");
        return;
    }
    if (fromThere == 0) {
        switch (host_.admit(address)) {
        case FtpServer::Admission::TooMany:
            turnAway(socket, client, 503,
                     "The server is serving as many clients as it may; try again later.");
            return;
        case FtpServer::Admission::TooManyFromAddress:
            turnAway(socket, client, 429, "Too many clients from your address; try again later.");
            return;
        case FtpServer::Admission::Admitted:
            break;
        }
    }
    auto *connection = new HttpConnection(socket, client, *this, this);
    connections_.append(connection);
    connect(connection, &HttpConnection::finished, this, [this, connection] { forget(connection); });
    connection->begin();
}

// Over HTTPS the answer follows a handshake, so that a browser shows it instead of a broken
// connection. The refused connection counts against no limit: a few seconds to shake hands and
// be answered, and only a few such at once (past them the connection is just closed), since a
// handshake is the costliest thing a stranger can ask of the server.
void HttpServer::turnAway(QTcpSocket *socket, const PeerEndpoint &client, int status,
                          const QByteArray &sentence)
{
    host_.commandLog().write(endpointText(client.address, client.port).toUtf8() + " - ",
                             "HTTP connection refused " + QByteArray::number(status), "\r\n");
    HttpResponse response = HttpResponse::refusal(status, sentence);
    response.with("Retry-After", "10");
    response.close = true;
    const QByteArray answer = response.serialized(false);
    socket->setReadBufferSize(RefusalReadBuffer);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto *tls = secure_ ? qobject_cast<QSslSocket *>(socket) : nullptr;
    if (!tls) {
        socket->write(answer);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        return;
    }
    if (refusing_ >= MaxRefusing) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++refusing_;
    connect(socket, &QObject::destroyed, this, [this] { --refusing_; });
    QTimer::singleShot(RefusalTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(tls, &QSslSocket::encrypted, socket, [socket, answer] {
        socket->write(answer);
        socket->disconnectFromHost();
    });
    connect(tls, &QAbstractSocket::errorOccurred, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    tls->setSslConfiguration(host_.tls().configuration());
    tls->startServerEncryption();
}

void HttpServer::forget(HttpConnection *connection)
{
    connections_.removeOne(connection);
    connection->deleteLater();
}
