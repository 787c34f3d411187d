// SPDX-License-Identifier: Apache-2.0
// One HTTP client connection: its requests read, checked, answered, and their bodies stored.
#pragma once

#include "HttpParser.h"
#include "HttpResponse.h"
#include "TusUploads.h"
#include "PeerAddress.h"
#include "UploadAccess.h"
#include "UploadRecord.h"
#include "UploadStore.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <optional>

class HttpServer;
class QTcpSocket;
class QTimer;
class UploadBody;

// Lifecycle: made for a connection the server accepted; begin() starts reading (over HTTPS after
// the handshake). Requests are taken one at a time: the headers of each must be complete within
// the login timeout of the connection's start or the previous answer (a client that sends them
// a byte at a time is cut off: slowloris), a body that goes into a file must bring the minimum
// rate over each span of the data timeout, and while an upload is synced and committed, or a
// login decided, nothing more is read. A refused request with a body, or a request the parser cannot read, is answered
// and the connection closed. finished() is emitted once, when the connection is gone; the server
// deletes the object later. drop() ends it at once: an unfinished upload is cut.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype ReadChunk = 256 * 1024;

    // client: who the connection is from, as the listener or a load balancer's header says.
    HttpConnection(QTcpSocket *socket, const PeerEndpoint &client, HttpServer &server,
                   QObject *parent = nullptr);
    ~HttpConnection() override;

    void begin();
    void drop();
    QHostAddress clientAddress() const { return address_; }

signals:
    void finished();

private:
    enum class Body { None, Discard, Put, Tus };

    void process();
    bool step();
    void onHeaders();
    void onBody(const QByteArray &bytes);
    void onDone();
    void respond(HttpResponse response);
    void refuse(int status, const QByteArray &sentence);
    void refuseMethod(const QByteArray &allowed);
    void onDisconnected();
    void onHeaderTimeout();
    void onStall();
    void finish();

    // The routes: every request ends in exactly one respond(), now or when its upload ends.
    void route(const QString &path);
    void routeGet(const QString &path);
    void routePut(const QString &path);
    void routeTus(const QString &rest);
    void tusOptions();
    void tusCreate();
    void tusHead(const QString &id);
    void tusPatch(const QString &id, bool created);
    void tusDelete(const QString &id);
    // A request on the upload began or ended: it lives on from now.
    void tusTouched(TusUploads::Entry &entry);

    // Names and the store.
    std::optional<QStringList> pathSegments(const QString &path, bool folder);
    bool refuseName(UploadStore::Refusal refusal);
    std::optional<UploadTarget> targetFor(const QStringList &folder, const QStringList &below,
                                          qint64 length);
    bool checkRoom(const UploadTarget &target, qint64 length);
    bool openBody(const UploadTarget &target, qint64 offset, bool resumable,
                  std::optional<Sha256> digested = std::nullopt);
    void bodyEnded();
    bool digestWanted() const;
    void onCompleted(std::optional<QString> failure);
    void cutBody(const QString &reason);
    void bookPartial();
    void beginRecord(const UploadTarget &target, qint64 offset, UploadRecord &record);
    void endRecord(UploadRecord &record, UploadRecord::Result result, const QString &reason = {});
    void progress(UploadRecord &record);
    UploadRecord *currentRecord();
    QString label() const;
    QByteArray ownOrigin() const;
    bool tusHeaderMissing();
    // Logins: asked once for every request that would create, write, delete or look at an
    // upload, before anything is touched, when the server has a password file.
    bool needsLogin(const QString &path) const;
    void login(const QString &path);
    void onLoginDecided(const UploadAccess::Decision &decision, const QByteArray &key,
                        const QString &user, const QString &path);
    void loggedIn(const QString &user, const QString &folder, const QString &path);
    bool enterFolder(const QString &folder);
    void askLogin(bool wrong);
    QByteArray loginAsked() const;
    // Whether the upload was made by a client that sees the same folder as this one: one user's
    // upload is no other user's to resume, write or remove.
    bool ownsUpload(const TusUploads::Entry &entry) const;

    QTcpSocket *socket_ = nullptr;
    HttpServer &server_;
    QHostAddress address_;
    quint16 port_ = 0;
    QTimer *headerTimer_ = nullptr;
    QTimer *stallTimer_ = nullptr;
    HttpParser parser_;
    QByteArray input_;
    HttpRequest request_;
    UploadStore store_;
    Body body_ = Body::None;
    UploadBody *upload_ = nullptr;
    UploadTarget target_;
    QString tusId_;
    QString user_;  // the user name a password was given with
    qint64 bodyLimit_ = -1;  // the bytes this request's body may bring into its upload
    qint64 received_ = 0;
    qint64 sinceStall_ = 0;
    QElapsedTimer sinceProgress_;
    UploadRecord putRecord_;
    bool replacing_ = false;
    bool tus_ = false;       // every answer carries Tus-Resumable
    bool creating_ = false;  // a tus POST that brought bytes: answered 201, not 204
    bool waiting_ = false;   // an upload is being committed: nothing more is read meanwhile
    bool deciding_ = false;  // a login is being decided: likewise
    bool closing_ = false;
    bool finished_ = false;
};
