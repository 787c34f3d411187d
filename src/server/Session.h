// SPDX-License-Identifier: Apache-2.0
// One client's session: its control connection `ftp`, framing, interpreter and data connection.
#pragma once

#include "CommandInterpreter.h"
#include "DataConnection.h"
#include "DataEvents.h"
#include "LineFramer.h"
#include "LogFloodGuard.h"
#include "PeerAddress.h"
#include "PassiveSettings.h"
#include "ServerSettings.h"
#include "SessionEffects.h"
#include "TlsSetup.h"
#include "UploadAccess.h"
#include "UploadRecord.h"

#include <QFutureWatcher>
#include <QObject>
#include <memory>

class CommandLog;
class PartialLedger;
class QSslSocket;
class QTcpSocket;
class QTimer;

// Lifecycle: made for a connection the listener has just accepted; greet() sends the welcome and
// from then on every complete line is logged and run through the interpreter. The session ends
// when the client closes its connection, after QUIT, or when the owner calls drop(); finished()
// is then emitted exactly once, and the owner deletes the session later. A session never touches
// the listener: QUIT is reported through quitRequested() and the owner decides what follows.
// A client that is not logged in within the login timeout, or that sends no command for the idle
// timeout while no transfer runs, is told "421 Timeout." and closed.
// After AUTH TLS the control connection turns TLS; with PROT P so does every data connection. A
// control connection that comes as a plain socket is handed to a QSslSocket once the 234 reply to
// AUTH has left, and from then on `ftp` is that socket.
class Session : public QObject, private SessionEffects, private DataEvents {
    Q_OBJECT
public:
    // client: who the connection is from, as the listener or the load balancer's header says.
    Session(QTcpSocket *socket, const PeerEndpoint &client, CommandLog &log,
            const SessionLimits &limits, QObject *parent = nullptr);
    ~Session() override;

    void setUploadRoot(const QString &folder) { interpreter_.setUploadRoot(folder); }
    void setProtectedFiles(const QStringList &paths) { interpreter_.setProtectedFiles(paths); }
    void setPassive(const PassiveSettings &settings) { passive_ = settings; }
    // Load balancers' passive connections carry the client's address; with any balancer named,
    // a header on this connection (which came straight from its client) closes it.
    void setProxySources(const ProxySources &sources);
    // Who may log in; null or open: anyone, with any name and password.
    void setAccess(std::shared_ptr<UploadAccess> access) { access_ = std::move(access); }
    void setTls(const TlsSetup &tls);
    // Where the partial files this client leaves are booked under its address; the owner's.
    void setPartialLedger(PartialLedger *ledger) { ledger_ = ledger; }
    // What this client stored, for its listings; the owner's. Null: folders only.
    void setOwnUploads(OwnUploads *own, bool listed) { interpreter_.setOwnUploads(own, listed); }

    // Put before each status and command-log line when several clients are served at once.
    void setLabel(const QString &endpoint) { label_ = endpoint + QStringLiteral(" - "); }
    const QString &label() const { return label_; }

    void greet();
    // Ends the session without a word to the client; an unfinished upload is discarded.
    void drop();
    bool isFinished() const { return finished_; }

    const CommandInterpreter &interpreter() const { return interpreter_; }
    QHostAddress clientAddress() const;
    quint16 clientPort() const;

signals:
    void statusReported(const StatusReport &status);
    // A password from the password file has let the client in.
    void loggedIn();
    // QUIT has been answered; the connection closes once the reply is out.
    void quitRequested();
    // The connection is gone; quit tells whether the client said QUIT first.
    void finished(bool quit);
    // An upload has begun to arrive, has grown (at most ten times a second), or has ended.
    void uploadStarted(const UploadRecord &record);
    void uploadProgress(quint64 id, qint64 bytes);
    void uploadEnded(const UploadRecord &record);

private:
    // A client not on a local network, while the router maps ports: it gets the public side.
    bool fromOutside() const;
    void wire();
    void processInput();
    // The TLS side of `ftp`, once it has one.
    QSslSocket *tlsSocket() const;
    bool handshaking() const;
    void beginHandshake();
    void flushReplies();
    // Sends what replies are still gathered, then closes once Qt has sent the rest.
    void closeControl();
    bool strayHeader(const QByteArray &line);
    void resumeInput();
    void logSkippedLines(bool floodOver);
    void onDisconnected();
    void onIdle();
    void timeOut();
    bool clientStillThere() const;
    void beginRecord();
    void endRecord(UploadRecord::Result result, const QString &reason = {});
    // Aborts the upload in hand and closes its record.
    void cutUpload(const QString &reason);
    void endCutRecord(const QString &reason, bool kept);
    void bookPartial();
    // 426 for a transfer that ended before its end, and the upload's record closed with reason.
    void endAbortedTransfer(const QString &reason, bool keptPartial);
    void finish();
    void onLoginDecided(const UploadAccess::Decision &decision);

