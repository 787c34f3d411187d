// SPDX-License-Identifier: Apache-2.0
// An upload's way from the data connection to its file: spliced or read, counted against the
// limits, synced, and put in place under its name.
#include "UploadJob.h"

#include "ConnectionProbe.h"
#include "Contract.h"
#include "DataTuning.h"
#include "Descriptors.h"
#include "DiskSync.h"
#include "PrefixRead.h"
#include "SyncWorkers.h"
#include "TlsLink.h"

#include <QFileInfo>
#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

using namespace DataTuning;

namespace {
bool mayFollow(UploadJob::State from, UploadJob::State to)
{
    using S = UploadJob::State;
    if (to == S::Ended)
        return from != S::Ended;
    switch (from) {
        case S::Waiting:
            return to == S::Receiving;
        case S::Receiving:
            return to == S::Received;
        case S::Received:
            return to == S::Committing;
        case S::Committing:
        case S::Ended:
            return false;
    }
    return false;
}
}  // namespace

UploadJob::UploadJob(Setup setup, DataEvents &events, QObject *parent)
    : QObject(parent),
      setup_(std::move(setup)),
      events_(events),
      pull_(new QTimer(this)),
      round_(new QFutureWatcher<SocketSplice::Result>(this)),
      commit_(new QFutureWatcher<FileCommit::Result>(this)),
      prefix_(new QFutureWatcher<PrefixDigest>(this)),
      claim_(PartialFile::claim(setup_.target))
{
    storage_.setLimits(setup_.limits.minFreeSpace, setup_.limits.maxFileSize);
    pull_->setInterval(PullInterval);
    connect(pull_, &QTimer::timeout, this, &UploadJob::readAvailable);
    connect(round_, &QFutureWatcher<SocketSplice::Result>::finished, this, &UploadJob::onRound);
    connect(commit_, &QFutureWatcher<FileCommit::Result>::finished, this,
            &UploadJob::onCommitted);
    connect(prefix_, &QFutureWatcher<PrefixDigest>::finished, this, &UploadJob::onPrefixDigested);
}

UploadJob::~UploadJob()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (isRunning())
        cancel();
    // cancel() has waited for the round and stopped the commit, whose worker holds nothing of
    // this object.
    KESTRUNE_EXPECT(!inRound_);
}

void UploadJob::moveTo(State next)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    KESTRUNE_EXPECT(mayFollow(state_, next));
    state_ = next;
}

void UploadJob::start(QTcpSocket *socket, QTimer *stall)
{
    KESTRUNE_EXPECT(state_ == State::Waiting && socket && !socket_);
    socket_ = socket;
    stall_ = stall;
    // From the start: a reset while the file is prepared must still tell a cut upload.
    peerReset_.watch(socket_->socketDescriptor());
    moveTo(State::Receiving);
    UploadFile::Prepared prepared = UploadFile::prepare(setup_.target, setup_.offset, claim_);
    if (!setup_.digest) {
        openPrepared(prepared, std::nullopt);
        return;
    }
    if (prepared.error || prepared.offset == 0) {
        openPrepared(prepared, Sha256());
        return;
    }
    // The upload has begun for its owner as soon as it goes on from the partial file: one cut or
    // aborted while the digest is made is still an upload that ended.
    announced_ = true;
    events_.uploadOpened();
    if (state_ == State::Receiving)
        digestPrefix(prepared);
}

// The bytes a resume goes on from are read once, on a worker: the event loop would wait on the
// disk for as long as they are many. Meanwhile what arrives waits in the socket. The worker reads
// a descriptor of its own and closes it itself, so ending the job does not wait for it: its
// answer is dropped.
void UploadJob::digestPrefix(const UploadFile::Prepared &prepared)
{
    prepared_ = prepared;
    const qintptr copy = Descriptors::duplicate(claim_->descriptor);
    prefix_->setFuture(QtConcurrent::run(&receiveWorkers(), [copy, length = prepared.offset] {
        PrefixDigest result{0, std::make_shared<Sha256>()};
        result.error = PrefixRead::feedAndClose(
            copy, length,
            [digest = result.digest.get()](QByteArrayView bytes) { digest->add(bytes); });
        return result;
    }));
}

void UploadJob::onPrefixDigested()
{
    if (state_ != State::Receiving || file_.isOpen())
        return;  // ended meanwhile
    const PrefixDigest result = prefix_->result();
    if (result.error != 0) {
        fail(SystemError::fromErrno(result.error));
        return;
    }
    openPrepared(std::exchange(prepared_, {}), *result.digest);
}

