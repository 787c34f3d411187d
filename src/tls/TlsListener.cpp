// SPDX-License-Identifier: Apache-2.0
// Accepted connections as clear QSslSockets or plain sockets, taken off the socket with a pause
// when the process is out of descriptors, and plain ones handed on to a QSslSocket for TLS.
#include "TlsListener.h"

#include "Descriptors.h"

#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>
#include <system_error>

TlsListener::TlsListener(QObject *parent) : QTcpServer(parent), backOff_(new QTimer(this))
{
    backOff_->setSingleShot(true);
    backOff_->setInterval(BackOffMs);
    connect(backOff_, &QTimer::timeout, this, [this] {
        if (watch_)
            watch_->setEnabled(true);
    });
}

TlsListener::~TlsListener()
{
    close();
}

bool TlsListener::listen(const QHostAddress &address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    if (!Descriptors::OwnAccept)
        return true;
    // QTcpServer's own watch stays off for good: only this listener's takes connections.
    pauseAccepting();
    watch_ = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(watch_, &QSocketNotifier::activated, this, &TlsListener::takeWaiting);
    return true;
}

void TlsListener::close()
{
    if (watch_) {
        // close() may come from a slot of newConnection, inside the watch's own signal.
        watch_->setEnabled(false);
        watch_->deleteLater();
        watch_ = nullptr;
    }
    backOff_->stop();
    paused_ = false;
    qDeleteAll(pending_);
    pending_.clear();
    QTcpServer::close();
}

bool TlsListener::hasPendingConnections() const
{
    return !pending_.isEmpty();
}

QTcpSocket *TlsListener::nextPendingConnection()
{
    return pending_.isEmpty() ? nullptr : pending_.takeFirst();
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = tlsSockets_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (socket->setSocketDescriptor(descriptor)) {
        pending_.append(socket);
    } else {
        delete socket;
        Descriptors::close(descriptor);
    }
}

// The new socket gets a descriptor of its own for the connection before clear closes its one, so
// the connection never ends on the way.
QSslSocket *TlsListener::secure(QTcpSocket *clear, QObject *parent)
{
    const qintptr copy = Descriptors::duplicate(clear->socketDescriptor());
    if (copy < 0)
        return nullptr;
    auto *tls = new QSslSocket(parent);
    if (!tls->setSocketDescriptor(copy)) {
        delete tls;
        Descriptors::close(copy);
        return nullptr;
    }
    clear->abort();
    return tls;
}

// As many as QTcpServer would queue in one turn, so that one listener cannot hold the loop.
void TlsListener::takeWaiting()
{
    for (int taken = 0; taken < maxPendingConnections() && watch_; ++taken) {
        const Descriptors::Accepted got = Descriptors::accept(socketDescriptor());
        switch (got.outcome) {
            case Descriptors::Accepted::Outcome::Connection:
                paused_ = false;
                incomingConnection(got.descriptor);
                emit newConnection();  // whose slots may close this listener
                break;
            case Descriptors::Accepted::Outcome::Again:
                break;
            case Descriptors::Accepted::Outcome::Empty:
                return;
            case Descriptors::Accepted::Outcome::Failed:
                pause(got.error);
                return;
        }
    }
}

void TlsListener::pause(int error)
{
    watch_->setEnabled(false);
    backOff_->start();
    if (paused_)
        return;
    paused_ = true;
    emit acceptPaused(SystemError::fromErrorCode(std::error_code(error, std::generic_category())));
}
