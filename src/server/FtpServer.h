// The server: the listener `server`, the control connection `ftp` and the data channel.
#pragma once

#include "CommandInterpreter.h"
#include "CommandLog.h"
#include "DataChannel.h"
#include "LineFramer.h"
#include "SessionEffects.h"

#include <QHostAddress>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// Starts stopped. ServerSwitch() moves between stopped and listening; a client's QUIT moves to
// listening again, or to stopped when stop-on-disconnect is on. One client at a time: a new one
// takes over, and the old one's connection, transfer and unfinished upload end without a word.
// Everything the operator should see comes out of statusReported() and switchChanged().
class FtpServer : public QObject, private SessionEffects {
    Q_OBJECT
public:
    enum class SwitchState { Stopped, Listening, ListeningAgain };
    Q_ENUM(SwitchState)

    explicit FtpServer(QObject *parent = nullptr);
    ~FtpServer() override;

    void setPort(quint16 port) { port_ = port; }
    // Where to listen: every IPv4 and IPv6 address by default, or one address (loopback in tests).
    void setBindAddress(const QHostAddress &address) { bindAddress_ = address; }
    QHostAddress bindAddress() const { return bindAddress_; }
    quint16 listeningPort() const;
    void setUploadRoot(const QString &folder);
    QString uploadRoot() const { return interpreter_.folders().uploadRoot(); }
    void setStopOnDisconnect(bool on) { stopOnDisconnect_ = on; }
    bool stopOnDisconnect() const { return stopOnDisconnect_; }

    // Opens the command log at path, or at its default place when path is empty.
    bool openCommandLog(const QString &path);
    QString commandLogPath() const { return log_.path(); }

    void ServerSwitch();
    SwitchState switchState() const { return state_; }
    bool isListening() const { return state_ != SwitchState::Stopped; }
    const StatusReport &lastStatus() const { return status_; }

    // Closes the listener, the connections and every open file; an unfinished upload is dropped.
    void shutdown();

signals:
    void statusReported(const StatusReport &status);
    void switchChanged(FtpServer::SwitchState state);
    // A client's QUIT has been answered and its connection closed.
    void clientQuit();

private:
    void setSwitch(SwitchState state);
    bool startListening();
    void acceptClients();
    void dropClient();
    void onClientGone();
    void processInput();

    // SessionEffects
    void sendReply(const QByteArray &line) override;
    void reportStatus(const StatusReport &status) override;
    QDateTime now() const override;
    QHostAddress peerAddress() const override;
    void aimData(const QHostAddress &host, quint16 port) override;
    bool dataAimed() const override;
    void startListing(const QList<QByteArray> &lines) override;
    void startUpload(const QString &target, bool ascii) override;
    bool abortTransfer() override;
    void endSession() override;

    QTcpServer *server = nullptr;
    QTcpSocket *ftp = nullptr;
    DataChannel *data_ = nullptr;
    LineFramer framer_;
    CommandInterpreter interpreter_;
    CommandLog log_;
    QHostAddress bindAddress_ = QHostAddress(QHostAddress::Any);
    quint16 port_ = 21;
    bool stopOnDisconnect_ = false;
    bool quitting_ = false;
    SwitchState state_ = SwitchState::Stopped;
    StatusReport status_;
};
