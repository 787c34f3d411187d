// SPDX-License-Identifier: Apache-2.0
// A client's control connection wired to the interpreter, the command log and the data connection:
// what the interpreter makes the session do, how the session answers the data connection's events,
// and the operator's record of each upload.
#include "Session.h"

#include "CommandLog.h"
#include "ConnectionProbe.h"
#include "Contract.h"
#include "Descriptors.h"
#include "Endpoint.h"
#include "LocalNetwork.h"
#include "PartialLedger.h"
#include "PeerAddress.h"
#include "Replies.h"
#include "Sha256.h"
#include "StatusText.h"
#include "TlsLink.h"
#include "TlsListener.h"
#include "SyncWorkers.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// A client that sends commands without reading the replies is paused at this much unsent text.
constexpr qint64 MaxUnsentReplies = 256 * 1024;
constexpr qint64 ControlReadBuffer = 64 * 1024;
// One session's share of the event loop: after this many lines, or this long, the other clients'
// events run before its next line does, however much it has pipelined.
constexpr int LinesPerTurn = 16;
constexpr qint64 TurnNanoseconds = 2'000'000;

const QString KeptForResuming = QStringLiteral(" - kept for resuming");
const QString ClientGoneBeforeConfirmed =
    QStringLiteral("the client went away before the upload was confirmed");

QTimer *singleShot(QObject *parent, int seconds)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(std::chrono::seconds(seconds));
    return timer;
}

}  // namespace

Session::Session(QTcpSocket *socket, const PeerEndpoint &client, CommandLog &log,
                 const SessionLimits &limits, QObject *parent)
    : QObject(parent),
      ftp(socket),
      client_(client),
      data_(new DataConnection(*this, this)),
      idleTimer_(singleShot(this, limits.idleTimeout)),
      loginTimer_(singleShot(this, limits.loginTimeout)),
      log_(log),
      interpreter_(*this)
{
    connect(idleTimer_, &QTimer::timeout, this, &Session::onIdle);
    connect(loginTimer_, &QTimer::timeout, this, &Session::timeOut);
    wire();

    data_->setTimeout(limits.dataTimeout);
    data_->setStorageLimits(limits.minFreeSpace, limits.maxFileSize);
    data_->setMinimumRate(limits.minDataRate);
    data_->setDigestUploads(limits.digestUploads);
    interpreter_.setStorageLimits(limits.minFreeSpace, limits.maxFileSize);
}

// `ftp` as it is now, the plain socket it came as or the QSslSocket that took it over.
void Session::wire()
{
    ftp->setParent(this);
    ftp->setObjectName(QStringLiteral("ftp"));
    ftp->setReadBufferSize(ControlReadBuffer);
    // Replies are small and each waits on the last: without this, a reply written while the
    // client still delays its ACK of the one before stalls about 40 ms.
    ftp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(ftp, &QTcpSocket::readyRead, this, &Session::processInput);
    connect(ftp, &QTcpSocket::bytesWritten, this, &Session::processInput);
    connect(ftp, &QTcpSocket::disconnected, this, &Session::onDisconnected);
    QSslSocket *tls = tlsSocket();
    if (!tls)
        return;
    connect(tls, &QSslSocket::encryptedBytesWritten, this, &Session::processInput);
    // A failed handshake leaves nothing to talk over: the connection ends as if the client left.
    connect(tls, &QSslSocket::errorOccurred, this, [this] {
        if (handshaking())
            ftp->abort();
    });
}

QSslSocket *Session::tlsSocket() const
{
    return qobject_cast<QSslSocket *>(ftp);
}

bool Session::handshaking() const
{
    const QSslSocket *tls = tlsSocket();
    return handshakeDue_ || (tls && tls->mode() != QSslSocket::UnencryptedMode && !tls->isEncrypted());
}

Session::~Session()
{
    data_->forget();
}

