// SPDX-License-Identifier: Apache-2.0
// The OpenSSL connection under one QSslSocket, for the parts of TLS that Qt leaves out: the end of
// a stream, and sessions that data connections resume from their control connection.
#pragma once

#include <QObject>

class QSslSocket;

// Qt reports the peer's close_notify only as an error, indistinguishable by code from a bare TCP
// end, and once it has seen one it never sends its own. An upload must tell the two apart (only
// close_notify says the stream was not cut short on the way), and a client that ends its side
// with close_notify waits for the server's. Qt 6 gives no handle on its OpenSSL object, so the
// link registers with OpenSSL for the birth and death of every one, and claims the object its
// socket makes while startServerEncryption() runs. It prepares that object before Qt reads a byte
// of the client's hello: a control connection's sessions are kept in TlsSessions, and its data
// connections may resume them; a data connection sends no session tickets, which a client that
// only uploads would leave unread, turning its close into a reset that can lose the last bytes.
// Lifecycle: attach() gives a socket its link, and startServerEncryption() starts the handshake
// through it. The OpenSSL object lives until Qt drops it, at the latest when
// the connection goes; its last state is kept. The link is the socket's child and goes with it;
// a control connection's link takes its sessions with it.
// Lives on the socket's thread.
class TlsLink : public QObject {
    Q_OBJECT
public:
    static TlsLink *attach(QSslSocket *socket);
    // The link of a socket that has one; nullptr for a clear connection.
    static TlsLink *of(const QObject *socket);
    ~TlsLink() override;

    enum class Role { Control, Data };

    // QSslSocket::startServerEncryption(), with the OpenSSL object it makes claimed by this link.
    void startServerEncryption(Role role);
    // Unique in the run; a control connection's sessions are kept under it.
    quint64 id() const { return id_; }
    // The handshake resumed a session made by the control connection whose link has that id.
    bool resumedSessionOf(quint64 control);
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
    quint64 id_ = 0;
    Role role_ = Role::Data;
    quint64 resumedFrom_ = 0;  // the owner of the session the client offered, if one was kept
    bool received_ = false;
    bool closing_ = false;
};