void UploadJob::openPrepared(const UploadFile::Prepared &prepared, std::optional<Sha256> before)
{
    if (auto error = file_.open(prepared, std::move(claim_), setup_.ascii, std::move(before))) {
        fail(*error);
        return;
    }
    storage_.begin(setup_.target.folderPath());
    // An image-type upload on a clear connection goes from the socket to the file inside the
    // system, without the copy through the program that reading and writing take.
    const bool direct = !qobject_cast<QSslSocket *>(socket_) && splice_.open(file_.appendHandle());
    // Only a digest takes the bytes through the program: without one they stay in the kernel.
    if (direct && file_.digest())
        splice_.watch([digest = file_.digest()](QByteArrayView bytes) { digest->add(bytes); });
    socket_->setReadBufferSize(direct ? SpliceReadBuffer : ReadBufferSize);
    if (direct) {
        SocketSplice::wakeAt(socket_->socketDescriptor(), SpliceWakeAt);
        pull_->start();
    }
    stall_->start();
    received_ = 0;
    sinceStall_ = 0;
    sinceProgress_.start();
    if (!std::exchange(announced_, true))
        events_.uploadOpened();
    // A passive connection may have brought data, or even its end, before the upload began.
    if (state_ == State::Receiving)
        readAvailable();
    remoteClosed();  // a close_notify that came meanwhile
    if (state_ == State::Receiving && socket_->state() != QAbstractSocket::ConnectedState)
        closed();
}

void UploadJob::readAvailable()
{
    // While the file is prepared, what arrives waits in the socket; during a round, in Qt's buffer.
    if (state_ != State::Receiving || !file_.isOpen() || inRound_)
        return;
    KESTRUNE_EXPECT_OWN_THREAD(this);
    // Qt closes the socket when it sees the end: only a connected socket's descriptor is ours.
    if (splice_.isOpen() && socket_->state() == QAbstractSocket::ConnectedState) {
        if (file_.appendHandle() >= 0) {
            startRound();
            return;
        }
        stopDirect();  // the write that failed is reported by the next one
    }
    while (socket_->bytesAvailable() > 0) {
        // Asking for all that is buffered usually gets the socket's own block back without a
        // copy; a smaller request copies every byte of the upload once more.
        const QByteArray block = socket_->read(socket_->bytesAvailable());
        if (auto error = file_.write(block)) {
            fail(*error);
            return;
        }
        if (!stored(block.size()))
            return;
    }
    reportProgress();
}

void UploadJob::reportProgress()
{
    if (sinceProgress_.elapsed() >= 100) {
        sinceProgress_.restart();
        events_.uploadGrew(received_);
    }
}

// Splices what the socket holds into the file on a worker, so that the copying of many uploads
// is spread over the cores. The bytes Qt has read ahead are only looked at here: the round writes
// them first, and they are taken out of Qt's buffer (which lets it read on) only when the round
// is over. That holds because Qt reads no further while its buffer is full; onRound() checks it.
void UploadJob::startRound()
{
    const qintptr socket = socket_->socketDescriptor();
    held_ = socket_->bytesAvailable();
    if (held_ == 0) {
        // Nothing read ahead means Qt may read at any moment: no round may run. What waits below
        // SpliceWakeAt is fetched by letting any byte wake the job until the next round.
        if (!pulling_)
            pulling_ = SocketSplice::wakeAt(socket, 1);
        return;
    }
    KESTRUNE_EXPECT(held_ >= socket_->readBufferSize());
    if (pulling_) {
        SocketSplice::wakeAt(socket, SpliceWakeAt);
        pulling_ = false;
    }
    inRound_ = true;
    round_->setFuture(QtConcurrent::run(
        &receiveWorkers(),
        [splice = &splice_, socket, first = socket_->peek(held_), gate = setup_.gate,
         limit = roundLimit()] {
            if (gate)
                gate(WorkerStage::Round);
            return splice->move(socket, limit, first);
        }));
}

// A round stops one byte past the largest file taken, so that a file over it is found with no
// more than that written.
qint64 UploadJob::roundLimit() const
{
    const qint64 largest = setup_.limits.maxFileSize;
    if (largest <= 0)
        return SpliceRound;
    return qBound(qint64(1), largest - file_.size() + 1, SpliceRound);
}

