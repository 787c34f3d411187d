// SPDX-License-Identifier: Apache-2.0
// Makes the data connection, active or passive, clear or TLS; hands it to one job at a time.
#include "DataConnection.h"

#include "Contract.h"
#include "DataTuning.h"
#include "ListingJob.h"
#include "PeerAddress.h"
#include "ProxyHeaderReader.h"
#include "SocketError.h"
#include "TlsLink.h"
#include "TlsListener.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>

using namespace DataTuning;

DataConnection::DataConnection(DataEvents &events, QObject *parent)
    : QObject(parent), events_(events), passiveWait_(new QTimer(this)), stall_(new QTimer(this))
{
    adopt(new QTcpSocket(this));
    passiveWait_->setSingleShot(true);
    stall_->setSingleShot(true);
    setTimeout(DefaultTimeout);
    connect(passiveWait_, &QTimer::timeout, this, [this] {
        closePassive();
        timeOut();
    });
    connect(stall_, &QTimer::timeout, this, &DataConnection::timeOut);
}

DataConnection::~DataConnection()
{
    abort();
}

void DataConnection::setTimeout(int seconds)
{
    passiveWait_->setInterval(std::chrono::seconds(seconds));
    stall_->setInterval(std::chrono::seconds(seconds));
}

void DataConnection::setPassiveWait(int ms)
{
    passiveWait_->setInterval(ms);
}

void DataConnection::setStorageLimits(qint64 minFreeSpace, qint64 maxFileSize)
{
    limits_.minFreeSpace = minFreeSpace;
    limits_.maxFileSize = maxFileSize;
}

ListingJob *DataConnection::listing() const
{
    return listing_ && listing_->isRunning() ? listing_.data() : nullptr;
}

UploadJob *DataConnection::upload() const
{
    return upload_ && upload_->isRunning() ? upload_.data() : nullptr;
}

bool DataConnection::transferring() const
{
    return listing() || (upload() && upload()->isReceiving());
}

// The client named a transfer but never made its connection, or stopped moving bytes on it.
void DataConnection::timeOut()
{
    if (!transferring())
        return;
    closePassive();  // a passive port still open belongs to this job
    const bool kept = keepsPartial();
    abort();
    events_.transferTimedOut(kept);
}

// Every connection the jobs use, made out or taken in, is `dati`.
void DataConnection::adopt(QTcpSocket *socket)
{
    KESTRUNE_EXPECT(!connected_);  // no job may hold on to the socket that goes
    if (dati) {
        dati->disconnect(this);
        dati->abort();
        dati->deleteLater();
    }
    dati = socket;
    dati->setParent(this);
    dati->setObjectName(QStringLiteral("dati"));
    dati->setReadBufferSize(ReadBufferSize);
    connect(dati, &QTcpSocket::connected, this, &DataConnection::onTcpConnected);
    connect(dati, &QTcpSocket::readyRead, this, &DataConnection::onReadyRead);
    connect(dati, &QTcpSocket::bytesWritten, this, &DataConnection::onBytesWritten);
    connect(dati, &QTcpSocket::disconnected, this, &DataConnection::onDisconnected);
    connect(dati, &QTcpSocket::errorOccurred, this, &DataConnection::onError);
    if (auto *tls = qobject_cast<QSslSocket *>(dati)) {
        connect(tls, &QSslSocket::encrypted, this, &DataConnection::onEncrypted);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &DataConnection::onBytesWritten);
    }
}

void DataConnection::aim(const QHostAddress &host, quint16 port)
{
    forget();
    mode_ = Mode::Active;
    host_ = host;
    port_ = port;
}

std::optional<quint16> DataConnection::listen(const QHostAddress &local, const QHostAddress &peer,
                                              quint16 first, quint16 last)
{
    forget();
    passive_ = new TlsListener(this);
    passive_->setMakeTlsSockets(tls_.has_value());
    connect(passive_, &TlsListener::newConnection, this, &DataConnection::onPassiveConnection);
    bool listening = false;
    if (first == 0) {
        listening = passive_->listen(local, 0);
    } else {
        // Start at a random port of the range, so that two clients rarely race for one port.
        const int count = last - first + 1;
        const int offset = int(QRandomGenerator::global()->bounded(count));
        for (int i = 0; i < count && !listening; ++i)
            listening = passive_->listen(local, quint16(first + (offset + i) % count));
    }
    if (!listening) {
        closePassive();
        return std::nullopt;
    }
    mode_ = Mode::Passive;
    host_ = peer;
    port_ = passive_->serverPort();
    passiveWait_->start();
    return port_;
}

bool DataConnection::isAimed() const
{
    if (mode_ == Mode::Active)
        return port_ != 0;
    if (mode_ == Mode::Passive)
        return passive_ || notResumed_ ||
               (accepted_ && dati->state() == QAbstractSocket::ConnectedState);
    return false;
}

