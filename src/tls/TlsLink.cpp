// SPDX-License-Identifier: Apache-2.0
// Reads and ends a QSslSocket's TLS stream through the OpenSSL object under it.
#include "TlsLink.h"

#include "OpenSsl.h"
#include "TlsSessions.h"

#include <QHash>
#include <QSslSocket>
#include <atomic>

namespace {
const OpenSsl::Crypto &libcrypto()
{
    return OpenSsl::crypto();
}

const OpenSsl::Ssl &libssl()
{
    return OpenSsl::ssl();
}

// The link whose socket is making its OpenSSL object on this thread, if any.
thread_local TlsLink *claiming = nullptr;
// The objects claimed on this thread, where Qt also makes and frees them, and their links. Kept
// here, not in the objects' own data: Qt writes its pointers into the two slots after the one it
// registers, which are slots that others register.
// Never destroyed: a thread's locals go before its exit handlers run, and a socket freed by one of
// those still frees its OpenSSL object through here. Made by the first claim on the thread.
thread_local QHash<void *, TlsLink *> *claimedHere = nullptr;

TlsLink *claimedBy(void *ssl)
{
    return claimedHere ? claimedHere->value(ssl) : nullptr;
}

TlsLink *unclaim(void *ssl)
{
    return claimedHere ? claimedHere->take(ssl) : nullptr;
}

// The same on every connection: any of them may resume a session another one made, as long as
// the checks after the handshake find it the right one.
const unsigned char SessionContext[] = "kestrune-ftp";
}  // namespace

// Every OpenSSL object made or freed in the process passes here; only the one a link's socket
// makes while the link claims it is that link's, for as long as it lives and no longer.
struct TlsLinkHooks {
    static void born(void *ssl, void *, CRYPTO_EX_DATA *, int, long, void *)
    {
        if (!claiming)
            return;
        if (!claimedHere)
            claimedHere = new QHash<void *, TlsLink *>;
        claimedHere->insert(ssl, claiming);
        claiming->ssl_ = ssl;
        prepare(claiming, static_cast<SSL *>(ssl));
    }

    // Before Qt hands it the client's first byte, which may already be waiting: Qt only sets
    // the object's input and output after making it, and its context has no session settings
    // of a server.
    static void prepare(const TlsLink *link, SSL *ssl)
    {
        SSL_CTX *context = libssl().SSL_get_SSL_CTX(ssl);
        libssl().SSL_CTX_ctrl(context, SSL_CTRL_SET_SESS_CACHE_MODE,
                              SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL, nullptr);
        libssl().SSL_CTX_sess_set_new_cb(context, made);
        libssl().SSL_CTX_sess_set_get_cb(context, wanted);
        // A control connection lasts as long as the client likes; its end forgets its sessions.
        libssl().SSL_CTX_set_timeout(context, TlsSessions::Lifetime);
        libssl().SSL_set_session_id_context(ssl, SessionContext, sizeof SessionContext - 1);
        // Stateful tickets in TLS 1.3, which a session cache serves, and none at all in 1.2,
        // where session ids do: no key to rotate, and a session dies with its connection.
        libssl().SSL_set_options(ssl, SSL_OP_NO_TICKET);
        libssl().SSL_set_num_tickets(ssl, link->role_ == TlsLink::Role::Control ? 1 : 0);
    }

    static int made(SSL *ssl, SSL_SESSION *session)
    {
        const TlsLink *link = claimedBy(ssl);
        if (!link || link->role_ != TlsLink::Role::Control)
            return 0;
        TlsSessions::keep(session, link->id_);
        return 1;
    }

    static SSL_SESSION *wanted(SSL *ssl, const unsigned char *id, int length, int *copy)
    {
        *copy = 0;  // the copy found is the caller's already
        TlsLink *link = claimedBy(ssl);
        // A control connection always starts a session of its own, which its data
        // connections can then be held to.
        if (!link || link->role_ != TlsLink::Role::Data || length <= 0)
            return nullptr;
        quint64 owner = 0;
        SSL_SESSION *session = TlsSessions::find(id, unsigned(length), &owner);
        if (session)
            link->resumedFrom_ = owner;
        return session;
    }

    static void dying(void *ssl, void *, CRYPTO_EX_DATA *, int, long, void *)
    {
        TlsLink *owner = unclaim(ssl);
        if (!owner || owner->ssl_ != ssl)
            return;
        owner->note();  // its last state outlives it
        owner->ssl_ = nullptr;
    }

    static void registerOnce()
    {
        static const int registered = libcrypto().CRYPTO_get_ex_new_index(
            CRYPTO_EX_INDEX_SSL, 0, nullptr, born, nullptr, dying);
        Q_UNUSED(registered);
    }

    static SSL *handle(const TlsLink *link) { return static_cast<SSL *>(link->ssl_); }
};

TlsLink::TlsLink(QSslSocket *socket) : QObject(socket), socket_(socket)
{
    static std::atomic<quint64> lastId{0};
    id_ = ++lastId;
    setObjectName(QStringLiteral("tlsLink"));
    TlsLinkHooks::registerOnce();
}

TlsLink::~TlsLink()
{
    // The socket frees its OpenSSL object after its children: by then this link is gone.
    if (ssl_)
        unclaim(ssl_);
    if (role_ == Role::Control)
        TlsSessions::forget(id_);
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

void TlsLink::startServerEncryption(Role role)
{
    role_ = role;
    claiming = this;
    socket_->startServerEncryption();
    claiming = nullptr;
}

void TlsLink::note()
{
    if (SSL *ssl = TlsLinkHooks::handle(this); ssl && !received_)
        received_ = (libssl().SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

bool TlsLink::resumedSessionOf(quint64 control)
{
    SSL *ssl = TlsLinkHooks::handle(this);
    return ssl && libssl().SSL_session_reused(ssl) && control != 0 && resumedFrom_ == control;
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
    if (SSL *ssl = TlsLinkHooks::handle(this);
        ssl && !(libssl().SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN)) {
        // Into Qt's write buffer: it never fails for want of room, and both ends are then shut.
        if (libssl().SSL_shutdown(ssl) != 1)
            libcrypto().ERR_clear_error();  // Qt reads the queue for its own next error text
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
