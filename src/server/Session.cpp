// A client's control connection wired to the interpreter, the command log and the data channel.
#include "Session.h"

#include "CommandLog.h"
#include "ConnectionProbe.h"
#include "Replies.h"
#include "StatusText.h"

#include <QSslSocket>
#include <QTimer>

namespace {
// A client that sends commands without reading the replies is paused at this much unsent text.
constexpr qint64 MaxUnsentReplies = 256 * 1024;
constexpr qint64 ControlReadBuffer = 64 * 1024;

QTimer *singleShot(QObject *parent, int seconds)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(std::chrono::seconds(seconds));
    return timer;
}

}  // namespace

Session::Session(QSslSocket *socket, CommandLog &log, const SessionLimits &limits, QObject *parent)
    : QObject(parent),
      ftp(socket),
      data_(new DataChannel(this)),
      idleTimer_(singleShot(this, limits.idleTimeout)),
      loginTimer_(singleShot(this, limits.loginTimeout)),
      log_(log),
      interpreter_(*this)
{
    connect(idleTimer_, &QTimer::timeout, this, &Session::onIdle);
    connect(loginTimer_, &QTimer::timeout, this, &Session::timeOut);

    ftp->setParent(this);
    ftp->setObjectName(QStringLiteral("ftp"));
    ftp->setReadBufferSize(ControlReadBuffer);
    // Replies are small and each waits on the last: without this, a reply written while the
    // client still delays its ACK of the one before stalls about 40 ms.
    ftp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(ftp, &QSslSocket::readyRead, this, &Session::processInput);
    connect(ftp, &QSslSocket::bytesWritten, this, &Session::processInput);
    connect(ftp, &QSslSocket::encryptedBytesWritten, this, &Session::processInput);
    connect(ftp, &QSslSocket::disconnected, this, &Session::onDisconnected);
    // A failed handshake leaves nothing to talk over: the connection ends as if the client left.
    connect(ftp, &QSslSocket::errorOccurred, this, [this] {
        if (ftp->mode() != QSslSocket::UnencryptedMode && !ftp->isEncrypted())
            ftp->abort();
    });

    data_->setTimeout(limits.dataTimeout);
    data_->setStorageLimits(limits.minFreeSpace, limits.maxFileSize);
    interpreter_.setStorageLimits(limits.minFreeSpace, limits.maxFileSize);
    connectDataChannel();
    connectUploadEnds();
}

void Session::connectDataChannel()
{
    connect(data_, &DataChannel::connectFailed, this, [this] { interpreter_.dataConnectFailed(); });
    connect(data_, &DataChannel::tlsFailed, this, [this] { interpreter_.dataTlsFailed(); });
    connect(data_, &DataChannel::listingFinished, this,
            [this](bool complete) { interpreter_.listingFinished(complete); });
    connect(data_, &DataChannel::uploadOpened, this, [this] {
        beginRecord();
        interpreter_.uploadOpened();
    });
    connect(data_, &DataChannel::uploadProgress, this, [this](qint64 bytes) {
        upload_.bytes = bytes;
        emit uploadProgress(upload_.id, bytes);
    });
    connect(data_, &DataChannel::uploadReceived, this, &Session::onUploadReceived);
    connect(data_, &DataChannel::refusedConnection, this, &Session::onRefusedConnection);
}