    // SessionEffects
    void sendReply(const QByteArray &line) override;
    void reportStatus(const StatusReport &status) override;
    void reportNote(const StatusReport &status) override;
    QDateTime now() const override;
    QHostAddress peerAddress() const override;
    void aimData(const QHostAddress &host, quint16 port) override;
    bool dataAimed() const override;
    bool passiveAllowed() const override { return passive_.enabled; }
    QHostAddress passiveAddress() const override;
    std::optional<quint16> listenPassive() override;
    void startListing(const QString &folder, const QDateTime &when, ListingStyle style,
                      const QList<ListedFile> &files) override;
    void startUpload(const UploadTarget &target, bool ascii, qint64 offset) override;
    void digestFile(const QString &file) override;
    bool abortTransfer() override;
    bool passwordRequired() const override;
    void checkLogin(const QString &user, const QByteArray &password, bool clear) override;
    void endSession() override;
    void startTls() override;
    void protectData(bool on) override;

    // DataEvents: how the session answers each thing the data connection reports.
    void connectFailed() override;
    void tlsFailed() override;
    void tlsNotResumed() override;
    void listingFinished(bool complete) override;
    void uploadOpened() override;
    void uploadGrew(qint64 bytes) override;
    void uploadReceived() override;
    void uploadFinished() override;
    void uploadFailed(const SystemError &error, bool keptPartial) override;
    void uploadRefused(StorageVerdict verdict) override;
    void uploadCut(bool keptPartial) override;
    void uploadUnconfirmed(bool keptPartial) override;
    void transferTimedOut(bool keptPartial) override;
    void refusedConnection(const QHostAddress &address) override;

    QTcpSocket *ftp = nullptr;
    const PeerEndpoint client_;
    DataConnection *data_ = nullptr;
    QTimer *idleTimer_ = nullptr;
    QTimer *loginTimer_ = nullptr;
    CommandLog &log_;
    PartialLedger *ledger_ = nullptr;
    std::shared_ptr<UploadAccess> access_;
    LineFramer framer_;
    LogFloodGuard logGuard_;
    CommandInterpreter interpreter_;
    QString label_;
    PassiveSettings passive_;
    TlsSetup tls_;
    void onFileDigested();
    UploadRecord upload_;  // the running upload, when upload_.result is Running and id non-zero
    UploadTarget uploadTarget_;
    bool uploadAscii_ = false;
    qint64 uploadOffset_ = 0;
    bool quitting_ = false;  // the client said QUIT
    bool closing_ = false;   // no further line is run: after QUIT, or timed out
    bool finished_ = false;
    bool resumeQueued_ = false;
    bool strayHeaderRefused_ = false;  // the first line may not be a balancer's header
    bool firstLine_ = true;
    bool loginPending_ = false;  // a password is being checked, or its refusal waits
    bool handshakeDue_ = false;  // AUTH TLS answered; the handshake waits for the 234 to leave
    QByteArray unsent_;          // replies on a plain connection, until the loop's next pass
    bool flushQueued_ = false;
    // A stored file read for its digest; no command is taken until it is done.
    QFutureWatcher<std::optional<QByteArray>> *fileDigest_ = nullptr;
    bool digesting_ = false;
};
