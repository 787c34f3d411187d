// Makes the data connection, sends listings and streams uploads to disk: the connection's
// setup, aiming and listening, and the start and end of each job. The connection's events are in
// DataChannelConnection.cpp, an upload's way to disk in DataChannelUpload.cpp.
#include "DataChannel.h"

#include "DataChannelTuning.h"
#include "TlsListener.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>

using namespace DataChannelTuning;

DataChannel::DataChannel(QObject *parent)
    : QObject(parent),
      passiveWait_(new QTimer(this)),
      stall_(new QTimer(this)),
      pull_(new QTimer(this)),
      prepare_(new QFutureWatcher<UploadFile::Prepared>(this)),
      sync_(new QFutureWatcher<int>(this))
{
    adopt(new QTcpSocket(this));
    passiveWait_->setSingleShot(true);
    stall_->setSingleShot(true);
    setTimeout(DefaultTimeout);
    connect(passiveWait_, &QTimer::timeout, this, [this] {
        closePassive();
        timeOut();
    });
    connect(stall_, &QTimer::timeout, this, &DataChannel::timeOut);
    pull_->setInterval(PullInterval);
    connect(pull_, &QTimer::timeout, this, &DataChannel::onReadyRead);
    connect(prepare_, &QFutureWatcher<UploadFile::Prepared>::finished, this, [this] {
        // A job started since has not connected yet; once it has, this watcher follows its worker.
        if (job_ == Job::Upload && connected_ && !file_.isOpen())
            openPrepared(prepare_->result());
    });
    connect(sync_, &QFutureWatcher<int>::finished, this, &DataChannel::onSynced);
}

void DataChannel::setTimeout(int seconds)
{
    passiveWait_->setInterval(std::chrono::seconds(seconds));
    stall_->setInterval(std::chrono::seconds(seconds));
}

// The client named a transfer but never made its connection, or stopped moving bytes on it.
void DataChannel::timeOut()
{
    if (job_ != Job::Listing && job_ != Job::Upload)
        return;
    closePassive();  // a passive port still open belongs to this job
    const bool kept = file_.keepsPartial();
    abort();
    emit transferTimedOut(kept);
}

DataChannel::~DataChannel()
{
    abort();
}

void DataChannel::setPassiveWait(int ms)
{
    passiveWait_->setInterval(ms);
}

// Every connection the channel carries, made out or taken in, is `dati`.
void DataChannel::adopt(QTcpSocket *socket)
{
    if (dati) {
        dati->disconnect(this);
        dati->abort();
        dati->deleteLater();
    }
    dati = socket;
    dati->setParent(this);
    dati->setObjectName(QStringLiteral("dati"));
    dati->setReadBufferSize(ReadBufferSize);
    connect(dati, &QTcpSocket::connected, this, &DataChannel::onTcpConnected);
    connect(dati, &QTcpSocket::readyRead, this, &DataChannel::onReadyRead);
    connect(dati, &QTcpSocket::bytesWritten, this, &DataChannel::sendListing);
    connect(dati, &QTcpSocket::disconnected, this, &DataChannel::onDisconnected);
    connect(dati, &QTcpSocket::errorOccurred, this, &DataChannel::onError);
    if (auto *tls = qobject_cast<QSslSocket *>(dati)) {
        connect(tls, &QSslSocket::encrypted, this, &DataChannel::onEncrypted);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &DataChannel::sendListing);
    }
}

void DataChannel::setStorageLimits(qint64 minFreeSpace, qint64 maxFileSize)
{
    storage_.setLimits(minFreeSpace, maxFileSize);
}

void DataChannel::aim(const QHostAddress &host, quint16 port)
{
    forget();
    mode_ = Mode::Active;
    host_ = host;
    port_ = port;
}

std::optional<quint16> DataChannel::listen(const QHostAddress &local, const QHostAddress &peer,
                                           quint16 first, quint16 last)
{
    forget();
    passive_ = new TlsListener(this);
    passive_->setMakeTlsSockets(tls_.has_value());
    connect(passive_, &TlsListener::newConnection, this, &DataChannel::onPassiveConnection);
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

bool DataChannel::isAimed() const
{
    if (mode_ == Mode::Active)
        return port_ != 0;
    if (mode_ == Mode::Passive)
        return passive_ || (accepted_ && dati->state() == QAbstractSocket::ConnectedState);
    return false;
}

void DataChannel::setProtection(std::optional<QSslConfiguration> tls)
{
    const bool changed = tls.has_value() != tls_.has_value();
    tls_ = std::move(tls);
    if (passive_)
        passive_->setMakeTlsSockets(tls_.has_value());
    if (changed && accepted_)
        forget();
}

void DataChannel::forget()
{
    abort();
    closePassive();
    accepted_ = false;
    mode_ = Mode::None;
    host_.clear();
    port_ = 0;
}

void DataChannel::closePassive()
{
    passiveWait_->stop();
    if (passive_) {
        passive_->close();
        passive_->deleteLater();
        passive_ = nullptr;
    }
}

void DataChannel::onPassiveConnection()
{
    while (passive_) {
        QTcpSocket *socket = passive_->nextPendingConnection();
        if (!socket)
            return;
        // Only the client itself may connect: anyone else could slip their bytes into its upload.
        if (!socket->peerAddress().isEqual(host_, QHostAddress::ConvertV4MappedToIPv4)) {
            emit refusedConnection(socket->peerAddress());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        closePassive();  // one connection for each PASV or EPSV
        adopt(socket);
        accepted_ = true;
        onTcpConnected();
    }
}

void DataChannel::startListing(const QString &folder, const QDateTime &when, ListingStyle style)
{
    start(Job::Listing);
    // The connection is on its way while the folder is read.
    begin();
    if (job_ != Job::Listing)
        return;  // it failed at once
    listing_.emplace(folder, when, style);
    if (connected_)
        sendListing();  // it was made at once
}

void DataChannel::startUpload(const UploadTarget &target, bool ascii, qint64 offset)
{
    start(Job::Upload);
    target_ = target;
    ascii_ = ascii;
    offset_ = offset;
    claim_ = PartialFile::claim(target);
    begin();
}

void DataChannel::start(Job job)
{
    stopDirect();
    file_.close();
    claim_.reset();
    peerReset_.release();
    listing_.reset();
    job_ = job;
    connected_ = false;
    endedCleanly_ = false;
}

void DataChannel::begin()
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
    } else if (accepted_ && !handshaking_) {
        // The client connected before it named the transfer; start once the command is answered.
        QMetaObject::invokeMethod(this, &DataChannel::onConnected, Qt::QueuedConnection);
    }
}

void DataChannel::abort()
{
    dropRound();
    job_ = Job::None;
    handshaking_ = false;
    stall_->stop();
    stopDirect();
    file_.close();
    claim_.reset();
    peerReset_.release();
    listing_.reset();
    dati->abort();
}