void Session::greet()
{
    sendReply(Replies::greeting());
    loginTimer_->start();
}

void Session::drop()
{
    if (finished_)
        return;
    cutUpload(QStringLiteral("the connection was closed"));
    data_->forget();
    ftp->disconnect(this);
    // A reply already given, such as the 226 of an upload the operator let finish before the
    // program ends, still reaches the client.
    flushReplies();
    ftp->flush();
    ftp->abort();
    finish();
}

void Session::finish()
{
    logSkippedLines(true);
    finished_ = true;
    idleTimer_->stop();
    loginTimer_->stop();
    emit finished(quitting_);
}

QHostAddress Session::clientAddress() const
{
    return client_.address;
}

quint16 Session::clientPort() const
{
    return client_.port;
}

void Session::onDisconnected()
{
    cutUpload(QStringLiteral("the client went away"));
    // Whatever the data connection still holds is not a finished upload: the client is gone.
    data_->forget();
    ftp->disconnect(this);
    finish();
}

// Lines already taken into the framer, or left in the socket's buffer, bring no new readyRead:
// a session that stops for its turn or behind an upload is brought back by this call.
void Session::resumeInput()
{
    if (resumeQueued_)
        return;
    resumeQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            resumeQueued_ = false;
            processInput();
        },
        Qt::QueuedConnection);
}

void Session::processInput()
{
    // A turn already queued takes these bytes too: one turn per pass of the loop, not one for each
    // signal that a busy connection raises.
    if (resumeQueued_)
        return;
    if (handshakeDue_) {
        if (ftp->bytesToWrite() == 0)
            beginHandshake();
        return;
    }
    QElapsedTimer turn;
    turn.start();
    int lines = 0;
    while (!finished_ && !closing_ && ftp->state() == QAbstractSocket::ConnectedState) {
        const QSslSocket *tls = tlsSocket();
        if (ftp->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) > MaxUnsentReplies)
            return;  // bytesWritten() brings us back
        // A command sent right behind the upload's last byte waits for the upload's own reply.
        if (data_->isFinishing())
            return;  // resumed once the upload is stored or has failed
        if (loginPending_)
            return;  // resumed once the login is decided and answered
        if (digesting_)
            return;  // resumed once the file is read
        if (lines == LinesPerTurn || turn.nsecsElapsed() > TurnNanoseconds) {
            resumeInput();
            return;
        }
        auto line = framer_.next();
        if (!line) {
            const qint64 available = ftp->bytesAvailable();
            if (available == 0)
                return;
            // Asked for exactly what Qt holds, Qt hands over its read buffer itself rather than a
            // copy: the 16 KiB it would otherwise keep for the connection goes with this line.
            framer_.append(ftp->read(qMin(available, ControlReadBuffer)));
            continue;
        }
        ++lines;
        if (strayHeader(line->text))
            return;
        if (line->tooLong) {
            sendReply(Replies::LineTooLong);
            continue;
        }
        const bool refused = interpreter_.refusesUnrun(line->text);
        logSkippedLines(!refused);
        // Every line that runs is in the log; one that cannot be logged gets the error reply.
        if (logGuard_.admit(refused)) {
            if (const auto error = log_.write(label_.toUtf8(), line->text, line->ending)) {
                const Outcome failure = Outcome::failure(*error);
                sendReply(failure.replies.front());
                reportStatus(*failure.status);
                continue;
            }
        }
        idleTimer_->start();
        interpreter_.handleLine(line->text);
        if (interpreter_.loggedIn())
            loginTimer_->stop();
    }
}

void Session::setProxySources(const ProxySources &sources)
{
    data_->setProxySources(sources);
    strayHeaderRefused_ = !sources.isEmpty();
}

