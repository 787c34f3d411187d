// SPDX-License-Identifier: Apache-2.0
// Reading the balancer's header off a socket: peeked until whole, then read by its exact length.
#include "ProxyHeaderReader.h"

#include "ProxyHeader.h"

#include <QTcpSocket>
#include <QTimer>

ProxyHeaderReader::ProxyHeaderReader(QTcpSocket *socket, int deadlineMs, QObject *parent)
    : QObject(parent),
      socket_(socket),
      deadline_(new QTimer(this)),
      from_(socket->peerAddress()),
      fromPort_(socket->peerPort())
{
    socket_->setParent(this);
    // Nothing past the longest header is taken in while it is awaited.
    socket_->setReadBufferSize(ProxyHeader::MaxLength);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this,
            [this] { refuse(QStringLiteral("no whole header in time")); });
    connect(socket_, &QTcpSocket::readyRead, this, &ProxyHeaderReader::take);
    connect(socket_, &QTcpSocket::disconnected, this,
            [this] { refuse(QStringLiteral("closed before its header")); });
    deadline_->start(deadlineMs);
    // Bytes may have come with the connection, before readyRead could be connected.
    QMetaObject::invokeMethod(this, &ProxyHeaderReader::take, Qt::QueuedConnection);
}

void ProxyHeaderReader::take()
{
    if (done_)
        return;
    const QByteArray bytes = socket_->peek(ProxyHeader::MaxLength);
    const ProxyHeader header = ProxyHeader::parse(bytes);
    switch (header.status) {
    case ProxyHeader::Status::Partial:
        // A peek that filled the bound without a whole header cannot become one.
        if (bytes.size() >= ProxyHeader::MaxLength)
            refuse(QStringLiteral("header too long"));
        return;
    case ProxyHeader::Status::Invalid:
        refuse(QString::fromLatin1(header.problem));
        return;
    case ProxyHeader::Status::Complete:
        break;
    }
    done_ = true;
    deadline_->stop();
    socket_->skip(header.length);
    socket_->disconnect(this);
    socket_->setParent(nullptr);
    emit read(socket_, header.address ? PeerEndpoint{*header.address, header.port}
                                      : PeerEndpoint{from_, fromPort_});
}

void ProxyHeaderReader::refuse(const QString &reason)
{
    if (done_)
        return;
    done_ = true;
    deadline_->stop();
    socket_->disconnect(this);
    socket_->abort();
    emit refused(reason);
}
