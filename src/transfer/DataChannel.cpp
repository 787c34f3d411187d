// Makes the data connection, sends listings and streams uploads to disk.
#include "DataChannel.h"

#include "DiskSync.h"
#include "FolderSync.h"
#include "SocketError.h"
#include "SyncWorkers.h"
#include "TlsListener.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Bounds what a fast sender can make us hold in memory while the disk catches up. A larger
// buffer adds its whole size to the server's memory during an upload and gains little speed.
constexpr qint64 ReadBufferSize = 256 * 1024;
// While an upload is spliced, Qt reads only this much ahead of each splice: the socket's own
// readiness still wakes the channel, and the byte comes before the rest in the file.
constexpr qint64 SpliceReadBuffer = 1;
// What one wakeup splices at most, so that other clients are served between rounds of a fast
// upload.
constexpr qint64 SpliceRound = 1024 * 1024;
// The socket wakes the channel only once it holds this much: a fast upload then costs a few
// wakeups per megabyte instead of one for each packet. What arrives below it, from a slow sender
// or at a pause, is taken every PullInterval, so it is on disk and counted as promptly as before.
constexpr int SpliceWakeAt = 256 * 1024;
constexpr int PullInterval = 100;
// A listing is read from the folder only as fast as the client takes it.
constexpr qint64 ListingBuffer = 256 * 1024;
constexpr qsizetype ListingChunk = 64 * 1024;
}  // namespace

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

bool DataChannel::hasRoomFor(const QString &target) const
{
    return storage_.hasRoom(QFileInfo(target).absolutePath());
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

void DataChannel::startUpload(const QString &target, bool ascii, qint64 offset)
{
    start(Job::Upload);
    target_ = target;
    ascii_ = ascii;
    offset_ = offset;
    claim_ = PartialFile::claim(PartialFile::pathFor(target));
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
    const bool claimed = claim_ != nullptr;
    if (!UploadFile::copies(target_, offset_, claimed)) {
        openPrepared(UploadFile::prepare(target_, offset_, claimed));
        return;
    }
    // Going on from a finished file copies its start: a worker thread holds up no other client.
    // The worker holds the claim too, so that no other upload writes the file until it is done.
    // The copy is the server's own work: the client is not timed meanwhile.
    stall_->stop();
    prepare_->setFuture(QtConcurrent::run([target = target_, offset = offset_, claim = claim_] {
        return UploadFile::prepare(target, offset, true);
    }));
}

void DataChannel::openPrepared(const UploadFile::Prepared &prepared)
{
    if (auto error = file_.open(prepared, std::move(claim_), ascii_)) {
        failUpload(*error);
        return;
    }
    storage_.begin(QFileInfo(target_).absolutePath());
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
        QMetaObject::invokeMethod(this, [this, round] { onRound(round); }, Qt::QueuedConnection);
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
    const QString folder = QFileInfo(file_.target()).absolutePath();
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

// A file that could not be written has discarded itself; a cut connection keeps what arrived.
void DataChannel::failUpload(const SystemError &error)
{
    const bool kept = file_.keepsPartial();
    abort();
    emit uploadFailed(error, kept);
}