void UploadJob::onRound()
{
    // A round handled already by finishRound(), or the watcher's word on an earlier one.
    if (!inRound_ || !round_->isFinished())
        return;
    KESTRUNE_EXPECT_OWN_THREAD(this);
    KESTRUNE_EXPECT(socket_->bytesAvailable() == held_);
    inRound_ = false;
    const SocketSplice::Result result = round_->result();
    // The held bytes are in the file, or among the stranded ones.
    socket_->read(held_);
    held_ = 0;
    if (afterRound(result))
        reportProgress();
}

// Waits for the round in flight and handles its result, before what it moved is counted on.
void UploadJob::finishRound()
{
    if (!inRound_)
        return;
    round_->waitForFinished();
    onRound();
}

// Waits for the round in flight, whose upload is being dropped, so that its descriptors can close.
// What it moved stays in the partial file, and the count of what reached the file says so.
void UploadJob::dropRound()
{
    if (!inRound_)
        return;
    round_->waitForFinished();
    KESTRUNE_EXPECT(socket_->bytesAvailable() == held_);
    inRound_ = false;
    socket_->read(held_);  // they went with the rest of the round
    held_ = 0;
    const qint64 moved = round_->result().moved;
    file_.appended(moved);
    received_ += moved;
}

// Counts what a round put in the file. False when that ended the upload. When splicing fails,
// the upload goes on as Qt reads it.
bool UploadJob::afterRound(const SocketSplice::Result &result)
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
        fail(SystemError::fromErrc(std::errc::io_error));
        return false;
    }
    if (result.stranded.isEmpty())
        return true;
    if (auto error = file_.write(result.stranded)) {
        fail(*error);
        return false;
    }
    return stored(result.stranded.size());
}

// From here on Qt reads the socket as it would any other.
void UploadJob::stopDirect()
{
    if (!splice_.isOpen())
        return;
    dropRound();  // only an upload that ends meanwhile has one
    splice_.close();
    pull_->stop();
    pulling_ = false;
    socket_->setReadBufferSize(ReadBufferSize);
    if (socket_->state() == QAbstractSocket::ConnectedState)
        SocketSplice::wakeAt(socket_->socketDescriptor(), 1);
}

// Counts bytes that reached the file. False when the upload outgrew the operator's limits and
// was refused.
bool UploadJob::stored(qint64 bytes)
{
    // A trickle of a byte now and then would hold the upload, its file and its descriptors for
    // as long as the client likes: the timer waits for a span's worth at the minimum rate.
    sinceStall_ += bytes;
    if (sinceStall_ >= owedPerSpan()) {
        stall_->start();
        sinceStall_ = 0;
    }
    received_ += bytes;
    if (const StorageVerdict verdict = storage_.check(file_.size());
        verdict != StorageVerdict::Fits) {
        // A file that can never fit is not worth resuming; a resume that ran out of room keeps
        // what it went on from.
        if (verdict == StorageVerdict::NoSpace)
            file_.giveBack();
        else
            file_.discard();
        cancel();
        events_.uploadRefused(verdict);
        return false;
    }
    return true;
}

qint64 UploadJob::owedPerSpan() const
{
    const double owed = double(setup_.limits.minRate) * stall_->interval() / 1000;
    return std::clamp<qint64>(qint64(std::min(owed, 1e18)), 1, qint64(1e18));
}

void UploadJob::remoteClosed()
{
    TlsLink *link = TlsLink::of(socket_);
    if (state_ != State::Receiving || endedCleanly_ || !link || !link->closeNotifyReceived())
        return;
    // The client waits for the server's close_notify before it closes the connection.
    endedCleanly_ = true;
    link->closeAfterPeer();
}

void UploadJob::closed()
{
    if (state_ != State::Receiving || !file_.isOpen())
        return;  // one being prepared looks again once its file is open
    finishRound();
    if (state_ != State::Receiving)
        return;
    readAvailable();
    if (state_ != State::Receiving)
        return;  // the last bytes could not be written
    TlsLink *link = TlsLink::of(socket_);
    if (link && link->closeNotifyReceived())
        endedCleanly_ = true;  // also one Qt found only as it took the last bytes off
    // A client that gave up midway resets the connection; what it sent is not the whole file.
    // A reset that follows a clean TLS end comes from a client that closed with bytes of ours
    // unread; the upload had ended whole before it.
    const bool reset = peerReset_.happened() && !endedCleanly_;
    peerReset_.release();
    if (reset) {
        fail(SystemError::fromErrc(std::errc::connection_reset));
        return;
    }
    if (link && !endedCleanly_) {
        interrupt();
        return;
    }
    stopDirect();
    if (auto error = file_.finishWriting()) {
        fail(*error);
        return;
    }
    events_.uploadGrew(received_);
    if (state_ != State::Receiving)
        return;
    stall_->stop();
    moveTo(State::Received);
    events_.uploadReceived();
}

