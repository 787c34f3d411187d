// Accepts, feeds, closes and resets the data connections the fuzzed server opens.
#include "DataPeer.h"

#include "Broken.h"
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
    QTcpSocket *newest = nullptr;
    while (QTcpSocket *next = listener_.nextPendingConnection()) {
        if (newest)
            letGo(newest);
        newest = next;
    }
    if (!newest)
        return;
    if (current_)
        letGo(current_.release());
    newest->setParent(nullptr);
    newest->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    current_.reset(newest);
    sent_.clear();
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

void DataPeer::letGo(QTcpSocket *socket)
{
    if (socket->isOpen())
        received_.append(socket->readAll());
    socket->disconnectFromHost();
    delete socket;
}

void DataPeer::letGoPending()
{
    while (QTcpSocket *next = listener_.nextPendingConnection())
        letGo(next);
}
