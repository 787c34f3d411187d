// Accepted connections as QSslSockets in their clear state.
#include "TlsListener.h"

#include <QSslSocket>

void TlsListener::incomingConnection(qintptr descriptor)
{
    if (!tlsSockets_) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (socket->setSocketDescriptor(descriptor))
        addPendingConnection(socket);
    else
        delete socket;
}
