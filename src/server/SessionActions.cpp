// What the interpreter makes a session do: replies and status lines, the data connection's jobs,
// TLS, and the operator's record of each upload.
#include "Session.h"

#include "CommandLog.h"
#include "Endpoint.h"
#include "StatusText.h"

#include <QDir>
#include <QSslSocket>
#include <QTimer>

namespace {
const QString KeptForResuming = QStringLiteral(" - kept for resuming");
}  // namespace

// Every reply starts the idle period again: the one that ends a long transfer, too.
void Session::sendReply(const QByteArray &line)
{
    if (finished_)
        return;
    ftp->write(line + "\r\n");
    idleTimer_->start();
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
    return ftp->peerAddress();
}

void Session::aimData(const QHostAddress &host, quint16 port)
{
    data_->aim(host, port);
}

bool Session::dataAimed() const
{
    return data_->isAimed();
}

QHostAddress Session::passiveAddress() const
{
    const QHostAddress reached = plainAddress(ftp->localAddress());
    if (!passive_.announced.isNull())
        return passive_.announced;
    return reached.protocol() == QAbstractSocket::IPv4Protocol ? reached : QHostAddress();
}

std::optional<quint16> Session::listenPassive()
{
    // The port opens where the client already reached us, so it needs no address of its own.
    return data_->listen(plainAddress(ftp->localAddress()), ftp->peerAddress(), passive_.firstPort,
                         passive_.lastPort);
}

// Someone other than the client knocked on its passive port: the operator should know.
void Session::onRefusedConnection(const QHostAddress &address)
{
    const QString text = "Refused data connection from " + plainAddress(address).toString();
    reportStatus({text, StatusPicture::Image5});
    if (const auto error = log_.write(label_.toUtf8(), text.toUtf8(), "\r\n"))
        reportStatus(*Outcome::failure(*error).status);
}

void Session::startListing(const QString &folder, const QDateTime &when, ListingStyle style)
{
    data_->startListing(folder, when, style);
}

void Session::startUpload(const UploadTarget &target, bool ascii, qint64 offset)
{
    uploadTarget_ = target;
    uploadAscii_ = ascii;
    uploadOffset_ = offset;
    data_->startUpload(target, ascii, offset);
}

bool Session::abortTransfer()
{
    if (!data_->isBusy())
        return false;
    endCutRecord(QStringLiteral("stopped by the client"));
    data_->abort();
    return true;
}

void Session::endSession()
{
    endCutRecord(QStringLiteral("the client quit"));
    quitting_ = true;
    closing_ = true;
    data_->abort();
    emit quitRequested();
    ftp->disconnectFromHost();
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
    ftp->setSslConfiguration(tls_.configuration);
    ftp->startServerEncryption();
}

void Session::protectData(bool on)
{
    data_->setProtection(on ? std::optional(tls_.configuration) : std::nullopt);
}

void Session::beginRecord()
{
    static std::atomic<quint64> lastId{0};
    upload_ = UploadRecord{};
    upload_.id = ++lastId;
    upload_.started = QDateTime::currentDateTime();
    upload_.client = endpointText(ftp->peerAddress(), ftp->peerPort());
    upload_.user = interpreter_.user().trimmed();
    upload_.hostPath = uploadTarget_.hostPath();
    upload_.path = uploadTarget_.clientPath();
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
    upload_.ended = QDateTime::currentDateTime();
    emit uploadEnded(upload_);
}

// Called before the data channel lets the upload go, while it can still tell what it keeps.
void Session::endCutRecord(const QString &reason)
{
    endCutRecord(reason, data_->keepsPartial());
}

void Session::endCutRecord(const QString &reason, bool kept)
{
    // A file already renamed into place stays there, though no 226 can confirm it any more.
    if (data_->isStored()) {
        endRecord(replacing_ ? UploadRecord::Result::Replaced : UploadRecord::Result::Stored);
        return;
    }
    endRecord(UploadRecord::Result::Discarded, reason + (kept ? KeptForResuming : QString()));
}
