// The data connection `dati`: made by PORT or EPRT (active) or PASV or EPSV (passive), carrying
// one listing or one upload.
#pragma once

#include "Listing.h"
#include "PeerReset.h"
#include "SocketSplice.h"
#include "StorageGuard.h"
#include "SystemError.h"
#include "UploadFile.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;
class TlsListener;

// Lifecycle: aim() names the client's address and port for an active connection, or listen()
// opens a passive port that only the client's own address may connect to. startListing() or
// startUpload() then runs one job on that connection, which ends in exactly one of the signals
// below; abort() ends a job with no signal. An upload claims its partial file at once, prepares it
// once connected (off the event loop when that copies a finished file), and then writes what
// arrives. When the client closes the connection after sending, the upload is synced to disk off
// the event loop, and then uploadReceived() asks the owner to commitUpload() it, or to abort() it
// when the client turns out to be gone. Committing renames the file into place and then waits for
// a sync of its folder (shared with other uploads, see FolderSync) before uploadFinished(). An
// upload cut short keeps its partial file for resuming; one that could not be written leaves
// nothing. An upload that breaks the operator's storage limits ends in uploadRefused(); a
// transfer whose connection is not made, or moves no byte, within the timeout ends in
// transferTimedOut().
// Under setProtection() every connection, made out or taken in, runs a TLS handshake with the
// channel as the TLS server before its job starts; a failed one ends the job with tlsFailed().
class DataChannel : public QObject {
    Q_OBJECT
public:
    // How long a data connection may take to be made, or go without moving a byte.
    static constexpr int DefaultTimeout = 60;

    explicit DataChannel(QObject *parent = nullptr);
    ~DataChannel() override;

    // Tests shorten the wait of the passive ports opened after this.
    void setPassiveWait(int ms);
    void setTimeout(int seconds);
    void setStorageLimits(qint64 minFreeSpace, qint64 maxFileSize);

    void aim(const QHostAddress &host, quint16 port);
    // Listens on local, on a port from first to last (0, 0: any), for one connection from peer.
    // Returns the port, or nothing when no port of the range could be had.
    std::optional<quint16> listen(const QHostAddress &local, const QHostAddress &peer,
                                  quint16 first = 0, quint16 last = 0);
    bool isAimed() const;
    // TLS with this configuration for the connections to come, or clear ones (nothing). A
    // passive connection already taken in with the other protection is dropped.
    void setProtection(std::optional<QSslConfiguration> tls);
    void forget();  // abort() and no longer aimed anywhere

    void startListing(const QString &folder, const QDateTime &when,
                      ListingStyle style = ListingStyle::Long);
    // Goes on from the first offset bytes of the partial or finished file (0: from scratch).
    void startUpload(const UploadTarget &target, bool ascii, qint64 offset = 0);
    void commitUpload();
    void abort();
    bool isBusy() const { return job_ != Job::None; }
    // Every byte has arrived and the upload is being synced and put in place.
    bool isFinishing() const { return job_ >= Job::Syncing; }
    // The upload's file is in place under its name; only the sync of that name is awaited.
    bool isStored() const { return job_ == Job::Stored; }
    // Bytes of the current or last upload that reached its file, counted as they arrive.
    qint64 received() const { return received_; }
    // abort() would leave a partial file for the client to resume.
    bool keepsPartial() const { return job_ != Job::Listing && file_.keepsPartial(); }

signals:
    void connectFailed();
    void tlsFailed();
    void listingFinished(bool complete);
    void uploadOpened();
    // Bytes stored so far: at most ten times a second while data arrives, and once at its end.
    void uploadProgress(qint64 bytes);
    void uploadReceived();
    void uploadFinished();
    // keptPartial: what arrived stays in the partial file for a resumed upload.
    void uploadFailed(const SystemError &error, bool keptPartial);
    void uploadRefused(StorageVerdict verdict);
    void transferTimedOut(bool keptPartial);
    // A stranger tried the passive port; the channel goes on waiting for the client.
    void refusedConnection(const QHostAddress &address);

private:
    // In order: every job from Syncing on has all its bytes.
    enum class Job { None, Listing, Upload, Syncing, Received, Stored };
    enum class Mode { None, Active, Passive };

    void start(Job job);
    void begin();
    void adopt(QTcpSocket *socket);
    void closePassive();
    void onPassiveConnection();
    void onTcpConnected();
    void startHandshake();
    void onEncrypted();
    void onConnected();
    void openPrepared(const UploadFile::Prepared &prepared);
    qint64 unsentBytes() const;
    void sendListing();
    void onReadyRead();
    void startRound();
    void onRound(quint64 round);
    void finishRound();
    void dropRound();
    bool afterRound(const SocketSplice::Result &result);
    void stopDirect();
    bool stored(qint64 bytes);
    void onDisconnected();
    void onSynced();
    void onNameSynced(quint64 commit, int error);
    void onError();
    void failUpload(const SystemError &error);
    void timeOut();

    QTcpSocket *dati = nullptr;
    TlsListener *passive_ = nullptr;
    QTimer *passiveWait_ = nullptr;
    QTimer *stall_ = nullptr;  // runs while a job waits for its connection or its next byte
    QTimer *pull_ = nullptr;   // runs while an upload is spliced
    QFutureWatcher<UploadFile::Prepared> *prepare_ = nullptr;
    QFutureWatcher<int> *sync_ = nullptr;
    Mode mode_ = Mode::None;
    QHostAddress host_;
    quint16 port_ = 0;
    bool accepted_ = false;  // passive: the client's connection is in dati
    Job job_ = Job::None;
    bool connected_ = false;  // and encrypted, when protected: the job may run
    std::optional<QSslConfiguration> tls_;
    bool handshaking_ = false;
    bool endedCleanly_ = false;  // TLS: the client's end (close_notify or FIN) came, no reset
    std::optional<ListingStream> listing_;
    UploadTarget target_;
    bool ascii_ = false;
    qint64 offset_ = 0;
    PartialFile::Claim claim_;  // from startUpload() until the file is open
    UploadFile file_;
    qint64 received_ = 0;
    quint64 commits_ = 0;  // tells the answer for this upload's folder sync from a late one
    QElapsedTimer sinceProgress_;
    StorageGuard storage_;
    PeerReset peerReset_;
    SocketSplice splice_;  // open while an upload goes from the socket to its file directly
    // The splice running on a worker (at most one), which writes the held bytes Qt read ahead of
    // it before the rest. Until its result is handled it owns the socket's and the file's
    // descriptors: nothing closes them before waiting for it.
    QFuture<SocketSplice::Result> round_;
    bool inRound_ = false;
    quint64 rounds_ = 0;  // tells the current round's result from that of one dropped
    qint64 held_ = 0;
    bool pulling_ = false;  // the socket wakes the channel for any byte, not SpliceWakeAt
};