void DataConnection::setProtection(std::optional<QSslConfiguration> tls)
{
    const bool changed = tls.has_value() != tls_.has_value();
    tls_ = std::move(tls);
    if (passive_)
        passive_->setMakeTlsSockets(tls_.has_value());
    if (changed && accepted_)
        forget();
}

void DataConnection::forget()
{
    abort();
    closePassive();
    accepted_ = false;
    notResumed_ = false;
    mode_ = Mode::None;
    host_.clear();
    port_ = 0;
}

void DataConnection::closePassive()
{
    passiveWait_->stop();
    if (passive_) {
        passive_->close();
        passive_->deleteLater();
        passive_ = nullptr;
    }
}

void DataConnection::onPassiveConnection()
{
    while (passive_) {
        QTcpSocket *socket = passive_->nextPendingConnection();
        if (!socket)
            return;
        if (proxies_.contains(socket->peerAddress()))
            readProxyHeader(socket);
        else
            acceptPassive(socket, socket->peerAddress());
    }
}

// A balancer forwards the client's connection to the passive port with a header naming it; the
// reader goes with the port, so a header that comes after another connection was taken is lost.
void DataConnection::readProxyHeader(QTcpSocket *socket)
{
    auto *reader = new ProxyHeaderReader(socket, ProxyHeaderReader::DefaultDeadlineMs, passive_);
    TlsListener *port = passive_;
    connect(reader, &ProxyHeaderReader::read, this,
            [this, reader, port](QTcpSocket *taken, const PeerEndpoint &client) {
                reader->deleteLater();
                if (passive_ != port || accepted_) {
                    taken->abort();
                    taken->deleteLater();
                    return;
                }
                acceptPassive(taken, client.address);
            });
    connect(reader, &ProxyHeaderReader::refused, this, [this, reader](const QString &) {
        reader->deleteLater();
        events_.refusedConnection(reader->from());
    });
}

void DataConnection::acceptPassive(QTcpSocket *socket, const QHostAddress &from)
{
    // Only the client itself may connect: anyone else could slip their bytes into its upload.
    if (!samePeer(from, host_)) {
        events_.refusedConnection(from);
        socket->abort();
        socket->deleteLater();
        return;
    }
    closePassive();  // one connection for each PASV or EPSV
    adopt(socket);
    accepted_ = true;
    onTcpConnected();
}

void DataConnection::startListing(const QString &folder, const QDateTime &when, ListingStyle style,
                                  QList<ListedFile> files)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    retireJobs();
    listing_ = new ListingJob(folder, when, style, std::move(files), *this, this);
    listing_->setFacts(facts_);
    // The connection is on its way while the folder is read.
    begin();
    if (listing())  // else it failed at once
        listing()->readFolder();
}

void DataConnection::startUpload(const UploadTarget &target, bool ascii, qint64 offset)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    retireJobs();
    upload_ = new UploadJob({target, ascii, offset, limits_, gate_, digest_}, *this, this);
    begin();
}

void DataConnection::commitUpload(qintptr control)
{
    if (upload())
        upload()->commit(control);
}

// An ended job may be the one whose event is being handled: it goes once that call is over.
void DataConnection::retireJobs()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (listing_) {
        listing_->cancel();
        listing_->deleteLater();
        listing_ = nullptr;
    }
    if (upload_) {
        upload_->cancel();  // waits for a round that still uses the socket
        received_ = upload_->received();
        sha256_ = upload_->sha256();
        storedSize_ = upload_->storedSize();
        stored_ = upload_->isStored();
        replaced_ = upload_->replaced();
        upload_->deleteLater();
        upload_ = nullptr;
    }
    connected_ = false;
}

void DataConnection::begin()
{
    stall_->start();
    if (mode_ == Mode::Active) {
        // A clear connection stays a plain socket, which reads an upload with one copy less.
        if (tls_)
            adopt(new QSslSocket(this));
        else if (qobject_cast<QSslSocket *>(dati))
            adopt(new QTcpSocket(this));
        else
            dati->abort();
        dati->connectToHost(host_, port_);
    } else if (notResumed_) {
        QMetaObject::invokeMethod(
            this,
            [this, job = QPointer<QObject>(upload_ ? static_cast<QObject *>(upload_) : listing_)] {
                if (job && (job == upload_ || job == listing_) && notResumed_)
                    refuseNotResumed();
            },
            Qt::QueuedConnection);
    } else if (accepted_ && !handshaking_) {
        // The client connected before it named the transfer; start once the command is answered,
        // if this job on this connection is still the one: commands behind this one (an ABOR, a
        // new PASV and STOR) may have ended both by then, and a later job must wait for its own.
        QObject *job = upload_ ? static_cast<QObject *>(upload_) : listing_;
        QMetaObject::invokeMethod(
            this,
            [this, job = QPointer<QObject>(job), socket = QPointer<QTcpSocket>(dati)] {
                if (job && (job == upload_ || job == listing_) && socket == dati && accepted_)
                    onConnected();
            },
            Qt::QueuedConnection);
    }
}

