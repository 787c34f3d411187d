// SPDX-License-Identifier: Apache-2.0
// Sends a folder's listing only as fast as the client takes it.
#include "ListingJob.h"

#include "Contract.h"
#include "DataTuning.h"

#include <QSslSocket>

using namespace DataTuning;

ListingJob::ListingJob(const QString &folder, const QDateTime &when, ListingStyle style,
                       QList<ListedFile> files, DataEvents &events, QObject *parent)
    : QObject(parent),
      events_(events),
      folder_(folder),
      when_(when),
      style_(style),
      files_(std::move(files))
{
}

void ListingJob::readFolder()
{
    stream_.emplace(folder_, when_, style_, std::move(files_), facts_);
    send();  // the connection may have been made meanwhile
}

void ListingJob::start(QTcpSocket *socket)
{
    KESTRUNE_EXPECT(running_ && !socket_);
    socket_ = socket;
    send();
}

qint64 ListingJob::unsentBytes() const
{
    const auto *tls = qobject_cast<const QSslSocket *>(socket_);
    return socket_->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

// One piece at a time: the next comes with bytesWritten(), so other clients' commands are
// answered between pieces of even the largest listing.
void ListingJob::send()
{
    if (!running_ || !socket_ || !stream_ || allTaken_ || unsentBytes() >= ListingBuffer)
        return;
    KESTRUNE_EXPECT_OWN_THREAD(socket_);
    const QByteArray lines = stream_->take(ListingChunk);
    if (lines.isEmpty()) {
        allTaken_ = true;
        socket_->disconnectFromHost();
        return;
    }
    socket_->write(lines);
}

void ListingJob::closed()
{
    end(allTaken_ && socket_ && socket_->bytesToWrite() == 0);
}

void ListingJob::end(bool complete)
{
    KESTRUNE_EXPECT(running_);
    running_ = false;
    events_.listingFinished(complete);
}