// The sync waits for the disk, and so does the folder's: on a worker thread they hold up no other
// client. One trip does all of it, since each hand-off between the loop and a worker costs a
// wake-up of each, which on a busy machine takes longer than the small file's syncs.
void UploadJob::commit(qintptr control)
{
    if (state_ != State::Received)
        return;
    std::optional<SystemError> error;
    trip_ = file_.handOver(error);
    if (!trip_) {
        failCommit(*error);
        return;
    }
    moveTo(State::Committing);
    const qintptr client = Descriptors::duplicate(control);
    commit_->setFuture(QtConcurrent::run(&syncWorkers(), [trip = trip_, client,
                                                          gate = setup_.gate] {
        if (gate)
            gate(WorkerStage::Sync);
        // A client killed outright closes its data connection just as a finished one does; only
        // a control connection still open says it meant the upload to end here.
        const FileCommit::Result result = trip->run(
            [client] { return client < 0 || !ConnectionProbe::peerHasClosed(client); },
            [&gate] {
                if (gate)
                    gate(WorkerStage::FolderSync);
            });
        Descriptors::close(client);
        return result;
    }));
}

void UploadJob::onCommitted()
{
    if (state_ != State::Committing)
        return;  // cancelled meanwhile: cancel() has taken what the worker did
    const FileCommit::Result result = commit_->result();
    trip_.reset();
    using Outcome = FileCommit::Outcome;
    switch (result.outcome) {
        case Outcome::Committed:
            takeStored(result.replaced);
            moveTo(State::Ended);
            // The file is in place, only unconfirmed, when its folder's sync failed.
            if (result.error != 0)
                events_.uploadFailed(SystemError::fromErrno(result.error), false);
            else
                events_.uploadFinished();
            return;
        case Outcome::SyncFailed:
            file_.discard();
            fail(SystemError::fromErrno(result.error));
            return;
        case Outcome::RenameFailed:
            file_.discard();
            failCommit(SystemError::fromErrno(result.error));
            return;
        case Outcome::Unwanted: {
            const bool kept = file_.keepsPartial();
            cancel();
            events_.uploadUnconfirmed(kept);
            return;
        }
        case Outcome::Stopped:
            break;
    }
    KESTRUNE_EXPECT(false);  // only cancel() stops a trip, and it ends the job first
}

// The file could not be put in place, and has been discarded: an error of the server's, never the
// client's to retry with a resume.
void UploadJob::failCommit(const SystemError &error)
{
    cancel();
    events_.uploadFailed(error, false);
}

void UploadJob::takeStored(bool replaced)
{
    sha256_ = file_.digest() ? file_.digest()->hex() : QByteArray();
    storedSize_ = file_.size();
    file_.committed();
    stored_ = true;
    replaced_ = replaced;
}

// A file that could not be written has discarded itself; a cut connection keeps what arrived.
void UploadJob::fail(const SystemError &error)
{
    if (!isRunning())
        return;
    const bool kept = file_.keepsPartial();
    cancel();
    // A disk that ran out (or a quota) is the client's to retry later, as the operator's own
    // limit is: 452, not the 5xx that tells clients not to try again.
    if (error.isNoSpace())
        events_.uploadRefused(StorageVerdict::NoSpace);
    else
        events_.uploadFailed(error, kept);
}

// A TLS stream that ends without close_notify may have been cut short by anyone on the way:
// what arrived waits in the partial file for a resume, and no earlier file is replaced.
void UploadJob::interrupt()
{
    const bool kept = file_.keepsPartial();
    cancel();
    events_.uploadCut(kept);
}

void UploadJob::cancel()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (!isRunning())
        return;
    dropRound();
    stopDirect();
    pull_->stop();
    // From here the worker renames nothing; what it did already stands.
    if (trip_) {
        if (const FileCommit::Stop stop = std::exchange(trip_, nullptr)->stop(); stop.renamed)
            takeStored(stop.replaced);
    }
    file_.close();
    claim_.reset();
    peerReset_.release();
    moveTo(State::Ended);
}
