// SPDX-License-Identifier: Apache-2.0
// One client's requests: reading, the routes, the answers and the command log's line for each.
#include "HttpConnection.h"

#include "Contract.h"
#include "Endpoint.h"
#include "FtpServer.h"
#include "HttpPage.h"
#include "HttpServer.h"
#include "StatusText.h"
#include "HttpGate.h"
#include "PeerAddress.h"
#include "UploadAccess.h"
#include "UploadBody.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

HttpConnection::HttpConnection(QTcpSocket *socket, const PeerEndpoint &client, HttpServer &server,
                               QObject *parent)
    : QObject(parent),
      socket_(socket),
      server_(server),
      address_(client.address),
      port_(client.port),
      headerTimer_(new QTimer(this)),
      stallTimer_(new QTimer(this))
{
    socket_->setParent(this);
    headerTimer_->setSingleShot(true);
    stallTimer_->setSingleShot(true);
    connect(headerTimer_, &QTimer::timeout, this, &HttpConnection::onHeaderTimeout);
    connect(stallTimer_, &QTimer::timeout, this, &HttpConnection::onStall);
}

HttpConnection::~HttpConnection()
{
    if (upload_ && !waiting_)
        cutBody(QStringLiteral("the server stopped"));
}

void HttpConnection::begin()
{
    const SessionLimits &limits = server_.host().limits();
    headerTimer_->setInterval(limits.loginTimeout * 1000);
    stallTimer_->setInterval(limits.dataTimeout * 1000);
    socket_->setReadBufferSize(ReadChunk);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    headerTimer_->start();
    if (server_.secure()) {
        auto *tls = qobject_cast<QSslSocket *>(socket_);
        KESTRUNE_EXPECT(tls);
        tls->setSslConfiguration(server_.host().tls().configuration());
        tls->startServerEncryption();
    }
}

void HttpConnection::drop()
{
    if (finished_)
        return;
    if (upload_ && !waiting_)
        cutBody(QStringLiteral("the server stopped"));
    closing_ = true;
    socket_->abort();
    finish();
}

QString HttpConnection::label() const
{
    return endpointText(address_, port_) + QStringLiteral(" - ");
}

void HttpConnection::process()
{
    while (!closing_ && !waiting_ && !deciding_ && !finished_) {
        if (input_.isEmpty()) {
            if (socket_->bytesAvailable() <= 0)
                return;
            input_ = socket_->read(ReadChunk);
        }
        if (!step())
            return;
    }
}

// One stop of the parser. False when nothing more is to be read now.
bool HttpConnection::step()
{
    const HttpParser::Step step = parser_.feed(input_);
    input_.remove(0, step.consumed);
    switch (step.stop) {
    case HttpParser::Stop::NeedMore:
        return true;
    case HttpParser::Stop::Headers:
        headerTimer_->stop();
        onHeaders();
        return true;
    case HttpParser::Stop::Body:
        onBody(step.body);
        return true;
    case HttpParser::Stop::Done:
        if (!step.body.isEmpty())
            onBody(step.body);
        if (!closing_)
            onDone();
        return true;
    case HttpParser::Stop::Invalid:
        if (body_ == Body::Put || body_ == Body::Tus)
            cutBody(QStringLiteral("the request could not be read"));
        request_ = {};
        tus_ = false;
        refuse(step.status, step.status == 431 ? "The request's headers are too large."
                            : step.status == 414 ? "The address is too long."
                            : step.status == 501 ? "The server does not do that."
                                                 : "The request could not be read.");
        return false;
    }
    return false;
}

QByteArray HttpConnection::ownOrigin() const
{
    return (server_.secure() ? "https://" : "http://") + request_.header("Host");
}

void HttpConnection::onHeaders()
{
    request_ = parser_.request();
    store_ = server_.host().uploadStore();
    creating_ = false;
    tus_ = false;
    tusId_.clear();
    user_.clear();
    // A page on another site may send requests here through its visitor's browser; no answer
    // of this server is for it, and nothing it asks is done.
    const QByteArray origin = request_.header("Origin");
    if (!origin.isNull() && origin.compare(ownOrigin(), Qt::CaseInsensitive) != 0) {
        refuse(403, "Uploads are taken only from this server's own page.");
        return;
    }
    const qsizetype query = request_.target.indexOf('?');
    const QByteArray raw = query < 0 ? request_.target : request_.target.left(query);
    if (!raw.startsWith('/')) {
        refuse(400, "The request could not be read.");
        return;
    }
    const QString path = QString::fromLatin1(raw);
    if (needsLogin(path) && !server_.host().access()->open()) {
        login(path);
        return;
    }
    route(path);
}

