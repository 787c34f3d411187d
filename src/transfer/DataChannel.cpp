// Connects out to the client, sends listings and streams uploads to disk.
#include "DataChannel.h"

#include "SocketError.h"

#include <QTcpSocket>

namespace {
// Bounds what a fast sender can make us hold in memory while the disk catches up.
constexpr qint64 ReadBufferSize = 1024 * 1024;
}  // namespace

DataChannel::DataChannel(QObject *parent) : QObject(parent), dati(new QTcpSocket(this))
{
    dati->setObjectName(QStringLiteral("dati"));
    dati->setReadBufferSize(ReadBufferSize);
    connect(dati, &QTcpSocket::connected, this, &DataChannel::onConnected);
    connect(dati, &QTcpSocket::readyRead, this, &DataChannel::onReadyRead);
    connect(dati, &QTcpSocket::disconnected, this, &DataChannel::onDisconnected);
    connect(dati, &QTcpSocket::errorOccurred, this, &DataChannel::onError);
}

DataChannel::~DataChannel()
{
    abort();
}

void DataChannel::aim(const QHostAddress &host, quint16 port)
{
    abort();
    host_ = host;
    port_ = port;
}

void DataChannel::forget()
{
    abort();
    host_.clear();
    port_ = 0;
}

void DataChannel::startListing(const QList<QByteArray> &lines)
{
    listing_ = lines;
    start(Job::Listing);
}

void DataChannel::startUpload(const QString &target, bool ascii)
{
    target_ = target;
    ascii_ = ascii;
    start(Job::Upload);
}

void DataChannel::start(Job job)
{
    file_.cancel();
    peerReset_.release();
    job_ = Job::None;
    dati->abort();
    job_ = job;
    connected_ = false;
    dati->connectToHost(host_, port_);
}

void DataChannel::abort()
{
    job_ = Job::None;
    file_.cancel();
    peerReset_.release();
    listing_.clear();
    dati->abort();
}

void DataChannel::onConnected()
{
    connected_ = true;
    if (job_ == Job::Listing) {
        for (const QByteArray &line : std::as_const(listing_))
            dati->write(line);
        listing_.clear();
        dati->disconnectFromHost();
    } else if (job_ == Job::Upload) {
        if (auto error = file_.open(target_, ascii_)) {
            failUpload(*error);
            return;
        }
        peerReset_.watch(dati->socketDescriptor());
        emit uploadOpened();
    }
}

void DataChannel::onReadyRead()
{
    if (job_ != Job::Upload || !file_.isOpen())
        return;
    while (dati->bytesAvailable() > 0) {
        // Asking for all that is buffered usually gets the socket's own block back without a
        // copy; a smaller request copies every byte of the upload once more.
        if (auto error = file_.write(dati->read(dati->bytesAvailable()))) {
            failUpload(*error);
            return;
        }
    }
}

void DataChannel::onDisconnected()
{
    const Job job = job_;
    if (job == Job::Listing) {
        job_ = Job::None;
        emit listingFinished(dati->bytesToWrite() == 0);
    } else if (job == Job::Upload && connected_) {
        onReadyRead();
        if (job_ != Job::Upload)
            return;  // the last bytes could not be written
        // A client that gave up midway resets the connection; what it sent is not the whole file.
        const bool reset = peerReset_.happened();
        peerReset_.release();
        if (reset) {
            failUpload(SystemError::fromErrc(std::errc::connection_reset));
            return;
        }
        if (auto error = file_.sync()) {
            failUpload(*error);
            return;
        }
        job_ = Job::Received;
        emit uploadReceived();
    }
}

void DataChannel::commitUpload()
{
    if (job_ != Job::Received)
        return;
    job_ = Job::None;
    if (auto error = file_.commit()) {
        emit uploadFailed(*error);
        return;
    }
    emit uploadFinished();
}

void DataChannel::onError()
{
    const auto error = dati->error();
    if (job_ == Job::None || job_ == Job::Received)
        return;
    if (!connected_) {
        job_ = Job::None;
        file_.cancel();
        dati->abort();
        emit connectFailed();
        return;
    }
    // A normal close by the client arrives as disconnected(); anything else cuts the transfer.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    if (job_ == Job::Upload) {
        failUpload(fromSocketError(error, dati->errorString()));
    } else {
        job_ = Job::None;
        dati->abort();
        emit listingFinished(false);
    }
}

void DataChannel::failUpload(const SystemError &error)
{
    abort();
    emit uploadFailed(error);
}