// However an upload ends, its record is closed and the commands held behind it run.
void Session::connectUploadEnds()
{
    connect(data_, &DataChannel::uploadFinished, this, [this] {
        endRecord(replacing_ ? UploadRecord::Result::Replaced : UploadRecord::Result::Stored);
        interpreter_.uploadFinished();
        resumeInput();
    });
    connect(data_, &DataChannel::uploadFailed, this, [this](const SystemError &error, bool kept) {
        endCutRecord(error.text(), kept);
        interpreter_.uploadFailed(error);
        resumeInput();
    });
    connect(data_, &DataChannel::uploadRefused, this, [this](StorageVerdict verdict) {
        endRecord(UploadRecord::Result::Discarded,
                  verdict == StorageVerdict::TooLarge
                      ? QStringLiteral("larger than the largest file allowed")
                      : QStringLiteral("it would leave less free space than the disk must keep"));
        interpreter_.uploadRefused(verdict);
        resumeInput();
    });
    connect(data_, &DataChannel::transferTimedOut, this, [this](bool kept) {
        endCutRecord(QStringLiteral("the data connection timed out"), kept);
        interpreter_.transferTimedOut();
        resumeInput();
    });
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
    endCutRecord(QStringLiteral("the connection was closed"));
    data_->forget();
    ftp->disconnect(this);
    ftp->abort();
    finish();
}

void Session::finish()
{
    finished_ = true;
    idleTimer_->stop();
    loginTimer_->stop();
    emit finished(quitting_);
}

QHostAddress Session::clientAddress() const
{
    return ftp->peerAddress();
}

quint16 Session::clientPort() const
{
    return ftp->peerPort();
}

void Session::onDisconnected()
{
    endCutRecord(QStringLiteral("the client went away"));
    // Whatever the data channel still holds is not a finished upload: the client is gone.
    data_->forget();
    ftp->disconnect(this);
    finish();
}

void Session::resumeInput()
{
    QMetaObject::invokeMethod(this, &Session::processInput, Qt::QueuedConnection);
}

void Session::processInput()
{
    while (!finished_ && !closing_ && ftp->state() == QAbstractSocket::ConnectedState) {
        if (ftp->bytesToWrite() + ftp->encryptedBytesToWrite() > MaxUnsentReplies)
            return;  // bytesWritten() brings us back
        // A command sent right behind the upload's last byte waits for the upload's own reply.
        if (data_->isFinishing())
            return;  // resumed once the upload is stored or has failed
        auto line = framer_.next();
        if (!line) {
            if (ftp->bytesAvailable() == 0)
                return;
            framer_.append(ftp->read(ControlReadBuffer));
            continue;
        }
        if (line->tooLong) {
            sendReply(Replies::LineTooLong);
            continue;
        }
        // Every line that runs is in the log; one that cannot be logged gets the error reply.
        if (const auto error = log_.write(label_.toUtf8(), line->text, line->ending)) {
            const Outcome failure = Outcome::failure(*error);
            sendReply(failure.replies.front());
            reportStatus(*failure.status);
            continue;
        }
        idleTimer_->start();
        interpreter_.handleLine(line->text);
        if (interpreter_.loggedIn())
            loginTimer_->stop();
    }
}

void Session::onIdle()
{
    if (closing_)
        drop();  // the client has not taken the last reply in a whole period: cut it off
    else if (data_->isBusy())
        idleTimer_->start();  // a transfer is what the client is waiting on, not a command
    else
        timeOut();
}

void Session::timeOut()
{
    closing_ = true;
    loginTimer_->stop();
    data_->forget();
    sendReply(Replies::Timeout);
    reportStatus({"Timeout - " + dateTimeText(now()), StatusPicture::Image2});
    ftp->disconnectFromHost();
}

// A client killed outright closes its data connection just as a finished one does; only a
// control connection that is still open says the client meant the upload to end here.
bool Session::clientStillThere() const
{
    return !closing_ && ftp->state() == QAbstractSocket::ConnectedState &&
           !ConnectionProbe::peerHasClosed(ftp->socketDescriptor());
}

void Session::onUploadReceived()
{
    if (clientStillThere()) {
        replacing_ = interpreter_.folders().store().fileExists(uploadTarget_);
        data_->commitUpload();
    } else {
        endCutRecord(QStringLiteral("the client went away before the upload was confirmed"));
        data_->abort();  // the control connection's close ends the session next
        resumeInput();
    }
}
