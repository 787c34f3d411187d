// SPDX-License-Identifier: Apache-2.0
// The server: the listener `server` and the sessions of the clients it has accepted.
#pragma once

#include "CommandLog.h"
#include "Outcome.h"
#include "OwnUploads.h"
#include "PartialLedger.h"
#include "PassiveSettings.h"
#include "ProxyHeaderReader.h"
#include "ProxySources.h"
#include "ServerSettings.h"
#include "TlsSetup.h"
#include "TransferLog.h"
#include "UploadAccess.h"
#include "UploadRecord.h"

#include <QFutureWatcher>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <atomic>
#include <memory>

class QTcpSocket;
class QTimer;
class FrontEnd;
class TlsListener;
class Session;
class UploadStore;

// Starts stopped. ServerSwitch() moves between stopped and listening; a client's QUIT moves to
// listening again, or to stopped when stop-on-disconnect is on, and leaves a server the operator
// has switched off stopped. By default one client at a time: a new one takes over, and the old
// one's session (its connection, transfer and unfinished upload) ends without a word; with a
// password file, only once the new one has logged in, up to MaxWaitingForLogin clients waiting
// meanwhile beside the one at work. With room for more clients, each has a session of its own,
// and a client beyond the limits is turned away without touching the others. Everything the
// operator should see comes out of statusReported() and switchChanged(). While it listens it clears
// away, off the event loop, at each start and then at least hourly, the partial files it made that
// were left untouched for the operator's age (a week by default), and it keeps the bytes each
// client address leaves in partial files within the operator's bound.
class FtpServer : public QObject {
    Q_OBJECT
public:
    enum class SwitchState { Stopped, Listening, ListeningAgain };
    Q_ENUM(SwitchState)
    // One client at a time with a password file: how many may wait to log in; the next is refused.
    static constexpr int MaxWaitingForLogin = 8;

    explicit FtpServer(QObject *parent = nullptr);
    ~FtpServer() override;

    void setPort(quint16 port) { port_ = port; }
    // The port asked for, or once port 0 has listened, the one the system chose.
    quint16 port() const { return port_; }
    quint16 listeningPort() const;
    // Where to listen: every IPv4 and IPv6 address by default, or one address (loopback in tests).
    void setBindAddress(const QHostAddress &address) { bindAddress_ = address; }
    QHostAddress bindAddress() const { return bindAddress_; }
    // A client already connected is moved to the new root.
    void setUploadRoot(const QString &folder);
    QString uploadRoot() const;
    void setStopOnDisconnect(bool on) { stopOnDisconnect_ = on; }
    // How many clients are served at once (1: a newcomer takes over), and how many of them may
    // come from one address (0: as many as maxClients).
    void setMaxClients(int count) { maxClients_ = qMax(1, count); }
    int maxClients() const { return maxClients_; }
    void setMaxPerAddress(int count) { maxPerAddress_ = qMax(0, count); }
    bool stopOnDisconnect() const { return stopOnDisconnect_; }
    // TLS for the clients that connect from now on (off by default).
    void setTls(const TlsSetup &tls) { tls_ = tls; }
    const TlsSetup &tls() const { return tls_; }
    // Whether clients may use PASV and EPSV, and on which address and ports; clients already
    // connected follow at once.
    void setPassive(const PassiveSettings &settings);
    void setPassiveEnabled(bool on);
    // The router's public address and mapped ports while ports are mapped on it (null: none),
    // for clients from outside the local networks; kept across setPassive(), as options do not
    // carry it.
    void setPortMapping(const QHostAddress &external, const QHash<quint16, quint16> &ports);
    const PassiveSettings &passive() const { return passive_; }
    // Timers and disk guards for the sessions started from now on; the partial files' age and
    // bound at once.
    void setLimits(const SessionLimits &limits);
    const SessionLimits &limits() const { return limits_; }
    // Load balancers whose connections, control and passive data alike, start with a header
    // naming the client, for the connections from now on; empty: no header is ever read.
    void setProxySources(const ProxySources &sources) { proxies_ = sources; }
    const ProxySources &proxySources() const { return proxies_; }
    // Tests shorten the wait for a balancer's header.
    void setProxyDeadline(int ms) { proxyDeadlineMs_ = ms; }
    void setCommandLogMaxSize(qint64 bytes) { log_.setMaxSize(bytes); }
    // This server's name among several behind one balancer, for the upload hook, and the one
    // the command log and the transfer log carry (empty: none).
    void setInstance(const QString &name) { instance_ = name; }
    const QString &instance() const { return instance_; }
    void setLoggedInstance(const QString &name)
    {
        log_.setInstance(name);
        transferLog_.setInstance(name);
    }
    // Who may log in, for the clients that log in from now on; by default anyone may.
    void setAccess(std::shared_ptr<UploadAccess> access);
    const std::shared_ptr<UploadAccess> &access() const { return access_; }

    // Opens the command log at path, or at its default place when path is empty.
    bool openCommandLog(const QString &path);
    QString commandLogPath() const { return log_.path(); }
    // Appends a line for every upload that ends to the transfer log at path (xferlog format).
    bool openTransferLog(const QString &path);
    void closeTransferLog();
    QString transferLogPath() const { return transferLog_.path(); }
    // Files the server reads at start (its --config file, the TLS certificate and key, the
    // window's stored settings): the root may hold them, and a client that replaced one could turn
    // TLS off or keep the server from starting again, so no upload or MKD may touch them.
    void setReadFiles(const QStringList &paths);
    void setSettingsFile(const QString &path);