void HttpConnection::route(const QString &path)
{
    if (path == u"/files" || path.startsWith(u"/files/")) {
        routeTus(path.mid(6));
        return;
    }
    if (request_.method == "GET" || request_.method == "HEAD")
        routeGet(path);
    else if (request_.method == "PUT")
        routePut(path);
    else if (request_.method == "OPTIONS")
        respond(HttpResponse{204, {{"Allow", "GET, HEAD, PUT, OPTIONS"}}, {}, false});
    else
        refuseMethod("GET, HEAD, PUT, OPTIONS");
}

void HttpConnection::onBody(const QByteArray &bytes)
{
    if (body_ != Body::Put && body_ != Body::Tus)
        return;
    if (bodyLimit_ >= 0 && received_ + bytes.size() > bodyLimit_) {
        cutBody(QStringLiteral("more bytes came than the upload's length"));
        refuse(413, "More bytes came than the upload's length.");
        return;
    }
    if (!upload_->write(bytes)) {
        const bool full = upload_->verdict() == StorageVerdict::NoSpace;
        const bool large = upload_->verdict() == StorageVerdict::TooLarge;
        const QString reason = full    ? QStringLiteral("it would leave less free space than the disk must keep")
                               : large ? QStringLiteral("larger than the largest file allowed")
                                       : upload_->error()->text();
        cutBody(reason);
        if (full)
            refuse(507, "There is not enough free space on the server for this file.");
        else if (large)
            refuse(413, "This file is larger than the largest file the server takes.");
        else
            refuse(500, "The file could not be written on the server.");
        return;
    }
    received_ += bytes.size();
    sinceStall_ += bytes.size();
    const SessionLimits &limits = server_.host().limits();
    const qint64 owed = std::max<qint64>(1, limits.minDataRate * (stallTimer_->interval() / 1000));
    if (sinceStall_ >= owed) {
        stallTimer_->start();
        sinceStall_ = 0;
    }
    if (UploadRecord *record = currentRecord())
        progress(*record);
}

void HttpConnection::onDone()
{
    if (body_ == Body::Put || body_ == Body::Tus)
        bodyEnded();
}

void HttpConnection::refuse(int status, const QByteArray &sentence)
{
    respond(HttpResponse::refusal(status, sentence));
}

// A 405 says what would have been done, so that a client can tell a wrong method from a wrong
// place.
void HttpConnection::refuseMethod(const QByteArray &allowed)
{
    HttpResponse response = HttpResponse::refusal(405, "The server does not do that.");
    response.with("Allow", allowed);
    respond(response);
}

void HttpConnection::respond(HttpResponse response)
{
    if (finished_)
        return;
    if (tus_)
        response.with("Tus-Resumable", "1.0.0");
    // A body still on its way that nobody reads would be taken for the next request.
    const bool unreadBody = !parser_.idle() && request_.hasBody() && body_ == Body::None;
    if (unreadBody || !request_.keepAlive || request_.method.isEmpty())
        response.close = true;
    socket_->write(response.serialized(request_.method == "HEAD"));
    const QByteArray line = "HTTP " + (request_.method.isEmpty() ? QByteArray("-") : request_.method) +
                            ' ' + (request_.target.isEmpty() ? QByteArray("-") : request_.target) +
                            ' ' + QByteArray::number(response.status);
    server_.host().commandLog().write(label().toUtf8(), line, "\r\n");
    if (response.close) {
        closing_ = true;
        headerTimer_->stop();
        stallTimer_->stop();
        socket_->disconnectFromHost();
        return;
    }
    headerTimer_->start();
}

void HttpConnection::onDisconnected()
{
    if (!closing_)
        process();
    if (waiting_) {
        closing_ = true;  // the commit goes on; the connection ends with it
        return;
    }
    if (upload_)
        cutBody(QStringLiteral("the connection closed before the end of the file"));
    finish();
}

void HttpConnection::onHeaderTimeout()
{
    if (closing_ || finished_)
        return;
    request_ = {};
    refuse(408, "The request did not come in time.");
}

void HttpConnection::onStall()
{
    if (!upload_ || waiting_)
        return;
    cutBody(QStringLiteral("too slow: fewer bytes came than the minimum rate"));
    refuse(408, "The upload came too slowly.");
}

