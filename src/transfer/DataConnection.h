// SPDX-License-Identifier: Apache-2.0
// The data connection `dati`: made by PORT or EPRT (active) or PASV or EPSV (passive), carrying
// one listing or one upload.
#pragma once

#include "DataEvents.h"
#include "Listing.h"
#include "ProxySources.h"
#include "UploadJob.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <optional>

class ListingJob;
class QTcpSocket;
class QTimer;
class TlsListener;

// Lifecycle: aim() names the client's address and port for an active connection, or listen()
// opens a passive port that only the client itself may connect to (samePeer()). startListing() or
// startUpload() then runs one job on that connection, a ListingJob or an UploadJob, which ends in
// exactly one of the events of DataEvents; abort() ends a job with no event. A transfer whose
// connection is not made, or moves no byte, within the timeout ends in transferTimedOut().
// Under setProtection() every connection, made out or taken in, runs a TLS handshake with the
// server as the TLS server before its job starts; a failed one ends the job with tlsFailed(), and
// one that resumed no session of the control connection, where that is required, with
// tlsNotResumed(), also when it was taken in before its job came.
// The connection hears its jobs' events first, closes the socket of one that failed, and passes
// every event on to the owner's DataEvents. A job that has ended, or was aborted, is deleted
// later, never inside a call it may be making. Lives on the event loop's thread.
class DataConnection : public QObject, private DataEvents {
    Q_OBJECT
public:
    // How long a data connection may take to be made, or go without moving a byte.
    static constexpr int DefaultTimeout = 60;

    explicit DataConnection(DataEvents &events, QObject *parent = nullptr);
    ~DataConnection() override;

    // Tests shorten the wait of the passive ports opened after this.
    void setPassiveWait(int ms);
    void setTimeout(int seconds);
    void setStorageLimits(qint64 minFreeSpace, qint64 maxFileSize);
    // Bytes a second an upload must average over each timeout's span (0: a byte a span will do).
    void setMinimumRate(qint64 bytesPerSecond) { limits_.minRate = bytesPerSecond; }
    // Whether uploads are digested as they arrive; off, sha256() stays empty.
    void setDigestUploads(bool on) { digest_ = on; }
    // Tests hold the uploads' workers with this.
    void setWorkerGate(WorkerGate gate) { gate_ = std::move(gate); }

    // Passive connections from these load balancers are known by the client their header names.
    void setProxySources(const ProxySources &sources) { proxies_ = sources; }
    void aim(const QHostAddress &host, quint16 port);
    // Listens on local, on a port from first to last (0, 0: any), for one connection from peer.
    // Returns the port, or nothing when no port of the range could be had.
    std::optional<quint16> listen(const QHostAddress &local, const QHostAddress &peer,
                                  quint16 first = 0, quint16 last = 0);
    bool isAimed() const;
    // TLS with this configuration for the connections to come, or clear ones (nothing). A
    // passive connection already taken in with the other protection is dropped.
    void setProtection(std::optional<QSslConfiguration> tls);
    // A TLS connection must resume a session of the control connection whose TlsLink has this
    // id, or it carries nothing and its job ends in tlsNotResumed(); 0: any handshake will do.
    void requireSessionOf(quint64 control) { sessionOf_ = control; }
    void forget();  // abort() and no longer aimed anywhere

    // The facts of the MLSD listings to come (Listing::Fact bits).
    void setListingFacts(quint8 facts) { facts_ = facts; }
    void startListing(const QString &folder, const QDateTime &when,
                      ListingStyle style = ListingStyle::Long, QList<ListedFile> files = {});
    // Goes on from the first offset bytes of the partial or finished file (0: from scratch).
    void startUpload(const UploadTarget &target, bool ascii, qint64 offset = 0);
    // control: the client's own connection, looked at once more just before the file is renamed.
    void commitUpload(qintptr control = -1);
    void abort();
    bool isBusy() const { return listing() || upload(); }
    // Every byte has arrived and the upload is being synced and put in place.
    bool isFinishing() const { return upload() && !upload()->isReceiving(); }
    // The current or last upload's file was put in place under its name (over an earlier file of
    // it: replaced()), whether or not abort() came before the sync of that name ended.
    bool isStored() const { return upload_ ? upload_->isStored() : stored_; }
    bool replaced() const { return upload_ ? upload_->replaced() : replaced_; }
    // Bytes of the current or last upload that reached its file, counted as they arrive.
    qint64 received() const { return upload_ ? upload_->received() : received_; }
    // The last upload's file as stored: its SHA-256 in hexadecimal and its size (empty and 0 for
    // one that was not).
    QByteArray sha256() const { return upload_ ? upload_->sha256() : sha256_; }
    qint64 storedSize() const { return upload_ ? upload_->storedSize() : storedSize_; }
    // abort() would leave a partial file for the client to resume.
    bool keepsPartial() const { return upload() && upload()->keepsPartial(); }

private:
    enum class Mode { None, Active, Passive };

    ListingJob *listing() const;
    UploadJob *upload() const;
    // A listing, or an upload that still reads from the connection.
    bool transferring() const;
    void retireJobs();
    void begin();
    void adopt(QTcpSocket *socket);
    void closePassive();
    void onPassiveConnection();
    void readProxyHeader(QTcpSocket *socket);
    void acceptPassive(QTcpSocket *socket, const QHostAddress &from);
    void onTcpConnected();
    void startHandshake();
    void onEncrypted();
    void refuseNotResumed();
    void onConnected();
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onError();
    void timeOut();
    void closeSocket();

    // DataEvents, from the jobs
    void connectFailed() override;
    void tlsFailed() override;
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

    DataEvents &events_;
    QTcpSocket *dati = nullptr;
    TlsListener *passive_ = nullptr;
    QTimer *passiveWait_ = nullptr;
    QTimer *stall_ = nullptr;  // runs while a job waits for its connection or its next byte
    Mode mode_ = Mode::None;
    QHostAddress host_;
    ProxySources proxies_;  // passive connections from these carry the client's address first
    quint16 port_ = 0;
    bool accepted_ = false;   // passive: the client's connection is in dati
    bool connected_ = false;  // and encrypted, when protected: the job may run
    std::optional<QSslConfiguration> tls_;
    bool handshaking_ = false;
    quint64 sessionOf_ = 0;
    quint8 facts_ = Listing::AllFacts;
    bool notResumed_ = false;  // passive: the connection taken in was refused for that
    UploadLimits limits_;
    bool digest_ = false;
    WorkerGate gate_;
    QPointer<ListingJob> listing_;
    QPointer<UploadJob> upload_;
    qint64 received_ = 0;  // by the last upload, once it is deleted
    QByteArray sha256_;    // likewise
    qint64 storedSize_ = 0;
    bool stored_ = false;
    bool replaced_ = false;
};