    void ServerSwitch();
    SwitchState switchState() const { return state_; }
    bool isListening() const { return state_ != SwitchState::Stopped; }
    const StatusReport &lastStatus() const { return status_; }
    int sessionCount() const { return int(sessions_.size()); }

    // A status line from what runs beside the server (the router's port mapping), shown as the
    // server's own.
    void reportAside(const StatusReport &status) { reportStatus(status); }
    // A line for the operator from outside the sessions: to the status lines and the command log.
    void reportNote(const StatusReport &status);

    // Closes the listener, the connections and every open file; an unfinished upload is dropped.
    void shutdown();

    // Front ends of other protocols on the same store: started and stopped with the server, their
    // clients counted with its sessions. The server does not own them.
    void addFrontEnd(FrontEnd *frontEnd);
    void removeFrontEnd(FrontEnd *frontEnd);
    enum class Admission { Admitted, TooMany, TooManyFromAddress };
    // Whether a front end's new client from address may be served beside everyone served now.
    Admission admit(const QHostAddress &address) const;
    // What a front end shares with the FTP sessions: the store as they see it, the logs, the
    // book of partial files, the status line and the record of every upload.
    UploadStore uploadStore() const;
    CommandLog &commandLog() { return log_; }
    PartialLedger &partialLedger() { return ledger_; }
    void report(const StatusReport &status) { reportStatus(status); }
    void frontEndUploadStarted(const UploadRecord &record) { emit uploadStarted(record); }
    void frontEndUploadProgress(quint64 id, qint64 bytes) { emit uploadProgress(id, bytes); }
    void frontEndUploadEnded(const QHostAddress &client, const UploadRecord &record)
    {
        onUploadEnded(client, record);
    }

signals:
    void statusReported(const StatusReport &status);
    void switchChanged(FtpServer::SwitchState state);
    // A client's QUIT has been answered and its connection closed.
    void clientQuit();
    // Every upload of every session, from its first byte to how it ended.
    void uploadStarted(const UploadRecord &record);
    void uploadProgress(quint64 id, qint64 bytes);
    void uploadEnded(const UploadRecord &record);

private:
    void setSwitch(SwitchState state);
    bool startListening();
    void acceptClients();
    // Whether a newcomer takes over from the client served now, rather than being served beside it.
    bool takesOver() const;
    int waitingForLogin() const;
    void onLoggedIn(Session *session);
    static const QByteArray &refusal(Admission admission);
    bool turnAway(QTcpSocket *socket, const QByteArray &reply);
    void readProxyHeader(QTcpSocket *socket);
    void admitClient(QTcpSocket *socket, const PeerEndpoint &client);
    void startSession(QTcpSocket *socket, const PeerEndpoint &client);
    void onQuitRequested(Session *session);
    void onSessionFinished(Session *session, bool quit);
    void dropAllSessions();
    int othersFrom(const QHostAddress *address) const;
    QStringList protectedFiles() const;
    const QStringList &sharedProtectedFiles();
    void refreshProtectedFiles();
    void reportStatus(const StatusReport &status);
    void sweepPartialFiles();
    void scheduleSweeps();
    void onPartialFilesSwept();
    void onUploadEnded(const QHostAddress &client, const UploadRecord &record);
    void rememberOwnUpload(const QString &client, const UploadRecord &record);

    TlsListener *server = nullptr;
    QFutureWatcher<QStringList> *sweep_ = nullptr;
    std::shared_ptr<std::atomic<bool>> sweepStop_;  // tells the running sweep to stop
    QTimer *sweepTimer_ = nullptr;
    PartialLedger ledger_;
    OwnUploads ownUploads_;  // listed only while the operator lets clients see their own files
    QList<Session *> sessions_;
    // How many of sessions_ each client address holds, kept as they come and go: a crowd of
    // clients must not make every arrival count them all again.
    QHash<QHostAddress, int> sessionsFrom_;
    QObject *pendingHeaders_ = nullptr;  // the readers of balancers' headers not yet whole
    ProxySources proxies_;
    int proxyDeadlineMs_ = ProxyHeaderReader::DefaultDeadlineMs;
    QList<FrontEnd *> frontEnds_;
    CommandLog log_;
    TransferLog transferLog_;
    QStringList readFiles_;
    QStringList protected_;  // what sharedProtectedFiles() last handed out
    QString settingsFile_;
    QString root_;
    QString instance_;
    PassiveSettings passive_;
    QHostAddress bindAddress_ = QHostAddress(ServerDefaults::BindAddress);
    quint16 port_ = ServerDefaults::Port;
    bool stopOnDisconnect_ = false;
    int maxClients_ = ServerDefaults::MaxClients;
    int maxPerAddress_ = ServerDefaults::MaxPerAddress;
    SessionLimits limits_;
    SwitchState state_ = SwitchState::Stopped;
    StatusReport status_;
    TlsSetup tls_;
    std::shared_ptr<UploadAccess> access_ = std::make_shared<UploadAccess>();
};