// A header from an address that is no balancer names a client of the sender's choosing: the
// connection is closed rather than answered as a command.
bool Session::strayHeader(const QByteArray &line)
{
    const bool first = std::exchange(firstLine_, false);
    if (!first || !strayHeaderRefused_ || !line.startsWith("PROXY "))
        return false;
    closing_ = true;
    reportNote({"Closed connection from " + plainAddress(client_.address).toString() +
                    " with a PROXY header from an address not listed",
                StatusPicture::Image5});
    ftp->abort();
    return true;
}

bool Session::passwordRequired() const
{
    return access_ && !access_->open();
}

void Session::checkLogin(const QString &user, const QByteArray &password, bool clear)
{
    const QHostAddress client = plainAddress(client_.address);
    if (clear && access_->firstClearPassword())
        reportNote({"Password sent unencrypted - " + client.toString() +
                        " - --tls required makes clients encrypt first",
                    StatusPicture::Image5});
    loginPending_ = true;
    access_->decide(client, user, password, this,
                    [this](const UploadAccess::Decision &decision) { onLoginDecided(decision); });
}

void Session::onLoginDecided(const UploadAccess::Decision &decision)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (!decision.note.isEmpty())
        reportNote({decision.note, StatusPicture::Image5});
    if (closing_ || finished_)
        return;
    using Verdict = UploadAccess::Decision::Verdict;
    switch (decision.verdict) {
    case Verdict::Granted:
        loginPending_ = false;
        interpreter_.loginGranted(decision.folder);
        if (interpreter_.loggedIn()) {
            loginTimer_->stop();
            emit loggedIn();
        }
        resumeInput();
        break;
    case Verdict::Refused:
        // The wait is what slows a guesser down: nothing the client sends is read until then.
        // Precise, as a coarse timer may end a wait of seconds 5% early.
        QTimer::singleShot(decision.delay, Qt::PreciseTimer, this, [this] {
            if (closing_ || finished_)
                return;
            loginPending_ = false;
            interpreter_.loginRefused();
            resumeInput();
        });
        break;
    case Verdict::ShutOut:
        closing_ = true;
        loginTimer_->stop();
        sendReply(Replies::TooManyFailedLogins);
        closeControl();
        break;
    }
}

void Session::logSkippedLines(bool floodOver)
{
    const qint64 count = logGuard_.takeCount(floodOver);
    if (count == 0)
        return;
    const QByteArray text =
        "# " + QByteArray::number(count) + " more refused lines from this client were not logged";
    if (const auto error = log_.write(label_.toUtf8(), text, "\r\n"))
        reportStatus(*Outcome::failure(*error).status);
}

void Session::onIdle()
{
    if (closing_)
        drop();  // the client has not taken the last reply in a whole period: cut it off
    else if (data_->isBusy() || digesting_)
        idleTimer_->start();  // a transfer or a digest is what the client waits on, not a command
    else
        timeOut();
}

void Session::timeOut()
{
    closing_ = true;
    loginTimer_->stop();
    data_->forget();
    reportStatus({"Timeout - " + dateTimeText(now()), StatusPicture::Image2});
    // A TLS handshake that has not finished by now never will: no reply can go out through it,
    // and waiting for one to be taken would hold the client's place for a whole idle period more.
    if (handshaking()) {
        drop();
        return;
    }
    sendReply(Replies::Timeout);
    closeControl();
}

// A client killed outright closes its data connection just as a finished one does; only a
// control connection that is still open says the client meant the upload to end here.
bool Session::clientStillThere() const
{
    return !closing_ && ftp->state() == QAbstractSocket::ConnectedState &&
           !ConnectionProbe::peerHasClosed(ftp->socketDescriptor());
}

// Every byte has arrived: only a client still there meant the upload to end here. The data
// connection looks once more after the sync, just before the rename.
void Session::uploadReceived()
{
    if (clientStillThere()) {
        data_->commitUpload(ftp->socketDescriptor());
    } else {
        cutUpload(ClientGoneBeforeConfirmed);
        resumeInput();  // the control connection's close ends the session next
    }
}

