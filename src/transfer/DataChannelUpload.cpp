// An upload's way from the data connection to its file: spliced or read, counted against the
// limits, synced, and put in place under its name.
#include "DataChannel.h"

#include "DataChannelTuning.h"
#include "DiskSync.h"
#include "FolderSync.h"
#include "SyncWorkers.h"

#include <QFileInfo>
#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

using namespace DataChannelTuning;

void DataChannel::openPrepared(const UploadFile::Prepared &prepared)
{
    if (auto error = file_.open(prepared, std::move(claim_), ascii_)) {
        failUpload(*error);
        return;
    }
    storage_.begin(target_.folderPath());
    // An image-type upload on a clear connection goes from the socket to the file inside the
    // system, without the copy through the program that reading and writing take.
    const bool direct = !qobject_cast<QSslSocket *>(dati) && splice_.open(file_.appendHandle());
    dati->setReadBufferSize(direct ? SpliceReadBuffer : ReadBufferSize);
    if (direct) {
        SocketSplice::wakeAt(dati->socketDescriptor(), SpliceWakeAt);
        pull_->start();
    }
    stall_->start();
    received_ = 0;
    sinceProgress_.start();
    emit uploadOpened();
    // A passive connection may have brought data, or even its end, before the upload began.
    if (job_ == Job::Upload)
        onReadyRead();
    if (job_ == Job::Upload && dati->state() != QAbstractSocket::ConnectedState)
        onDisconnected();
}

void DataChannel::onReadyRead()
{
    // While the file is prepared, what arrives waits in the socket; during a round, in Qt's buffer.
    if (job_ != Job::Upload || !file_.isOpen() || inRound_)
        return;
    // Qt closes the socket when it sees the end: only a connected socket's descriptor is ours.
    if (splice_.isOpen() && dati->state() == QAbstractSocket::ConnectedState) {
        if (file_.appendHandle() >= 0) {
            startRound();
            return;
        }
        stopDirect();  // the write that failed is reported by the next one
    }
    while (dati->bytesAvailable() > 0) {
        // Asking for all that is buffered usually gets the socket's own block back without a
        // copy; a smaller request copies every byte of the upload once more.
        const QByteArray block = dati->read(dati->bytesAvailable());
        if (auto error = file_.write(block)) {
            failUpload(*error);
            return;
        }
        if (!stored(block.size()))
            return;
    }
    if (sinceProgress_.elapsed() >= 100) {
        sinceProgress_.restart();
        emit uploadProgress(received_);
    }
}

// Splices what the socket holds into the file on a worker, so that the copying of many uploads
// is spread over the cores. Qt reads no further ahead while its buffer is full, so the bytes it
// holds are only looked at here: the round writes them first, and they are read out of Qt's
// buffer (which lets it read on) only when the round is over.
void DataChannel::startRound()
{
    const qintptr socket = dati->socketDescriptor();
    held_ = dati->bytesAvailable();
    if (held_ == 0) {
        // Nothing read ahead means Qt may read at any moment: no round may run. What waits below
        // SpliceWakeAt is fetched by letting any byte wake the channel until the next round.
        if (!pulling_)
            pulling_ = SocketSplice::wakeAt(socket, 1);
        return;
    }
    if (pulling_) {
        SocketSplice::wakeAt(socket, SpliceWakeAt);
        pulling_ = false;
    }
    inRound_ = true;
    const quint64 round = ++rounds_;
    round_ = QtConcurrent::run(&receiveWorkers(), [this, round, socket, first = dati->peek(held_)] {
        SocketSplice::Result result = splice_.move(socket, SpliceRound, first);
        QMetaObject::invokeMethod(
            this, [this, round] { onRound(round); }, Qt::QueuedConnection);
        return result;
    });
}

void DataChannel::onRound(quint64 round)
{
    if (!inRound_ || round != rounds_)
        return;  // dropped, or handled already
    inRound_ = false;
    const SocketSplice::Result result = round_.result();
    round_ = {};
    // The held bytes are in the file, or among the stranded ones.
    dati->read(held_);
    held_ = 0;
    if (!afterRound(result))
        return;
    if (sinceProgress_.elapsed() >= 100) {
        sinceProgress_.restart();
        emit uploadProgress(received_);
    }
}

// Waits for the round in flight and handles its result, before what it moved is counted on.
void DataChannel::finishRound()
{
    if (!inRound_)
        return;
    round_.waitForFinished();
    onRound(rounds_);
}

// Waits for the round in flight, whose upload is being dropped, so that its descriptors can close.
void DataChannel::dropRound()
{
    if (!inRound_)
        return;
    round_.waitForFinished();
    inRound_ = false;
    round_ = {};
    dati->read(held_);  // they went with the rest of the round
    held_ = 0;
}

