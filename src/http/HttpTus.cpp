// SPDX-License-Identifier: Apache-2.0
// The tus 1.0 routes of an HTTP connection: core, creation, creation-with-upload, termination,
// expiration.
#include "HttpConnection.h"

#include "FolderHandle.h"
#include "FtpServer.h"
#include "HostPath.h"
#include "HttpServer.h"
#include "PartialFile.h"
#include "UploadBody.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace {

// An upload nobody touches expires with its partial file's sweep, or after a week when partial
// files are never swept.
QDateTime expiryFrom(const QDateTime &now, const SessionLimits &limits)
{
    constexpr qint64 Week = qint64(7) * 24 * 3600;
    return now.addSecs(limits.partialMaxAge > 0 ? limits.partialMaxAge : Week);
}

std::optional<qint64> number(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toLongLong();
}

// "key base64,key base64": nothing when it is malformed.
std::optional<QHash<QString, QString>> metadata(const QByteArray &text)
{
    QHash<QString, QString> found;
    if (text.trimmed().isEmpty())
        return found;
    for (const QByteArray &pair : text.split(',')) {
        const QList<QByteArray> parts = pair.trimmed().split(' ');
        if (parts.isEmpty() || parts.size() > 2 || parts[0].isEmpty())
            return std::nullopt;
        const auto decoded = QByteArray::fromBase64Encoding(
            parts.value(1), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        found.insert(QString::fromUtf8(parts[0]), QString::fromUtf8(*decoded));
    }
    return found;
}

}  // namespace

bool HttpConnection::tusHeaderMissing()
{
    if (request_.header("Tus-Resumable") == "1.0.0")
        return false;
    HttpResponse response =
        HttpResponse::refusal(412, "This client does not speak the upload protocol's version 1.0.0.");
    response.with("Tus-Version", "1.0.0");
    respond(response);
    return true;
}

void HttpConnection::routeTus(const QString &rest)
{
    tus_ = true;
    if (rest.isEmpty() || rest == u"/") {
        if (request_.method == "OPTIONS")
            tusOptions();
        else if (request_.method == "POST")
            tusCreate();
        else
            refuseMethod("POST, OPTIONS");
        return;
    }
    const QString id = rest.mid(1);
    if (request_.method == "OPTIONS") {
        tusOptions();
        return;
    }
    if (!TusUploads::isId(id)) {
        refuse(404, "There is no such upload here.");
        return;
    }
    if (request_.method == "HEAD")
        tusHead(id);
    else if (request_.method == "PATCH")
        tusPatch(id, false);
    else if (request_.method == "DELETE")
        tusDelete(id);
    else
        refuseMethod("HEAD, PATCH, DELETE, OPTIONS");
}

void HttpConnection::tusOptions()
{
    HttpResponse response{204, {}, {}, false};
    response.with("Tus-Version", "1.0.0")
        .with("Tus-Extension", "creation,creation-with-upload,termination,expiration");
    if (store_.maxFileSize() > 0)
        response.with("Tus-Max-Size", QByteArray::number(store_.maxFileSize()));
    respond(response);
}

void HttpConnection::tusCreate()
{
    if (tusHeaderMissing())
        return;
    const auto length = number(request_.header("Upload-Length"));
    if (!length) {
        refuse(400, "The upload does not say its length.");
        return;
    }
    const auto meta = metadata(request_.header("Upload-Metadata"));
    if (!meta || meta->value(QStringLiteral("filename")).isEmpty()) {
        refuse(400, "The upload does not name its file.");
        return;
    }
    QString folderPath = meta->value(QStringLiteral("folder"), QStringLiteral("/"));
    if (!folderPath.startsWith(u'/'))
        folderPath.prepend(u'/');
    // The folder and names come decoded already: encode them so that pathSegments reads them as
    // they are, "%" and all.
    const auto encoded = [](const QString &text) {
        return QString::fromLatin1(text.toUtf8().toPercentEncoding("/"));
    };
    const auto folder = pathSegments(encoded(folderPath), true);
    if (!folder)
        return;
    if (!folder->isEmpty() && store_.checkFolder(*folder)) {
        refuse(404, "There is no such folder here.");
        return;
    }
    const QString relative = meta->value(QStringLiteral("relativePath"));
    const auto below = pathSegments(
        encoded(u'/' + (relative.isEmpty() ? meta->value(QStringLiteral("filename")) : relative)),
        false);
    if (!below)
        return;
    const auto target = targetFor(*folder, *below, *length);
    if (!target)
        return;
    const QDateTime expires = expiryFrom(QDateTime::currentDateTime(), server_.host().limits());
    tusId_ = server_.tus().create(*target, address_, *length, request_.header("Upload-Metadata"),
                                  store_.root(), expires);
    creating_ = true;
    if (request_.hasBody() || *length == 0) {
        tusPatch(tusId_, true);
        return;
    }
    HttpResponse response{201, {}, {}, false};
    response.with("Location", "/files/" + tusId_.toLatin1())
        .with("Upload-Offset", "0")
        .with("Upload-Expires", HttpResponse::date(expires));
    respond(response);
}