void Session::connectFailed()
{
    interpreter_.dataConnectFailed();
}

void Session::tlsFailed()
{
    interpreter_.dataTlsFailed();
}

void Session::tlsNotResumed()
{
    interpreter_.dataTlsNotResumed();
}

void Session::listingFinished(bool complete)
{
    interpreter_.listingFinished(complete);
}

void Session::uploadOpened()
{
    beginRecord();
    interpreter_.uploadOpened();
}

void Session::uploadGrew(qint64 bytes)
{
    upload_.bytes = bytes;
    emit uploadProgress(upload_.id, bytes);
}

// However an upload ends, its record is closed and the commands held behind it run.

void Session::uploadFinished()
{
    endRecord(data_->replaced() ? UploadRecord::Result::Replaced : UploadRecord::Result::Stored);
    interpreter_.uploadFinished();
    resumeInput();
}

void Session::uploadFailed(const SystemError &error, bool keptPartial)
{
    endCutRecord(error.text(), keptPartial);
    interpreter_.uploadFailed(error);
    resumeInput();
}

void Session::uploadRefused(StorageVerdict verdict)
{
    endRecord(UploadRecord::Result::Discarded,
              verdict == StorageVerdict::TooLarge
                  ? QStringLiteral("larger than the largest file allowed")
                  : QStringLiteral("it would leave less free space than the disk must keep"));
    interpreter_.uploadRefused(verdict);
    resumeInput();
}

void Session::uploadCut(bool keptPartial)
{
    endAbortedTransfer(QStringLiteral("the data connection ended without TLS close_notify"),
                       keptPartial);
}

void Session::uploadUnconfirmed(bool keptPartial)
{
    endCutRecord(ClientGoneBeforeConfirmed, keptPartial);
    resumeInput();  // the control connection's close ends the session next
}

void Session::transferTimedOut(bool keptPartial)
{
    endAbortedTransfer(QStringLiteral("the data connection timed out"), keptPartial);
}

void Session::endAbortedTransfer(const QString &reason, bool keptPartial)
{
    endCutRecord(reason, keptPartial);
    interpreter_.transferAborted(reason);
    resumeInput();
}

// Someone other than the client knocked on its passive port: the operator should know.
void Session::refusedConnection(const QHostAddress &address)
{
    reportNote({"Refused data connection from " + plainAddress(address).toString(),
                StatusPicture::Image5});
}

void Session::reportNote(const StatusReport &status)
{
    reportStatus(status);
    if (const auto error = log_.write(label_.toUtf8(), status.text.toUtf8(), "\r\n"))
        reportStatus(*Outcome::failure(*error).status);
}

// Every reply starts the idle period again: the one that ends a long transfer, too.
void Session::sendReply(const QByteArray &line)
{
    if (finished_)
        return;
    if (tlsSocket()) {
        ftp->write(line + "\r\n");
    } else {
        // Gathered and sent on the loop's next pass, as Qt would send them: whatever the command
        // does after its reply (a QUIT that lets the listener take the next client) is done by
        // the time the client reads it.
        unsent_ += line;
        unsent_ += "\r\n";
        if (!flushQueued_) {
            flushQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    flushQueued_ = false;
                    flushReplies();
                },
                Qt::QueuedConnection);
        }
    }
    idleTimer_->start();
}

// Straight to the system while Qt holds nothing unsent: Qt copies a reply into a 32 KiB buffer of
// the socket's own and keeps that for as long as the connection lasts, which is most of what an
// idle client costs. What the system does not take, or an error, is Qt's to deal with.
void Session::flushReplies()
{
    if (unsent_.isEmpty())
        return;
    QByteArray out = std::exchange(unsent_, QByteArray());
    if (ftp->bytesToWrite() == 0 && ftp->state() == QAbstractSocket::ConnectedState) {
        const qint64 sent = Descriptors::sendNow(ftp->socketDescriptor(), out.constData(), out.size());
        if (sent > 0)
            out.remove(0, sent);
    }
    if (!out.isEmpty())
        ftp->write(out);
}

