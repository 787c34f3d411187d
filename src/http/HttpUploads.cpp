// SPDX-License-Identifier: Apache-2.0
// The routes of an HTTP connection: the page, PUT and tus, each on the store's rules.
#include "HttpConnection.h"

#include "Contract.h"
#include "DiskSpace.h"
#include "Endpoint.h"
#include "FolderHandle.h"
#include "FtpServer.h"
#include "HttpPage.h"
#include "HttpServer.h"
#include "PartialFile.h"
#include "PeerAddress.h"
#include "StatusText.h"
#include "StorageGuard.h"
#include "UploadBody.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>


// The client's path as folder names: "." and ".." and empty names are refused rather than
// resolved (clients resolve them before they send), as is a backslash, which some systems read
// as a separator. Each name is checked by the store.
std::optional<QStringList> HttpConnection::pathSegments(const QString &path, bool folder)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(path.toLatin1()));
    QStringList segments = decoded.split(u'/');
    if (segments.isEmpty() || !segments.first().isEmpty() || decoded.contains(u'\\')) {
        refuse(400, "This name is not allowed.");
        return std::nullopt;
    }
    segments.removeFirst();
    if (folder && !segments.isEmpty() && segments.last().isEmpty())
        segments.removeLast();
    for (const QString &segment : std::as_const(segments)) {
        if (segment.isEmpty() || segment == u"." || segment == u"..") {
            refuse(400, "This name is not allowed.");
            return std::nullopt;
        }
    }
    return segments;
}

bool HttpConnection::refuseName(UploadStore::Refusal refusal)
{
    switch (refusal) {
    case UploadStore::Refusal::NameNotAllowed:
        refuse(400, "This name is not allowed: it holds a character no file name may have, or a "
                    "part longer than 255 bytes.");
        break;
    case UploadStore::Refusal::TooDeep:
        refuse(400, "This name is too long, or its folders too deep.");
        break;
    case UploadStore::Refusal::OutsideRoot:
        refuse(400, "This name leads outside the upload folder.");
        break;
    case UploadStore::Refusal::Protected:
        refuse(403, "This file may not be replaced.");
        break;
    case UploadStore::Refusal::PartialName:
        refuse(400, "Names of unfinished uploads are the server's own.");
        break;
    }
    return false;
}

bool HttpConnection::checkRoom(const UploadTarget &target, qint64 length)
{
    const qint64 largest = store_.maxFileSize();
    if (largest > 0 && length > largest) {
        refuse(413, "This file is larger than the largest file the server takes.");
        return false;
    }
    bool room = store_.hasRoom(target);
    if (room && length > 0 && store_.minFreeSpace() != 0) {
        if (const auto space = DiskSpace::of(store_.root()))
            room = space->available - length >
                   StorageGuard::spaceToKeep(store_.minFreeSpace(), space->total);
    }
    if (!room)
        refuse(507, "There is not enough free space on the server for this file.");
    return room;
}

// The target of an upload of below inside folder (which is there): every name checked, the
// limits on size and room met, and only then the missing folders of below made.
std::optional<UploadTarget> HttpConnection::targetFor(const QStringList &folder,
                                                      const QStringList &below, qint64 length)
{
    const QStringList all = folder + below;
    const QString path = ClientPath::display(all);
    auto resolved = store_.resolveUpload({}, path);
    if (const auto *refusal = std::get_if<UploadStore::Refusal>(&resolved)) {
        refuseName(*refusal);
        return std::nullopt;
    }
    if (!checkRoom(std::get<UploadTarget>(resolved), length))
        return std::nullopt;
    for (qsizetype depth = folder.size() + 1; depth < all.size(); ++depth) {
        const QStringList segments = all.first(depth);
        if (!store_.checkFolder(segments))
            continue;
        auto made = store_.resolveNewFolder(all.first(depth - 1), all[depth - 1]);
        if (const auto *refusal = std::get_if<UploadStore::Refusal>(&made)) {
            refuseName(*refusal);
            return std::nullopt;
        }
        if (store_.makeFolder(std::get<ClientPath::Segments>(made))) {
            refuse(409, "A folder of this name cannot be made here.");
            return std::nullopt;
        }
    }
    resolved = store_.resolveUpload({}, path);
    if (const auto *refusal = std::get_if<UploadStore::Refusal>(&resolved)) {
        refuseName(*refusal);
        return std::nullopt;
    }
    return std::get<UploadTarget>(resolved);
}

