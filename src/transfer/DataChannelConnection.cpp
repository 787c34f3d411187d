// The data connection's events: made, encrypted, failed, and each piece of a listing sent.
#include "DataChannel.h"

#include "DataChannelTuning.h"
#include "SocketError.h"

#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

using namespace DataChannelTuning;

void DataChannel::onTcpConnected()
{
    if (tls_)
        startHandshake();
    else if (job_ == Job::Listing || job_ == Job::Upload)
        onConnected();
}

// The client is the TLS client on every data connection, whichever side opened it.
void DataChannel::startHandshake()
{
    auto *tls = qobject_cast<QSslSocket *>(dati);
    handshaking_ = true;
    if (!tls) {
        dati->abort();  // made clear while PROT was changing: the client must try again
        return;
    }
    tls->setSslConfiguration(*tls_);
    tls->startServerEncryption();
}

void DataChannel::onEncrypted()
{
    handshaking_ = false;
    onConnected();
}

qint64 DataChannel::unsentBytes() const
{
    const auto *tls = qobject_cast<const QSslSocket *>(dati);
    return dati->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void DataChannel::onConnected()
{
    if (connected_ || (job_ != Job::Listing && job_ != Job::Upload))
        return;
    connected_ = true;
    if (job_ == Job::Listing) {
        sendListing();
        return;
    }
    // From the start: a reset while the file is prepared must still tell a cut upload.
    peerReset_.watch(dati->socketDescriptor());
    if (!UploadFile::copies(target_, offset_, claim_)) {
        openPrepared(UploadFile::prepare(target_, offset_, claim_));
        return;
    }
    // Going on from a finished file copies its start: a worker thread holds up no other client.
    // The worker holds the claim too, so that no other upload writes the file until it is done.
    // The copy is the server's own work: the client is not timed meanwhile.
    stall_->stop();
    prepare_->setFuture(QtConcurrent::run([target = target_, offset = offset_, claim = claim_] {
        return UploadFile::prepare(target, offset, claim);
    }));
}

void DataChannel::sendListing()
{
    // Called when the connection is made and each time the client has taken more of the listing.
    if (job_ == Job::Listing && connected_)
        stall_->start();
    // One piece at a time: the next comes with bytesWritten(), so other clients' commands are
    // answered between pieces of even the largest listing.
    if (job_ == Job::Listing && connected_ && listing_ && unsentBytes() < ListingBuffer) {
        const QByteArray lines = listing_->take(ListingChunk);
        if (lines.isEmpty()) {
            listing_.reset();
            dati->disconnectFromHost();
            return;
        }
        dati->write(lines);
    }
}

void DataChannel::onError()
{
    const auto error = dati->error();
    if (handshaking_ && job_ == Job::None) {
        handshaking_ = false;  // a passive connection that failed before its job: it is gone
        dati->abort();
        return;
    }
    if (job_ != Job::Listing && job_ != Job::Upload)
        return;
    if (!connected_) {
        const bool handshake = handshaking_;
        job_ = Job::None;
        claim_.reset();
        handshaking_ = false;
        dati->abort();
        if (handshake)
            emit tlsFailed();
        else
            emit connectFailed();
        return;
    }
    // A normal close by the client arrives as disconnected(); anything else cuts the transfer.
    // Under TLS the client's close_notify comes first; some clients then wait for the server to
    // close before they do, and the server's TLS layer never answers it with its own.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (job_ == Job::Upload && qobject_cast<QSslSocket *>(dati) && !peerReset_.happened()) {
            endedCleanly_ = true;
            dati->disconnectFromHost();
        }
        return;
    }
    if (job_ == Job::Upload) {
        failUpload(fromSocketError(error, dati->errorString()));
    } else {
        job_ = Job::None;
        listing_.reset();
        dati->abort();
        emit listingFinished(false);
    }
}