void Session::closeControl()
{
    flushReplies();
    ftp->disconnectFromHost();
}

void Session::reportStatus(const StatusReport &status)
{
    emit statusReported(label_.isEmpty() ? status
                                         : StatusReport{label_ + status.text, status.picture});
}

QDateTime Session::now() const
{
    return QDateTime::currentDateTime();
}

QHostAddress Session::peerAddress() const
{
    return client_.address;
}

void Session::aimData(const QHostAddress &host, quint16 port)
{
    data_->aim(host, port);
}

bool Session::dataAimed() const
{
    return data_->isAimed();
}

bool Session::fromOutside() const
{
    return !passive_.external.isNull() &&
           !LocalNetwork::isLocalPeer(client_.address, LocalNetwork::ownSubnets());
}

QHostAddress Session::passiveAddress() const
{
    const QHostAddress reached = plainAddress(ftp->localAddress());
    if (!passive_.announced.isNull())
        return passive_.announced;
    if (fromOutside())
        return passive_.external;
    return reached.protocol() == QAbstractSocket::IPv4Protocol ? reached : QHostAddress();
}

std::optional<quint16> Session::listenPassive()
{
    // The port opens where the client already reached us, so it needs no address of its own.
    const auto port = data_->listen(plainAddress(ftp->localAddress()), client_.address,
                                    passive_.firstPort, passive_.lastPort);
    if (port && fromOutside())
        return passive_.externalPorts.value(*port, *port);
    return port;
}

void Session::startListing(const QString &folder, const QDateTime &when, ListingStyle style,
                           const QList<ListedFile> &files)
{
    data_->setListingFacts(interpreter_.machineFacts());
    data_->startListing(folder, when, style, files);
}

void Session::startUpload(const UploadTarget &target, bool ascii, qint64 offset)
{
    uploadTarget_ = target;
    uploadAscii_ = ascii;
    uploadOffset_ = offset;
    data_->startUpload(target, ascii, offset);
}

// The worker reads a file of its own opening and holds nothing of the session: a session that
// ends meanwhile leaves it to finish, and its answer is dropped.
void Session::digestFile(const QString &file)
{
    KESTRUNE_EXPECT(!digesting_);
    digesting_ = true;
    // Made on first use: most sessions never ask, and thousands of idle ones each hold it.
    if (!fileDigest_) {
        fileDigest_ = new QFutureWatcher<std::optional<QByteArray>>(this);
        connect(fileDigest_, &QFutureWatcher<std::optional<QByteArray>>::finished, this,
                &Session::onFileDigested);
    }
    fileDigest_->setFuture(QtConcurrent::run(&receiveWorkers(), [file, loop = thread()] {
        // A big file keeps the disk busy for seconds: never the event loop's to wait on.
        KESTRUNE_EXPECT(QThread::currentThread() != loop);
        return Sha256::ofFile(file);
    }));
}

void Session::onFileDigested()
{
    if (!digesting_)
        return;
    digesting_ = false;
    if (finished_ || closing_)
        return;
    interpreter_.fileDigested(fileDigest_->result());
    resumeInput();
}

bool Session::abortTransfer()
{
    if (!data_->isBusy())
        return false;
    cutUpload(QStringLiteral("stopped by the client"));
    return true;
}

void Session::endSession()
{
    cutUpload(QStringLiteral("the client quit"));
    quitting_ = true;
    closing_ = true;
    emit quitRequested();
    closeControl();
}

void Session::setTls(const TlsSetup &tls)
{
    interpreter_.setTlsMode(tls.mode);
    tls_ = tls;
}

