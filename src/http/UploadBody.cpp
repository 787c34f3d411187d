// SPDX-License-Identifier: Apache-2.0
// An HTTP body written through the store's upload file, with the store's limits and commit.
#include "UploadBody.h"

#include "Contract.h"
#include "Descriptors.h"
#include "DiskSync.h"
#include "FolderSync.h"
#include "PartialFile.h"
#include "PrefixRead.h"
#include "SyncWorkers.h"

#include <QtConcurrent/QtConcurrentRun>

UploadBody::UploadBody(Setup setup, QObject *parent)
    : QObject(parent),
      setup_(std::move(setup)),
      sync_(new QFutureWatcher<int>(this)),
      digest_(new QFutureWatcher<std::optional<QByteArray>>(this))
{
    storage_.setLimits(setup_.minFreeSpace, setup_.maxFileSize);
    connect(sync_, &QFutureWatcher<int>::finished, this, &UploadBody::onSynced);
    connect(digest_, &QFutureWatcher<std::optional<QByteArray>>::finished, this,
            &UploadBody::onDigested);
}

UploadBody::~UploadBody()
{
    if (file_.isOpen())
        cut();
}

UploadBody::Opened UploadBody::open()
{
    PartialFile::Claim claim = PartialFile::claim(setup_.target);
    if (!claim && setup_.resumable)
        return Opened::Busy;
    const qint64 offset = claim ? setup_.offset : 0;
    const UploadFile::Prepared prepared = UploadFile::prepare(setup_.target, offset, claim);
    std::optional<Sha256> digest;
    if (setup_.digest && offset == 0)
        digest.emplace();
    else if (setup_.digest)
        digest = setup_.digested;
    if (auto failure = file_.open(prepared, std::move(claim), false, std::move(digest))) {
        openError_ = failure;
        return Opened::Failed;
    }
    storage_.begin(setup_.target.folderPath());
    return Opened::Ok;
}

bool UploadBody::write(const QByteArray &bytes)
{
    KESTRUNE_EXPECT(file_.isOpen() && !completing_);
    if (auto failure = file_.write(bytes)) {
        fail(*failure);
        return false;
    }
    verdict_ = storage_.check(file_.size());
    if (verdict_ == StorageVerdict::Fits)
        return true;
    // A file that can never fit is not worth resuming; one that ran out of room keeps what it
    // went on from.
    size_ = setup_.offset;
    if (verdict_ == StorageVerdict::NoSpace)
        file_.giveBack();
    else
        file_.discard();
    kept_ = setup_.resumable && verdict_ == StorageVerdict::NoSpace && setup_.offset > 0;
    return false;
}

void UploadBody::fail(const SystemError &failure)
{
    error_ = failure;
    size_ = setup_.offset;
    if (failure.isNoSpace()) {
        verdict_ = StorageVerdict::NoSpace;
        file_.giveBack();
    } else {
        file_.discard();
    }
    kept_ = false;
}

void UploadBody::pause()
{
    if (!file_.isOpen())
        return;
    if (auto failure = file_.finishWriting()) {
        fail(*failure);
        return;
    }
    size_ = file_.size();
    kept_ = file_.keepsPartial();
    if (const Sha256 *digest = file_.digest(); digest && kept_)
        paused_ = *digest;
    file_.close();
}

void UploadBody::cut()
{
    if (!file_.isOpen() || completing_)
        return;
    if (setup_.resumable) {
        pause();
        return;
    }
    size_ = 0;
    file_.discard();
    kept_ = false;
}

void UploadBody::complete(bool wantDigest)
{
    KESTRUNE_EXPECT(file_.isOpen() && !completing_);
    if (auto failure = file_.finishWriting()) {
        fail(*failure);
        emit completed(error_);
        return;
    }
    completing_ = true;
    size_ = file_.size();
    if (const Sha256 *digest = file_.digest()) {
        sha256_ = digest->hex();
    } else if (wantDigest) {
        // The worker reads a descriptor of its own and closes it itself.
        const qintptr copy = Descriptors::duplicate(file_.handle());
        digest_->setFuture(QtConcurrent::run(&receiveWorkers(), [copy, length = size_] {
            Sha256 digest;
            const auto add = [&digest](QByteArrayView bytes) { digest.add(bytes); };
            if (copy < 0 || PrefixRead::feedAndClose(copy, length, add) != 0)
                return std::optional<QByteArray>();
            return std::optional(digest.hex());
        }));
        return;
    }
    sync();
}

void UploadBody::onDigested()
{
    if (!completing_)
        return;
    // A file that cannot be read back is still stored: only its digest stays unknown.
    sha256_ = digest_->result().value_or(QByteArray());
    sync();
}

// The sync waits for the disk; on a worker it holds up no other client.
void UploadBody::sync()
{
    const qintptr descriptor = Descriptors::duplicate(file_.handle());
    sync_->setFuture(QtConcurrent::run(&syncWorkers(), [descriptor] {
        return descriptor < 0 ? -1 : DiskSync::syncAndClose(descriptor);
    }));
}

void UploadBody::onSynced()
{
    const int result = sync_->result();
    if (result > 0) {
        fail(SystemError::fromErrno(result));
        completing_ = false;
        emit completed(error_);
        return;
    }
    if (result == 0)
        file_.markSynced();
    const QString folder = file_.target().folderPath();
    if (auto failure = file_.commit()) {
        file_.close();
        completing_ = false;
        error_ = failure;
        emit completed(error_);
        return;
    }
    // The new name is only safe once its folder is synced too.
    FolderSync::shared().request(folder, this, [this](int failure) {
        completing_ = false;
        if (failure != 0)
            error_ = SystemError::fromErrno(failure);
        emit completed(error_);
    });
}
