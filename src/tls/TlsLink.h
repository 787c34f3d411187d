// The OpenSSL connection under one QSslSocket, for the parts of a TLS stream's end Qt leaves out.
#pragma once

#include <QObject>

class QSslSocket;

// Qt reports the peer's close_notify only as an error, indistinguishable by code from a bare TCP
// end, and once it has seen one it never sends its own. An upload must tell the two apart (only
// close_notify says the stream was not cut short on the way), and a client that ends its side
// with close_notify waits for the server's. Qt 6 gives no handle on its OpenSSL object, so the
// link registers with OpenSSL for the birth and death of every one, and claims the object its
// socket makes while startServerEncryption() runs.
// Lifecycle: attach() gives a socket its link, and startServerEncryption() starts the handshake
// through it. The OpenSSL object lives until Qt drops it, at the latest when
// the connection goes; its last state is kept. The link is the socket's child and goes with it.
// Lives on the socket's thread.
class TlsLink : public QObject {
    Q_OBJECT
public:
    static TlsLink *attach(QSslSocket *socket);
    // The link of a socket that has one; nullptr for a clear connection.
    static TlsLink *of(const QObject *socket);
    ~TlsLink() override;

    // QSslSocket::startServerEncryption(), with the OpenSSL object it makes claimed by this link.
    void startServerEncryption();
    // The peer has ended its side of the TLS stream with close_notify.
    bool closeNotifyReceived();
    // Answers the peer's close_notify with the server's own, then ends the connection.
    void closeAfterPeer();

private:
    explicit TlsLink(QSslSocket *socket);
    void note();
    friend struct TlsLinkHooks;  // OpenSSL's calls as its objects come and go

    QSslSocket *socket_ = nullptr;
    void *ssl_ = nullptr;  // Qt's, while it lives
    bool received_ = false;
    bool closing_ = false;
};