void Session::startTls()
{
    // Bytes that came behind AUTH were sent before the handshake, where anyone on the way could
    // have put them: none of them may run as a command inside the TLS session.
    framer_.clear();
    ftp->skip(ftp->bytesAvailable());
    handshakeDue_ = true;
    // A plain socket's 234 must be all out before another socket takes the connection over, and
    // the handover must follow its last byte at once, before Qt could read the client's hello
    // into the socket that goes: processInput() starts the handshake from bytesWritten().
    flushReplies();
    ftp->flush();
    if (ftp->bytesToWrite() == 0)
        beginHandshake();
}

void Session::beginHandshake()
{
    handshakeDue_ = false;
    QSslSocket *tls = tlsSocket();
    if (!tls) {
        // The plain socket's end is no end of the session.
        ftp->disconnect(this);
        tls = TlsListener::secure(ftp, this);
        if (!tls) {
            drop();
            return;
        }
        ftp->deleteLater();
        ftp = tls;
        wire();
    }
    tls->setSslConfiguration(tls_.configuration());
    TlsLink *link = TlsLink::attach(tls);
    link->startServerEncryption(TlsLink::Role::Control);
    data_->requireSessionOf(tls_.requireReuse ? link->id() : 0);
}

void Session::protectData(bool on)
{
    data_->setProtection(on ? std::optional(tls_.configuration()) : std::nullopt);
}

void Session::beginRecord()
{
    upload_ = UploadRecord{};
    upload_.id = nextUploadId();
    upload_.started = QDateTime::currentDateTime();
    upload_.client = endpointText(client_.address, client_.port);
    upload_.address = plainAddress(client_.address).toString();
    upload_.user = interpreter_.user().trimmed();
    upload_.hostPath = uploadTarget_.hostPath();
    upload_.path = uploadTarget_.rootPath();
    upload_.ascii = uploadAscii_;
    upload_.resumedFrom = uploadOffset_;
    emit uploadStarted(upload_);
}

// Every upload that began ends exactly once, however it ends.
void Session::endRecord(UploadRecord::Result result, const QString &reason)
{
    if (upload_.id == 0 || upload_.result != UploadRecord::Result::Running)
        return;
    upload_.result = result;
    upload_.reason = reason;
    upload_.bytes = data_->received();  // progress reports come only every 100 ms
    if (result != UploadRecord::Result::Discarded) {
        upload_.size = data_->storedSize();
        upload_.sha256 = data_->sha256();
    }
    upload_.ended = QDateTime::currentDateTime();
    emit uploadEnded(upload_);
    if (ledger_ && result != UploadRecord::Result::Discarded)
        ledger_->forget(uploadTarget_);
}

// The client answers for the partial file it leaves: past its bound, its oldest go first.
void Session::bookPartial()
{
    if (!ledger_)
        return;
    const QString address = plainAddress(clientAddress()).toString();
    for (const QString &path : ledger_->kept(address, uploadTarget_))
        reportStatus({label_ + "Partial file removed, over what one address may keep - " + path,
                      StatusPicture::Image4});
}

// What the upload keeps is asked before the data connection lets it go; the bytes, and whether
// its file was put in place, only after: a round on a worker may still be moving some into the
// file, and the worker that commits it may be renaming it; the abort waits for either.
void Session::cutUpload(const QString &reason)
{
    const bool kept = data_->keepsPartial();
    data_->abort();
    // A file already renamed into place stays there, though no 226 can confirm it any more.
    if (data_->isStored())
        endRecord(data_->replaced() ? UploadRecord::Result::Replaced : UploadRecord::Result::Stored);
    else
        endCutRecord(reason, kept);
}

// The upload has ended already: the data connection has nothing left to tell.
void Session::endCutRecord(const QString &reason, bool kept)
{
    const bool running = upload_.id != 0 && upload_.result == UploadRecord::Result::Running;
    endRecord(UploadRecord::Result::Discarded, reason + (kept ? KeptForResuming : QString()));
    if (running && kept)
        bookPartial();
}