// The entry of id, or the answer that there is none.
static TusUploads::Entry *entryOrAnswer(TusUploads &tus, const QString &id,
                                        const std::function<bool(const TusUploads::Entry &)> &owns,
                                        const std::function<void(int, const QByteArray &)> &refuse)
{
    bool expired = false;
    TusUploads::Entry *entry = tus.find(id, QDateTime::currentDateTime(), &expired);
    // Another user's upload is answered as one that is not there: nothing tells it exists.
    if (entry && owns(*entry))
        return entry;
    if (entry)
        expired = false;
    if (expired)
        refuse(410, "This upload has expired; start it again.");
    else
        refuse(404, "There is no such upload here.");
    return nullptr;
}

void HttpConnection::tusHead(const QString &id)
{
    if (tusHeaderMissing())
        return;
    const auto refusal = [this](int status, const QByteArray &text) { refuse(status, text); };
    const auto owns = [this](const TusUploads::Entry &entry) { return ownsUpload(entry); };
    TusUploads::Entry *entry = entryOrAnswer(server_.tus(), id, owns, refusal);
    if (!entry)
        return;
    HttpResponse response{200, {}, {}, false};
    response.with("Upload-Offset", QByteArray::number(entry->offset))
        .with("Upload-Length", QByteArray::number(entry->length))
        .with("Upload-Expires", HttpResponse::date(entry->expires))
        .with("Cache-Control", "no-store");
    if (!entry->metadata.isEmpty())
        response.with("Upload-Metadata", entry->metadata);
    respond(response);
}

void HttpConnection::tusPatch(const QString &id, bool created)
{
    tusId_ = id;
    if (!created && tusHeaderMissing())
        return;
    const auto refusal = [this](int status, const QByteArray &text) { refuse(status, text); };
    const auto owns = [this](const TusUploads::Entry &entry) { return ownsUpload(entry); };
    TusUploads::Entry *entry = entryOrAnswer(server_.tus(), id, owns, refusal);
    if (!entry)
        return;
    if (request_.hasBody() &&
        request_.header("Content-Type").compare("application/offset+octet-stream",
                                                Qt::CaseInsensitive) != 0) {
        refuse(415, "The upload's bytes must come as application/offset+octet-stream.");
        return;
    }
    const auto offset = created ? std::optional<qint64>(0) : number(request_.header("Upload-Offset"));
    if (!offset) {
        refuse(400, "The request does not say where its bytes go.");
        return;
    }
    if (*offset != entry->offset) {
        HttpResponse response = HttpResponse::refusal(409, "The upload is at another offset.");
        response.with("Upload-Offset", QByteArray::number(entry->offset));
        respond(response);
        return;
    }
    if (entry->busy) {
        refuse(409, "Another request is writing this upload.");
        return;
    }
    // The disk is the truth: a partial file swept away or committed by someone else ends it.
    if (entry->offset > 0 && PartialFile::partialSize(entry->target) < entry->offset) {
        server_.tus().remove(id);
        refuse(410, "This upload's bytes are gone from the server; start it again.");
        return;
    }
    const qint64 left = entry->length - entry->offset;
    if (request_.contentLength && qint64(*request_.contentLength) > left) {
        refuse(413, "More bytes came than the upload's length.");
        return;
    }
    const UploadTarget target = entry->target;
    if (!openBody(target, *offset, true, entry->digest))
        return;
    entry->busy = true;
    entry->expires = expiryFrom(QDateTime::currentDateTime(), server_.host().limits());
    body_ = Body::Tus;
    bodyLimit_ = left;
    beginRecord(target, *offset, entry->record);
    // An empty file is complete as soon as it is made.
    if (entry->length == 0)
        bodyEnded();
}

void HttpConnection::tusTouched(TusUploads::Entry &entry)
{
    const QDateTime now = QDateTime::currentDateTime();
    server_.tus().touch(entry, now, expiryFrom(now, server_.host().limits()));
}

void HttpConnection::tusDelete(const QString &id)
{
    if (tusHeaderMissing())
        return;
    const auto refusal = [this](int status, const QByteArray &text) { refuse(status, text); };
    const auto owns = [this](const TusUploads::Entry &entry) { return ownsUpload(entry); };
    TusUploads::Entry *entry = entryOrAnswer(server_.tus(), id, owns, refusal);
    if (!entry)
        return;
    if (entry->busy) {
        refuse(409, "Another request is writing this upload.");
        return;
    }
    const UploadTarget target = entry->target;
    if (const auto folder = FolderHandle::openBeneath(target.base, target.folders))
        PartialFile::removeUnheld(*folder, PartialFile::nameFor(target.name),
                                  QDateTime::currentSecsSinceEpoch() + 1);
    received_ = 0;
    endRecord(entry->record, UploadRecord::Result::Discarded, QStringLiteral("removed by the client"));
    server_.host().partialLedger().forget(target);
    server_.tus().remove(id);
    respond(HttpResponse{204, {}, {}, false});
}

bool HttpConnection::ownsUpload(const TusUploads::Entry &entry) const
{
    return entry.target.base == HostPath::realPath(store_.root());
}