void HttpConnection::routeGet(const QString &path)
{
    if (path.startsWith(u"/-/")) {
        if (auto asset = HttpPage::asset(path.mid(3)))
            respond(*asset);
        else
            refuse(404, "There is nothing here.");
        return;
    }
    if (!path.endsWith(u'/')) {
        refuse(404, "There is nothing here.");
        return;
    }
    const auto segments = pathSegments(path, true);
    if (!segments)
        return;
    if (!segments->isEmpty() && store_.checkFolder(*segments))
        respond(HttpPage::noSuchFolder());
    else
        respond(HttpPage::page());
}

void HttpConnection::routePut(const QString &path)
{
    if (path.endsWith(u'/')) {
        refuse(400, "Name the file after its folder.");
        return;
    }
    if (!request_.contentLength && !request_.chunked) {
        refuse(411, "The upload does not say its length.");
        return;
    }
    const auto segments = pathSegments(path, false);
    if (!segments)
        return;
    const qint64 length = request_.chunked ? -1 : qint64(*request_.contentLength);
    const auto target = targetFor({}, *segments, length);
    if (!target || !openBody(*target, 0, false))
        return;
    body_ = Body::Put;
    bodyLimit_ = length;
    beginRecord(*target, 0, putRecord_);
}

// Claims and opens the upload's file; answers the request when that cannot be done.
bool HttpConnection::openBody(const UploadTarget &target, qint64 offset, bool resumable,
                              std::optional<Sha256> digested)
{
    const SessionLimits &limits = server_.host().limits();
    auto *upload = new UploadBody({target, offset, limits.minFreeSpace, limits.maxFileSize,
                                   resumable, digestWanted(), std::move(digested)},
                                  this);
    switch (upload->open()) {
    case UploadBody::Opened::Ok:
        break;
    case UploadBody::Opened::Busy:
        delete upload;
        refuse(409, "Another request is writing this upload.");
        return false;
    case UploadBody::Opened::Failed: {
        const SystemError error = *upload->openError();
        delete upload;
        if (error.isNoSpace())
            refuse(507, "There is not enough free space on the server for this file.");
        else
            refuse(500, "The file could not be written on the server.");
        return false;
    }
    }
    upload_ = upload;
    connect(upload_, &UploadBody::completed, this, [this](std::optional<SystemError> error) {
        onCompleted(error ? std::optional(error->text()) : std::nullopt);
    });
    target_ = target;
    received_ = 0;
    sinceStall_ = 0;
    sinceProgress_.start();
    stallTimer_->start();
    if (request_.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

// The request's body has ended with every byte it said it would bring.
void HttpConnection::bodyEnded()
{
    stallTimer_->stop();
    if (body_ == Body::Tus) {
        TusUploads::Entry *entry = server_.tus().find(tusId_, QDateTime::currentDateTime());
        KESTRUNE_EXPECT(entry && entry->busy);
        if (upload_->size() < entry->length) {
            upload_->pause();
            entry->offset = upload_->size();
            entry->digest = upload_->pausedDigest();
            entry->record.bytes += std::exchange(received_, 0);
            bookPartial();
            entry->busy = false;
            tusTouched(*entry);
            upload_->deleteLater();
            upload_ = nullptr;
            body_ = Body::None;
            HttpResponse response{creating_ ? 201 : 204, {}, {}, false};
            if (creating_)
                response.with("Location", "/files/" + tusId_.toLatin1());
            response.with("Upload-Offset", QByteArray::number(entry->offset))
                .with("Upload-Expires", HttpResponse::date(entry->expires));
            respond(response);
            return;
        }
    }
    replacing_ = store_.fileExists(target_);
    waiting_ = true;
    upload_->complete(digestWanted());
}

// A hook needs every file's digest; a client asks for it as RFC 9530 says ("sha-256=N", N from 1
// to 10; 0 declines it), as the page does. Nobody else pays for it.
bool HttpConnection::digestWanted() const
{
    if (server_.host().limits().digestUploads)
        return true;
    const QList<QByteArray> members = request_.header("Want-Repr-Digest").split(',');
    return std::any_of(members.begin(), members.end(), [](const QByteArray &member) {
        const QList<QByteArray> pair = member.trimmed().split('=');
        return pair.size() == 2 && pair[0].trimmed().toLower() == "sha-256" &&
               pair[1].trimmed().toInt() > 0;
    });
}

void HttpConnection::onCompleted(std::optional<QString> failure)
{
    waiting_ = false;
    UploadRecord *record = currentRecord();
    if (!record)
        record = &putRecord_;
    const Body body = std::exchange(body_, Body::None);
    const qint64 size = upload_->size();
    const QByteArray sha256 = upload_->sha256();
    upload_->deleteLater();
    upload_ = nullptr;
    HttpResponse response;
    if (failure) {
        endRecord(*record, UploadRecord::Result::Discarded, *failure);
        response = HttpResponse::refusal(500, "The file could not be stored on the server.");
    } else {
        record->size = size;
        record->sha256 = sha256;
        endRecord(*record, replacing_ ? UploadRecord::Result::Replaced : UploadRecord::Result::Stored);
        server_.host().partialLedger().forget(target_);
        response.status = body == Body::Put || creating_ ? 201 : 204;
        response.with("Upload-Result", replacing_ ? "replaced" : "stored");
        if (!sha256.isEmpty())
            response.with("Repr-Digest",
                          "sha-256=:" + QByteArray::fromHex(sha256).toBase64() + ':');
        if (body == Body::Tus) {
            response.with("Upload-Offset", QByteArray::number(size));
            if (creating_)
                response.with("Location", "/files/" + tusId_.toLatin1());
        }
    }
    if (body == Body::Tus)
        server_.tus().remove(tusId_);
    if (closing_) {
        finish();
        return;
    }
    respond(response);
    process();
}

// The body ended before its end: a tus upload keeps what came for a later PATCH, a PUT nothing.
void HttpConnection::cutBody(const QString &reason)
{
    if (!upload_ || waiting_)
        return;
    stallTimer_->stop();
    upload_->cut();
    const bool kept = upload_->keepsPartial();
    UploadRecord *record = currentRecord();
    if (body_ == Body::Tus) {
        if (TusUploads::Entry *entry = server_.tus().find(tusId_, QDateTime::currentDateTime())) {
            entry->offset = upload_->size();
            entry->digest = upload_->pausedDigest();
            entry->busy = false;
            tusTouched(*entry);
        }
    }
    if (record)
        endRecord(*record, UploadRecord::Result::Discarded,
                  reason + (kept ? QStringLiteral("; kept for resuming") : QString()));
    if (kept)
        bookPartial();
    upload_->deleteLater();
    upload_ = nullptr;
    body_ = Body::None;
}

// The client answers for the partial file it leaves, between a tus upload's requests too: past
// its address's bound, its oldest go first.
void HttpConnection::bookPartial()
{
    const QString from = plainAddress(address_).toString();
    for (const QString &path : server_.host().partialLedger().kept(from, target_))
        server_.host().report(
            {label() + "Partial file removed, over what one address may keep - " + path,
             StatusPicture::Image4});
}

UploadRecord *HttpConnection::currentRecord()
{
    if (body_ == Body::Put)
        return &putRecord_;
    if (body_ == Body::Tus) {
        if (TusUploads::Entry *entry = server_.tus().find(tusId_, QDateTime::currentDateTime()))
            return &entry->record;
    }
    return nullptr;
}

void HttpConnection::beginRecord(const UploadTarget &target, qint64 offset, UploadRecord &record)
{
    if (record.id != 0 && record.result == UploadRecord::Result::Running)
        return;  // a tus upload's next request goes on with the same record
    record = UploadRecord{};
    record.id = nextUploadId();
    record.started = QDateTime::currentDateTime();
    record.client = endpointText(address_, port_);
    record.address = plainAddress(address_).toString();
    record.user = user_;
    record.path = target.clientPath();
    record.hostPath = target.hostPath();
    record.resumedFrom = offset;
    record.protocol = QStringLiteral("HTTP");
    server_.host().frontEndUploadStarted(record);
    server_.host().report({label() + "Ricezione file - " + target.clientPath(), StatusPicture::Image1});
}

void HttpConnection::progress(UploadRecord &record)
{
    if (sinceProgress_.elapsed() < 100)
        return;
    sinceProgress_.restart();
    server_.host().frontEndUploadProgress(record.id, record.bytes + received_);
}

void HttpConnection::endRecord(UploadRecord &record, UploadRecord::Result result,
                               const QString &reason)
{
    if (record.id == 0 || record.result != UploadRecord::Result::Running)
        return;
    record.result = result;
    record.reason = reason;
    record.bytes += received_;
    received_ = 0;
    record.ended = QDateTime::currentDateTime();
    server_.host().frontEndUploadEnded(address_, record);
    if (result != UploadRecord::Result::Discarded)
        server_.host().report({label() + "End upload - HTTP - " + dateTimeText(record.ended),
                               StatusPicture::Image3});
}
