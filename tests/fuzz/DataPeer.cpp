// SPDX-License-Identifier: Apache-2.0
// Accepts, makes, feeds, closes and resets the fuzzed server's data connections, in clear or TLS.
#include "DataPeer.h"

#include "Broken.h"
#include "EventPump.h"
#include "ResetOnClose.h"

quint16 DataPeer::port()
{
    open();
    return port_;
}

void DataPeer::open()
{
    if (listener_.isListening())
        return;
    if (port_ != 0 && listener_.listen(address_, port_))
        return;
    if (!listener_.listen(address_, 0))
        broken("the data listener could not listen", listener_.errorString().toUtf8());
    port_ = listener_.serverPort();
}

void DataPeer::moveTo(const QHostAddress &address)
{
    if (address == address_ && listener_.isListening())
        return;
    refuse();
    address_ = address;
    open();
}

void DataPeer::refuse()
{
    letGoPending();
    listener_.close();
}

void DataPeer::take()
{
    QSslSocket *newest = nullptr;
    while (auto *next = qobject_cast<QSslSocket *>(listener_.nextPendingConnection())) {
        if (newest)
            letGo(newest);
        newest = next;
    }
    if (newest)
        adopt(newest);
}

bool DataPeer::dial(QAbstractSocket &socket, const QHostAddress &from, quint16 port)
{
    // Towards 127.0.0.1 the system picks that address by itself.
    if (from != QHostAddress(QHostAddress::LocalHost) && !socket.bind(from))
        broken("a data connection could not bind", from.toString().toUtf8());
    trace('*', "connect to the passive port " + QByteArray::number(port));
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refusal is an answer too: the server may have closed the port on purpose.
    EventPump::waitUntil([&socket] {
        return socket.state() != QAbstractSocket::ConnectingState &&
               socket.state() != QAbstractSocket::HostLookupState;
    });
    return socket.state() == QAbstractSocket::ConnectedState;
}

void DataPeer::connectTo(quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    if (dial(*socket, address_, port))
        adopt(socket.release());
}

void DataPeer::adopt(QSslSocket *socket)
{
    if (current_)
        letGo(current_.release());
    socket->setParent(nullptr);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    current_.reset(socket);
    sent_.clear();
    if (!tls_ || std::exchange(skipHandshake_, false))
        return;
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startClientEncryption();
    // Whether it succeeds is the server's to say on the control connection; a data connection
    // it refuses simply ends.
    EventPump::waitUntil([socket] {
        return socket->isEncrypted() || socket->state() != QAbstractSocket::ConnectedState;
    });
    trace('*',
          socket->isEncrypted() ? "TLS on the data connection" : "no TLS on the data connection");
}

void DataPeer::send(QByteArrayView data)
{
    take();
    if (!current_)
        return;
    current_->write(data.toByteArray());
    current_->flush();
    sent_ += data;
}

bool DataPeer::end(bool reset)
{
    take();
    if (!current_)
        return false;
    const bool held = current_->state() == QAbstractSocket::ConnectedState;
    current_->flush();
    if (reset) {
        ResetOnClose::arm(current_->socketDescriptor());
        received_.append(current_->readAll());
        current_->abort();  // a zero linger turns this close into a reset
    }
    letGo(current_.release());
    sent_.clear();
    return held;
}

QList<QByteArray> DataPeer::dropAll()
{
    letGoPending();
    if (current_)
        letGo(current_.release());
    sent_.clear();
    return std::exchange(received_, {});
}

void DataPeer::letGo(QSslSocket *socket)
{
    if (socket->isOpen())
        received_.append(socket->readAll());
    socket->disconnectFromHost();
    // TLS still owes its close_notify: deleted before that is out, the socket would end the
    // connection the way an upload cut short ends.
    if (socket->isEncrypted())
        EventPump::waitUntil(
            [socket] { return socket->state() == QAbstractSocket::UnconnectedState; });
    delete socket;
}

void DataPeer::letGoPending()
{
    while (auto *next = qobject_cast<QSslSocket *>(listener_.nextPendingConnection()))
        letGo(next);
}
