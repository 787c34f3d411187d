// SPDX-License-Identifier: Apache-2.0
// One upload's way from the data connection to its file: rounds, sync and commit.
#pragma once

#include "DataEvents.h"
#include "PeerReset.h"
#include "SocketSplice.h"
#include "StorageGuard.h"
#include "UploadFile.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <memory>

class QTcpSocket;
class QTimer;

// The operator's guards on an upload: free space to keep (-1: the default), largest file (0:
// none), and the bytes a second it must average over each span of the stall timer (0: any).
struct UploadLimits {
    qint64 minFreeSpace = -1;
    qint64 maxFileSize = 0;
    qint64 minRate = 0;
};

// Lifecycle: made when STOR or APPE is answered, which claims the target's partial file at once.
// start() once the connection is made (and encrypted): the file is opened (a resume goes on from
// the partial file, cut back to the offset named; nothing is ever copied from a finished file,
// and, when it is digested, the bytes it goes on from are first digested on a worker), and then
// what arrives is written (and digested, when asked), spliced on receiveWorkers() where the
// platform allows. When
// the client closes (closed()), the last bytes are taken and uploadReceived() asks the owner to
// commit() the file or to cancel() it. Committing is one trip of a worker (FileCommit): the
// file's data synced, the owner's client looked at once more, the file renamed into place and its
// folder synced; then uploadFinished().
// The states follow one another in this order, each but the first optional, and any of them may
// end the job: Waiting, Receiving, Received, Committing, Ended. Ended is final.
// Threads: every member is the event loop's. Each worker is given what it touches and nothing
// else. The commit's worker holds the FileCommit, which cancel() stops without waiting for the
// disk: the file is then either in place (isStored()) or still the partial file. A round touches
// the socket's and the file's descriptors and the splice's pipe: every path that closes one of
// them, and the destructor, first waits for the round.
class UploadJob : public QObject {
    Q_OBJECT
public:
    enum class State { Waiting, Receiving, Received, Committing, Ended };
    struct Setup {
        UploadTarget target;
        bool ascii = false;
        qint64 offset = 0;  // goes on from the first offset bytes of the partial or finished file
        UploadLimits limits;
        WorkerGate gate;
        bool digest = false;  // digest the file's bytes as they arrive
    };

    UploadJob(Setup setup, DataEvents &events, QObject *parent = nullptr);
    ~UploadJob() override;

    // stall runs while the client owes the job bytes: one, or with a minimum rate what that rate
    // comes to over the timer's span. The job restarts it each time they have come.
    void start(QTcpSocket *socket, QTimer *stall);
    void readAvailable();
    // The connection is closed: the client's end, or a reset when it gave up midway. Under TLS an
    // end without the client's close_notify is a cut, whoever made it.
    void closed();
    // Under TLS the peer's end came, as an error: with close_notify the upload has ended whole.
    void remoteClosed();
    // control: the owner's connection to its client, looked at once more just before the rename,
    // after the sync: a client gone by then never meant the upload to end here (-1: not looked).
    void commit(qintptr control = -1);
    void fail(const SystemError &error);
    // Ends the job with no event. What arrived stays in the partial file for resuming.
    void cancel();

    State state() const { return state_; }
    bool isRunning() const { return state_ != State::Ended; }
    // Still reading from the connection, or waiting to.
    bool isReceiving() const { return state_ <= State::Receiving; }
    qint64 received() const { return received_; }
    // cancel() would leave a partial file for the client to resume.
    bool keepsPartial() const { return file_.keepsPartial(); }
    // The file is in place under its name, though its job may have been cancelled before the
    // folder's sync confirmed it; replaced(): over an earlier file of that name.
    bool isStored() const { return stored_; }
    bool replaced() const { return replaced_; }
    // Once stored: the file's SHA-256 in hexadecimal (empty when not digested) and its size; empty
    // and 0 before.
    const QByteArray &sha256() const { return sha256_; }
    qint64 storedSize() const { return storedSize_; }

private:
    struct PrefixDigest {
        int error = 0;
        std::shared_ptr<Sha256> digest;
    };
    void moveTo(State next);
    void digestPrefix(const UploadFile::Prepared &prepared);
    void onPrefixDigested();
    void openPrepared(const UploadFile::Prepared &prepared, std::optional<Sha256> before);
    void reportProgress();
    void startRound();
    qint64 roundLimit() const;
    void onRound();
    void finishRound();
    void dropRound();
    bool afterRound(const SocketSplice::Result &result);
    void stopDirect();
    void interrupt();
    bool stored(qint64 bytes);
    qint64 owedPerSpan() const;
    void onCommitted();
    void failCommit(const SystemError &error);
    void takeStored(bool replaced);

    Setup setup_;
    DataEvents &events_;
    QTcpSocket *socket_ = nullptr;
    QTimer *stall_ = nullptr;
    QTimer *pull_ = nullptr;  // runs while an upload is spliced
    QFutureWatcher<SocketSplice::Result> *round_ = nullptr;
    QFutureWatcher<FileCommit::Result> *commit_ = nullptr;
    std::shared_ptr<FileCommit> trip_;  // while Committing
    QFutureWatcher<PrefixDigest> *prefix_ = nullptr;
    UploadFile::Prepared prepared_;  // while the bytes a resume goes on from are digested
    State state_ = State::Waiting;
    PartialFile::Claim claim_;  // until the file is open
    UploadFile file_;
    StorageGuard storage_;
    qint64 received_ = 0;
    qint64 sinceStall_ = 0;  // bytes since the stall timer was last restarted
    QElapsedTimer sinceProgress_;
    PeerReset peerReset_;
    bool endedCleanly_ = false;  // TLS: the client's close_notify came
    SocketSplice splice_;        // open while the upload goes from the socket to its file directly
    bool inRound_ = false;
    qint64 held_ = 0;  // what Qt had read ahead when the round began, and the round writes first
    bool pulling_ = false;  // the socket wakes the job for any byte, not SpliceWakeAt
    QByteArray sha256_;
    qint64 storedSize_ = 0;
    bool stored_ = false;
    bool replaced_ = false;
    bool announced_ = false;  // uploadOpened() has been sent
};
