// SPDX-License-Identifier: Apache-2.0
// One HTTP request body on its way into the store: written, bounded, synced and committed.
#pragma once

#include "Sha256.h"
#include "StorageGuard.h"
#include "SystemError.h"
#include "UploadFile.h"

#include <QFutureWatcher>
#include <QObject>
#include <optional>

// Lifecycle: made for a PUT or a tus PATCH whose headers passed every check; open() claims the
// target's partial file and opens it at offset (a tus upload goes on from its partial file, which
// must be free: Busy otherwise; a PUT that finds it taken writes a private file, as a second FTP
// upload of one name does). write() takes the body as it comes and refuses it once it outgrows
// the disk's room or the largest file. pause() ends a tus request that did not bring the last
// byte: what came stays in the partial file. complete() is for the last byte: the file is synced
// on the store's sync workers, renamed over its target and its folder synced; completed() then
// says how. cut() ends a body the client did not finish: a tus upload keeps it for a later PATCH,
// a PUT leaves nothing. Every member is the event loop's.
// The file's SHA-256 is taken as its bytes arrive when the setup asks for it (an upload hook
// wants it for every file, a client may ask for it): a tus upload carries the digest of what
// earlier requests brought from one request to the next. When complete() wants a digest that was
// not taken so (an earlier request did not ask, or its digest was lost), the file is read once on
// a worker before its sync, mostly from the system's cache.
class UploadBody : public QObject {
    Q_OBJECT
public:
    enum class Opened { Ok, Busy, Failed };
    struct Setup {
        UploadTarget target;
        qint64 offset = 0;
        qint64 minFreeSpace = -1;
        qint64 maxFileSize = 0;
        bool resumable = false;  // tus: the partial file is the upload's, kept between requests
        bool digest = false;     // take the SHA-256 as the bytes arrive
        std::optional<Sha256> digested;  // of the offset bytes the upload goes on from
    };

    explicit UploadBody(Setup setup, QObject *parent = nullptr);
    ~UploadBody() override;

    Opened open();
    std::optional<SystemError> openError() const { return openError_; }
    // False when the bytes could not be stored; verdict() or error() says why, and the file is
    // given back as the store's rules say.
    bool write(const QByteArray &bytes);
    StorageVerdict verdict() const { return verdict_; }
    std::optional<SystemError> error() const { return error_; }
    void pause();
    // wantDigest: sha256() is to be known once completed, even if it was not taken as the bytes
    // arrived.
    void complete(bool wantDigest = false);
    void cut();
    // Bytes in the file: the offset it went on from and what came since.
    qint64 size() const { return file_.isOpen() ? file_.size() : size_; }
    bool keepsPartial() const { return kept_; }
    // After pause(): the digest of every byte kept, when it was taken as they arrived.
    const std::optional<Sha256> &pausedDigest() const { return paused_; }
    // Once completed: the file's SHA-256 in hexadecimal; empty when it was not wanted.
    const QByteArray &sha256() const { return sha256_; }

signals:
    // After complete(): nothing when the file is in place under its name, else why not.
    void completed(std::optional<SystemError> error);

private:
    void sync();
    void onDigested();
    void onSynced();
    void fail(const SystemError &error);

    Setup setup_;
    UploadFile file_;
    StorageGuard storage_;
    QFutureWatcher<int> *sync_ = nullptr;
    QFutureWatcher<std::optional<QByteArray>> *digest_ = nullptr;
    std::optional<Sha256> paused_;
    QByteArray sha256_;
    std::optional<SystemError> openError_;
    std::optional<SystemError> error_;
    StorageVerdict verdict_ = StorageVerdict::Fits;
    qint64 size_ = 0;
    bool kept_ = false;
    bool completing_ = false;
};
