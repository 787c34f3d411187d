// Listener, control connection and the wiring between sockets, interpreter and data channel.
#include "FtpServer.h"

#include "Branding.h"
#include "DefaultRoot.h"
#include "ProtectedFiles.h"
#include "Replies.h"
#include "SocketError.h"
#include "StatusText.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
// A client that sends commands without reading the replies is paused at this much unsent text.
constexpr qint64 MaxUnsentReplies = 256 * 1024;
constexpr qint64 ControlReadBuffer = 64 * 1024;
}  // namespace

FtpServer::FtpServer(QObject *parent)
    : QObject(parent),
      server(new QTcpServer(this)),
      data_(new DataChannel(this)),
      interpreter_(*this)
{
    server->setObjectName(QStringLiteral("server"));
    connect(server, &QTcpServer::newConnection, this, &FtpServer::acceptClients);
    connect(data_, &DataChannel::connectFailed, this, [this] { interpreter_.dataConnectFailed(); });
    connect(data_, &DataChannel::listingFinished, this,
            [this](bool complete) { interpreter_.listingFinished(complete); });
    connect(data_, &DataChannel::uploadOpened, this, [this] { interpreter_.uploadOpened(); });
    connect(data_, &DataChannel::uploadFinished, this, [this] { interpreter_.uploadFinished(); });
    connect(data_, &DataChannel::uploadFailed, this,
            [this](const SystemError &error) { interpreter_.uploadFailed(error); });
    setUploadRoot(DefaultRoot::path());
    interpreter_.setProtectedFiles(ProtectedFiles::ofProgram());
    status_ = {QStringLiteral("KESTRUNE FTP - IDLE"), StatusPicture::Image6};
}

FtpServer::~FtpServer()
{
    shutdown();
}

quint16 FtpServer::listeningPort() const
{
    return server->isListening() ? server->serverPort() : 0;
}

void FtpServer::setUploadRoot(const QString &folder)
{
    interpreter_.setUploadRoot(folder);
}

bool FtpServer::openCommandLog(const QString &path)
{
    if (!log_.open(path)) {
        reportStatus({"Command log not written - " + log_.path() + " - " + log_.errorString(),
                      StatusPicture::Image5});
        return false;
    }
    interpreter_.setProtectedFiles(ProtectedFiles::ofProgram() << log_.path());
    if (path.isEmpty() && !log_.path().startsWith(QCoreApplication::applicationDirPath()))
        reportStatus({"Command log - " + log_.path(), StatusPicture::Image6});
    return true;
}

void FtpServer::setSwitch(SwitchState state)
{
    state_ = state;
    emit switchChanged(state);
}

bool FtpServer::startListening()
{
    server->close();
    if (server->listen(bindAddress_, port_)) {
        // Port 0 asks for a free port once: listening again after a QUIT must keep that port, or
        // the next client could not find the server.
        port_ = server->serverPort();
        return true;
    }
    const SystemError error = fromSocketError(server->serverError(), server->errorString());
    reportStatus(*Outcome::failure(error).status);
    return false;
}

void FtpServer::ServerSwitch()
{
    if (state_ == SwitchState::Stopped) {
        if (!startListening())
            return;
        setSwitch(SwitchState::Listening);
        reportStatus({"Server started - " + dateTimeText(now()), StatusPicture::Image4});
    } else {
        server->close();
        setSwitch(SwitchState::Stopped);
        reportStatus({"Server Stopped - " + dateTimeText(now()), StatusPicture::Image6});
    }
}

void FtpServer::shutdown()
{
    server->close();
    dropClient();
    log_.close();
}

void FtpServer::dropClient()
{
    data_->forget();
    if (ftp) {
        ftp->disconnect(this);
        ftp->abort();
        ftp->deleteLater();
        ftp = nullptr;
    }
    framer_ = LineFramer();
    quitting_ = false;
}

void FtpServer::acceptClients()
{
    while (QTcpSocket *next = server->nextPendingConnection()) {
        dropClient();
        interpreter_.reset();
        ftp = next;
        ftp->setObjectName(QStringLiteral("ftp"));
        ftp->setReadBufferSize(ControlReadBuffer);
        // Replies are small and each waits on the last: without this, a reply written while the
        // client still delays its ACK of the one before stalls about 40 ms.
        ftp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(ftp, &QTcpSocket::readyRead, this, &FtpServer::processInput);
        connect(ftp, &QTcpSocket::bytesWritten, this, &FtpServer::processInput);
        connect(ftp, &QTcpSocket::disconnected, this, &FtpServer::onClientGone);
        sendReply(QByteArray("220 KESTRUNE FTP SERVER - by ") + Branding::Credit + " - " +
                  Branding::WebAddress + " - " + Branding::WebAddress2);
    }
}

void FtpServer::onClientGone()
{
    const bool quitting = quitting_;
    dropClient();
    if (quitting)
        emit clientQuit();
}

void FtpServer::processInput()
{
    while (ftp && !quitting_ && ftp->state() == QAbstractSocket::ConnectedState) {
        if (ftp->bytesToWrite() > MaxUnsentReplies)
            return;  // bytesWritten() brings us back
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
        if (const auto error = log_.write(line->text, line->ending)) {
            const Outcome failure = Outcome::failure(*error);
            sendReply(failure.replies.front());
            reportStatus(*failure.status);
            continue;
        }
        interpreter_.handleLine(line->text);
    }
}

void FtpServer::sendReply(const QByteArray &line)
{
    if (ftp)
        ftp->write(line + "\r\n");
}

void FtpServer::reportStatus(const StatusReport &status)
{
    status_ = status;
    emit statusReported(status);
}

QDateTime FtpServer::now() const
{
    return QDateTime::currentDateTime();
}

QHostAddress FtpServer::peerAddress() const
{
    return ftp ? ftp->peerAddress() : QHostAddress();
}

void FtpServer::aimData(const QHostAddress &host, quint16 port)
{
    data_->aim(host, port);
}

bool FtpServer::dataAimed() const
{
    return data_->isAimed();
}

void FtpServer::startListing(const QList<QByteArray> &lines)
{
    data_->startListing(lines);
}

void FtpServer::startUpload(const QString &target, bool ascii)
{
    data_->startUpload(target, ascii);
}

bool FtpServer::abortTransfer()
{
    if (!data_->isBusy())
        return false;
    data_->abort();
    return true;
}

void FtpServer::endSession()
{
    quitting_ = true;
    data_->abort();
    server->close();
    if (stopOnDisconnect_) {
        setSwitch(SwitchState::Stopped);
        reportStatus({"Server stopped - " + dateTimeText(now()), StatusPicture::Image6});
    } else if (startListening()) {
        setSwitch(SwitchState::ListeningAgain);
        reportStatus({"User disconnected: - " + interpreter_.user() + " - " + dateTimeText(now()),
                      StatusPicture::Image2});
    } else {
        setSwitch(SwitchState::Stopped);
    }
    if (ftp)
        ftp->disconnectFromHost();
}