void HttpConnection::finish()
{
    if (finished_)
        return;
    finished_ = true;
    headerTimer_->stop();
    stallTimer_->stop();
    emit finished();
}

// Every request that writes, removes or asks after an upload; the page and its files are open.
bool HttpConnection::needsLogin(const QString &path) const
{
    if (path == u"/files" || path.startsWith(u"/files/"))
        return request_.method != "OPTIONS" && request_.method != "GET";
    return request_.method == "PUT";
}

// The request waits, unread past its headers, until its credentials are decided; the same
// decision, waits and shut-outs as an FTP login.
void HttpConnection::login(const QString &path)
{
    const auto credentials = HttpGate::credentials(request_);
    if (!credentials) {
        askLogin(false);
        return;
    }
    const std::shared_ptr<UploadAccess> &access = server_.host().access();
    if (!server_.secure() && access->firstClearPassword())
        server_.host().report({"Password sent unencrypted - " + plainAddress(address_).toString() +
                                   " - --tls required makes clients encrypt first",
                               StatusPicture::Image5});
    const QByteArray key = server_.gate().key(*credentials);
    if (const auto folder = server_.gate().granted(key, access, HttpGate::Clock::now())) {
        loggedIn(credentials->user, *folder, path);
        return;
    }
    deciding_ = true;
    access->decide(plainAddress(address_), credentials->user, credentials->password, this,
                   [this, key, path, user = credentials->user](const UploadAccess::Decision &decision) {
                       onLoginDecided(decision, key, user, path);
                   });
}

void HttpConnection::onLoginDecided(const UploadAccess::Decision &decision, const QByteArray &key,
                                    const QString &user, const QString &path)
{
    if (!decision.note.isEmpty())
        server_.host().report({label() + decision.note, StatusPicture::Image5});
    if (closing_ || finished_)
        return;
    using Verdict = UploadAccess::Decision::Verdict;
    switch (decision.verdict) {
    case Verdict::Granted:
        server_.gate().grant(key, decision.folder, server_.host().access(), HttpGate::Clock::now());
        deciding_ = false;
        loggedIn(user, decision.folder, path);
        process();
        break;
    case Verdict::Refused:
        // The wait is what slows a guesser down: nothing more of the request is read until then.
        QTimer::singleShot(decision.delay, Qt::PreciseTimer, this, [this] {
            if (closing_ || finished_)
                return;
            deciding_ = false;
            askLogin(true);
            process();
        });
        break;
    case Verdict::ShutOut: {
        deciding_ = false;
        HttpResponse response =
            HttpResponse::refusal(429, "Too many failed logins from this address: try again later.");
        response.with("Retry-After", QByteArray::number(LoginThrottle::Window.count()));
        response.with("Upload-Login", loginAsked());
        response.close = true;
        respond(response);
        break;
    }
    }
}

void HttpConnection::loggedIn(const QString &user, const QString &folder, const QString &path)
{
    user_ = user;
    if (!folder.isEmpty() && !enterFolder(folder)) {
        refuse(500, "Your folder could not be made on the server.");
        return;
    }
    route(path);
}

// A user with a password of their own uploads below their folder, made at their first login, and
// the store resolves every name from there, so no name leads out of it.
bool HttpConnection::enterFolder(const QString &folder)
{
    const auto resolved = store_.resolveNewFolder({}, folder);
    const auto *own = std::get_if<ClientPath::Segments>(&resolved);
    if (!own || own->size() != 1)
        return false;
    const auto made = store_.makeFolder(*own);
    if (made && store_.checkFolder(*own)) {
        server_.host().report({label() + "Errore - " + made->text(), StatusPicture::Image5});
        return false;
    }
    store_.setRoot(store_.hostPath(*own));
    return true;
}

// The page asks for the password itself: a browser shown the challenge would open its own dialog
// over it. Upload-Login tells the page whether the user name matters.
void HttpConnection::askLogin(bool wrong)
{
    HttpResponse response = HttpResponse::refusal(
        401, wrong ? "Wrong user name or password." : "This server asks for a password.");
    if (request_.header("X-Requested-With").isNull())
        response.with("WWW-Authenticate", "Basic realm=\"Uploads\", charset=\"UTF-8\"");
    response.with("Upload-Login", loginAsked());
    respond(response);
}

// What the page asks for: a user's name matters only with a password per user.
QByteArray HttpConnection::loginAsked() const
{
    return server_.host().access()->perUserFolders() ? "user-and-password" : "password";
}
