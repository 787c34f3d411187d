// Reads and ends a QSslSocket's TLS stream through the OpenSSL object under it.
#include "TlsLink.h"

#include <QHash>
#include <QSslSocket>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {
// The link whose socket is making its OpenSSL object on this thread, if any.
thread_local TlsLink *claiming = nullptr;
// The objects claimed on this thread, where Qt also makes and frees them, and their links. Kept
// here, not in the objects' own data: Qt writes its pointers into the two slots after the one it
// registers, which are slots that others register.
thread_local QHash<void *, TlsLink *> claimed;
}  // namespace

// Every OpenSSL object made or freed in the process passes here; only the one a link's socket
// makes while the link claims it is that link's, for as long as it lives and no longer.
struct TlsLinkHooks {
    static void born(void *ssl, void *, CRYPTO_EX_DATA *, int, long, void *)
    {
        if (!claiming)
            return;
        claimed.insert(ssl, claiming);
        claiming->ssl_ = ssl;
    }

    static void dying(void *ssl, void *, CRYPTO_EX_DATA *, int, long, void *)
    {
        TlsLink *owner = claimed.take(ssl);
        if (!owner || owner->ssl_ != ssl)
            return;
        owner->note();  // its last state outlives it
        owner->ssl_ = nullptr;
    }

    static void registerOnce()
    {
        static const int registered = SSL_get_ex_new_index(0, nullptr, born, nullptr, dying);
        Q_UNUSED(registered);
    }

    static SSL *handle(const TlsLink *link) { return static_cast<SSL *>(link->ssl_); }
};

TlsLink::TlsLink(QSslSocket *socket) : QObject(socket), socket_(socket)
{
    setObjectName(QStringLiteral("tlsLink"));
    TlsLinkHooks::registerOnce();
}

TlsLink::~TlsLink()
{
    // The socket frees its OpenSSL object after its children: by then this link is gone.
    if (ssl_)
        claimed.remove(ssl_);
}

TlsLink *TlsLink::attach(QSslSocket *socket)
{
    if (TlsLink *link = of(socket))
        return link;
    return new TlsLink(socket);
}

TlsLink *TlsLink::of(const QObject *socket)
{
    return socket ? socket->findChild<TlsLink *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TlsLink::startServerEncryption()
{
    claiming = this;
    socket_->startServerEncryption();
    claiming = nullptr;
}

void TlsLink::note()
{
    if (SSL *ssl = TlsLinkHooks::handle(this); ssl && !received_)
        received_ = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

bool TlsLink::closeNotifyReceived()
{
    note();
    return received_;
}

void TlsLink::closeAfterPeer()
{
    if (closing_)
        return;
    closing_ = true;
    if (SSL *ssl = TlsLinkHooks::handle(this); ssl && !(SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN)) {
        // Into Qt's write buffer: it never fails for want of room, and both ends are then shut.
        if (SSL_shutdown(ssl) != 1)
            ERR_clear_error();  // Qt reads the queue for its own next error text
    }
    // Qt moves what OpenSSL wrote onto the connection in flush(), which does nothing while Qt
    // is reporting an error, as it is when the peer's close_notify arrives.
    QMetaObject::invokeMethod(
        this,
        [this] {
            socket_->flush();
            socket_->disconnectFromHost();
        },
        Qt::QueuedConnection);
}
