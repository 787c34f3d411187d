// SPDX-License-Identifier: Apache-2.0
// What the data connection and its jobs tell the session: the one way they report.
#pragma once

#include "StorageGuard.h"
#include "SystemError.h"

#include <QHostAddress>
#include <functional>

// Each job ends in exactly one of connectFailed(), tlsFailed(), tlsNotResumed(), listingFinished(),
// uploadFinished(), uploadFailed(), uploadRefused(), uploadCut(), uploadUnconfirmed() or
// transferTimedOut(); one that is aborted ends in none. All of them come on the event loop's thread, from inside a call of the
// data path, which is in a state the receiver may call on again: it may start, commit or abort a
// job.
class DataEvents {
public:
    virtual ~DataEvents() = default;

    virtual void connectFailed() = 0;
    // The TLS handshake of the data connection failed.
    virtual void tlsFailed() = 0;
    // The data connection's TLS handshake did not resume its control connection's session, which
    // was required: a failed handshake, unless the receiver tells it apart.
    virtual void tlsNotResumed() { tlsFailed(); }
    virtual void listingFinished(bool complete) = 0;
    virtual void uploadOpened() = 0;
    // Bytes stored so far: at most ten times a second while data arrives, and once at its end.
    virtual void uploadGrew(qint64 bytes) = 0;
    // Every byte has arrived: the receiver answers with commitUpload() or abort().
    virtual void uploadReceived() = 0;
    // Synced, in place under its name, and the name synced too.
    virtual void uploadFinished() = 0;
    // keptPartial: what arrived stays in the partial file for a resumed upload.
    virtual void uploadFailed(const SystemError &error, bool keptPartial) = 0;
    virtual void uploadRefused(StorageVerdict verdict) = 0;
    // The TLS stream ended without the client's close_notify: anyone on the way may have cut it
    // short, so what arrived is only kept for resuming (keptPartial) and replaces no file.
    virtual void uploadCut(bool keptPartial) = 0;
    // The receiver's client had gone by the time every byte was synced: what arrived is only kept
    // for resuming (keptPartial), and replaces no file.
    virtual void uploadUnconfirmed(bool keptPartial) = 0;
    virtual void transferTimedOut(bool keptPartial) = 0;
    // A stranger tried the passive port; the connection goes on waiting for the client.
    virtual void refusedConnection(const QHostAddress &address) = 0;
};

// The work the upload's worker threads do, in the order an upload may need it: FolderSync comes
// once the file is in place.
enum class WorkerStage { Round, Sync, FolderSync };
// Called by each worker as it starts, on its own thread. Tests hold a worker there, to end the
// upload while it works; the program sets none.
using WorkerGate = std::function<void(WorkerStage)>;