// Counts what a round put in the file. False when that ended the upload. When splicing fails,
// the upload goes on as Qt reads it.
bool DataChannel::afterRound(const SocketSplice::Result &result)
{
    file_.appended(result.moved);
    if (result.moved > 0 && !stored(result.moved))
        return false;
    if (result.status != SocketSplice::Status::SocketFailed &&
        result.status != SocketSplice::Status::FileFailed)
        return true;  // on the end, Qt finds it too and closes the connection
    // A socket that failed is left to Qt, which finds the same fault or end; bytes the file did
    // not take are written the usual way, which tells a full disk from a refusal to splice.
    stopDirect();
    if (result.lost) {
        file_.discard();
        failUpload(SystemError::fromErrc(std::errc::io_error));
        return false;
    }
    if (result.stranded.isEmpty())
        return true;
    if (auto error = file_.write(result.stranded)) {
        failUpload(*error);
        return false;
    }
    return stored(result.stranded.size());
}

// From here on Qt reads the socket as it would any other.
void DataChannel::stopDirect()
{
    if (!splice_.isOpen())
        return;
    dropRound();  // only an upload that ends meanwhile has one
    splice_.close();
    pull_->stop();
    pulling_ = false;
    dati->setReadBufferSize(ReadBufferSize);
    if (dati->state() == QAbstractSocket::ConnectedState)
        SocketSplice::wakeAt(dati->socketDescriptor(), 1);
}

// Counts bytes that reached the file. False when the upload outgrew the operator's limits and
// was refused.
bool DataChannel::stored(qint64 bytes)
{
    stall_->start();
    received_ += bytes;
    if (const StorageVerdict verdict = storage_.check(file_.size());
        verdict != StorageVerdict::Fits) {
        file_.discard();  // a file that can never fit is not worth resuming
        abort();
        emit uploadRefused(verdict);
        return false;
    }
    return true;
}

void DataChannel::onDisconnected()
{
    if (job_ == Job::Listing) {
        job_ = Job::None;
        const bool complete = !listing_ && dati->bytesToWrite() == 0;
        listing_.reset();
        emit listingFinished(complete);
    } else if (job_ == Job::Upload && connected_ && file_.isOpen()) {
        finishRound();
        if (job_ != Job::Upload)
            return;
        onReadyRead();
        if (job_ != Job::Upload)
            return;  // the last bytes could not be written
        // A client that gave up midway resets the connection; what it sent is not the whole file.
        // A reset that follows a clean TLS end comes from a client that closed with bytes of
        // ours unread; the upload had ended whole before it.
        const bool reset = peerReset_.happened() && !endedCleanly_;
        peerReset_.release();
        if (reset) {
            failUpload(SystemError::fromErrc(std::errc::connection_reset));
            return;
        }
        stopDirect();
        if (auto error = file_.finishWriting()) {
            failUpload(*error);
            return;
        }
        emit uploadProgress(received_);
        // The sync waits for the disk; on a worker thread it holds up no other client.
        job_ = Job::Syncing;
        stall_->stop();
        // Where no second descriptor can be had (-1), commitUpload() syncs instead.
        const qintptr descriptor = DiskSync::duplicate(file_.handle());
        sync_->setFuture(QtConcurrent::run(&syncWorkers(), [descriptor] {
            return descriptor < 0 ? -1 : DiskSync::syncAndClose(descriptor);
        }));
    }
}

void DataChannel::onSynced()
{
    if (job_ != Job::Syncing)
        return;  // aborted while the disk worked
    const int result = sync_->result();
    if (result > 0) {
        file_.discard();
        failUpload(SystemError::fromErrno(result));
        return;
    }
    if (result == 0)
        file_.markSynced();
    job_ = Job::Received;
    emit uploadReceived();
}

void DataChannel::commitUpload()
{
    if (job_ != Job::Received)
        return;
    job_ = Job::None;
    const QString folder = file_.target().folderPath();
    if (auto error = file_.commit()) {
        emit uploadFailed(*error, false);
        return;
    }
    // The file's new name is only safe once its folder is synced too; until then the upload is
    // stored but not yet confirmed.
    job_ = Job::Stored;
    const quint64 commit = ++commits_;
    FolderSync::shared().request(folder, this,
                                 [this, commit](int error) { onNameSynced(commit, error); });
}

void DataChannel::onNameSynced(quint64 commit, int error)
{
    if (job_ != Job::Stored || commit != commits_)
        return;  // aborted meanwhile: the sync goes on for other uploads, but no one waits here
    if (error != 0) {
        // Still Stored while the owner hears of it: the file is in place, only unconfirmed.
        emit uploadFailed(SystemError::fromErrno(error), false);
        if (job_ == Job::Stored && commit == commits_)
            job_ = Job::None;
        return;
    }
    job_ = Job::None;
    emit uploadFinished();
}

// A file that could not be written has discarded itself; a cut connection keeps what arrived.
void DataChannel::failUpload(const SystemError &error)
{
    const bool kept = file_.keepsPartial();
    abort();
    emit uploadFailed(error, kept);
}