void DataConnection::abort()
{
    retireJobs();
    handshaking_ = false;
    closeSocket();
}

void DataConnection::closeSocket()
{
    stall_->stop();
    dati->abort();
}

void DataConnection::onTcpConnected()
{
    if (tls_)
        startHandshake();
    else if (transferring())
        onConnected();
}

// The client is the TLS client on every data connection, whichever side opened it.
void DataConnection::startHandshake()
{
    auto *tls = qobject_cast<QSslSocket *>(dati);
    handshaking_ = true;
    if (!tls) {
        dati->abort();  // made clear while PROT was changing: the client must try again
        return;
    }
    tls->setSslConfiguration(*tls_);
    TlsLink::attach(tls)->startServerEncryption(TlsLink::Role::Data);
}

void DataConnection::onEncrypted()
{
    handshaking_ = false;
    // Only the client that logged in holds its control connection's session: a stranger who
    // reached the port, or a client's connection for another session, carries nothing.
    if (sessionOf_ != 0 && !TlsLink::of(dati)->resumedSessionOf(sessionOf_)) {
        if (transferring()) {
            refuseNotResumed();
        } else {
            notResumed_ = true;  // its job is refused when it comes
            closeSocket();
        }
        return;
    }
    onConnected();
}

void DataConnection::refuseNotResumed()
{
    notResumed_ = false;
    accepted_ = false;
    retireJobs();
    closeSocket();
    events_.tlsNotResumed();
}


void DataConnection::onConnected()
{
    if (connected_ || !transferring())
        return;
    KESTRUNE_EXPECT_OWN_THREAD(this);
    connected_ = true;
    if (ListingJob *job = listing()) {
        stall_->start();
        job->start(dati);
    } else {
        upload()->start(dati, stall_);
    }
}

void DataConnection::onReadyRead()
{
    if (UploadJob *job = upload())
        job->readAvailable();
}

// The client has taken more of the listing.
void DataConnection::onBytesWritten()
{
    if (ListingJob *job = listing(); job && connected_) {
        stall_->start();
        job->send();
    }
}

void DataConnection::onDisconnected()
{
    if (ListingJob *job = listing())
        job->closed();
    else if (UploadJob *job = upload(); job && connected_)
        job->closed();
}

void DataConnection::onError()
{
    const auto error = dati->error();
    if (handshaking_ && !isBusy()) {
        handshaking_ = false;  // a passive connection that failed before its job: it is gone
        dati->abort();
        return;
    }
    if (!transferring())
        return;
    if (!connected_) {
        const bool handshake = handshaking_;
        retireJobs();
        handshaking_ = false;
        dati->abort();
        if (handshake)
            events_.tlsFailed();
        else
            events_.connectFailed();
        return;
    }
    // A normal close by the client arrives as disconnected(); anything else cuts the transfer.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (UploadJob *job = upload())
            job->remoteClosed();
        return;
    }
    if (UploadJob *job = upload()) {
        job->fail(fromSocketError(error, dati->errorString()));
    } else {
        listing()->cancel();
        dati->abort();
        events_.listingFinished(false);
    }
}

// The jobs' events pass through here on their way to the owner.

void DataConnection::connectFailed()
{
    events_.connectFailed();
}

void DataConnection::tlsFailed()
{
    events_.tlsFailed();
}

void DataConnection::listingFinished(bool complete)
{
    stall_->stop();
    events_.listingFinished(complete);
}

void DataConnection::uploadOpened()
{
    events_.uploadOpened();
}

void DataConnection::uploadGrew(qint64 bytes)
{
    events_.uploadGrew(bytes);
}

void DataConnection::uploadReceived()
{
    events_.uploadReceived();
}

void DataConnection::uploadFinished()
{
    events_.uploadFinished();
}

// The job has let its file go; the connection that carried it goes too.
void DataConnection::uploadFailed(const SystemError &error, bool keptPartial)
{
    closeSocket();
    events_.uploadFailed(error, keptPartial);
}

void DataConnection::uploadRefused(StorageVerdict verdict)
{
    closeSocket();
    events_.uploadRefused(verdict);
}

void DataConnection::uploadCut(bool keptPartial)
{
    closeSocket();
    events_.uploadCut(keptPartial);
}

void DataConnection::uploadUnconfirmed(bool keptPartial)
{
    closeSocket();
    events_.uploadUnconfirmed(keptPartial);
}

void DataConnection::transferTimedOut(bool keptPartial)
{
    events_.transferTimedOut(keptPartial);
}

void DataConnection::refusedConnection(const QHostAddress &address)
{
    events_.refusedConnection(address);
}
