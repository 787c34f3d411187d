// SPDX-License-Identifier: Apache-2.0
// The listener, the list of sessions, and what a client's arrival or QUIT does to them.
#include "FtpServer.h"

#include "DefaultRoot.h"
#include "Descriptors.h"
#include "Endpoint.h"
#include "FrontEnd.h"
#include "Replies.h"
#include "Session.h"
#include "SocketError.h"
#include "StatusText.h"
#include "TlsListener.h"
#include "PartialFile.h"
#include "PeerAddress.h"
#include "UploadStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

FtpServer::FtpServer(QObject *parent)
    : QObject(parent), server(new TlsListener(this)), sweep_(new QFutureWatcher<QStringList>(this))
{
    server->setObjectName(QStringLiteral("server"));
    // Most control connections never turn TLS, and an idle one should cost as little as can be:
    // a QSslSocket takes over only at AUTH TLS.
    server->setMakeTlsSockets(!Descriptors::CanDuplicate);
    pendingHeaders_ = new QObject(this);
    connect(sweep_, &QFutureWatcher<QStringList>::finished, this, &FtpServer::onPartialFilesSwept);
    sweepTimer_ = new QTimer(this);
    connect(sweepTimer_, &QTimer::timeout, this, &FtpServer::sweepPartialFiles);
    connect(server, &QTcpServer::newConnection, this, &FtpServer::acceptClients);
    connect(server, &TlsListener::acceptPaused, this, [this](const SystemError &error) {
        reportStatus({"New connections wait - " + error.text(), StatusPicture::Image5});
    });
    status_ = {QStringLiteral("KESTRUNE FTP - IDLE"), StatusPicture::Image6};
}

FtpServer::~FtpServer()
{
    shutdown();
}

quint16 FtpServer::listeningPort() const
{
    return server->isListening() ? server->serverPort() : 0;
}

// Until a folder is chosen, the default one: worked out only when asked for, since finding the
// user's download folder reads their settings, which a server given its folder never needs.
QString FtpServer::uploadRoot() const
{
    return root_.isEmpty() ? UploadStore::cleanRoot(DefaultRoot::path()) : root_;
}

void FtpServer::setUploadRoot(const QString &folder)
{
    root_ = UploadStore::cleanRoot(folder);
    for (Session *session : std::as_const(sessions_))
        session->setUploadRoot(uploadRoot());
}

void FtpServer::setLimits(const SessionLimits &limits)
{
    limits_ = limits;
    ledger_.setBound(limits.partialMaxPerAddress);
    scheduleSweeps();
}

// Often enough that a partial file goes soon after its age, and at least hourly; a sweep reads
// the whole tree, so never more than once a second.
void FtpServer::scheduleSweeps()
{
    constexpr qint64 Hour = 3600;
    if (!isListening() || limits_.partialMaxAge <= 0) {
        sweepTimer_->stop();
        return;
    }
    const qint64 seconds = qBound(qint64(1), limits_.partialMaxAge / 2, Hour);
    if (!sweepTimer_->isActive() || sweepTimer_->interval() != seconds * 1000)
        sweepTimer_->start(int(seconds * 1000));
}

void FtpServer::setPassive(const PassiveSettings &settings)
{
    const QHostAddress external = passive_.external;
    const QHash<quint16, quint16> externalPorts = passive_.externalPorts;
    passive_ = settings;
    passive_.external = external;
    passive_.externalPorts = externalPorts;
    for (Session *session : std::as_const(sessions_))
        session->setPassive(passive_);
}

void FtpServer::setPortMapping(const QHostAddress &external, const QHash<quint16, quint16> &ports)
{
    passive_.external = external;
    passive_.externalPorts = ports;
    for (Session *session : std::as_const(sessions_))
        session->setPassive(passive_);
}

void FtpServer::setAccess(std::shared_ptr<UploadAccess> access)
{
    access_ = std::move(access);
    for (Session *session : std::as_const(sessions_))
        session->setAccess(access_);
}

void FtpServer::setPassiveEnabled(bool on)
{
    PassiveSettings settings = passive_;
    settings.enabled = on;
    setPassive(settings);
}

QStringList FtpServer::protectedFiles() const
{
    QStringList files = UploadStore::programFiles();
    if (log_.isOpen())
        files << log_.path() << log_.previousPath();
    if (transferLog_.isOpen())
        files.append(transferLog_.path());
    files << readFiles_;
    if (!settingsFile_.isEmpty())
        files << settingsFile_;
    return files;
}

// One list that every session shares, where each would otherwise hold a copy of its own.
const QStringList &FtpServer::sharedProtectedFiles()
{
    QStringList files = protectedFiles();
    if (files != protected_)
        protected_ = std::move(files);
    return protected_;
}

void FtpServer::setReadFiles(const QStringList &paths)
{
    readFiles_ = paths;
    refreshProtectedFiles();
}

void FtpServer::setSettingsFile(const QString &path)
{
    settingsFile_ = path;
    refreshProtectedFiles();
}

void FtpServer::refreshProtectedFiles()
{
    const QStringList &files = sharedProtectedFiles();
    for (Session *session : std::as_const(sessions_))
        session->setProtectedFiles(files);
}

bool FtpServer::openCommandLog(const QString &path)
{
    if (!log_.open(path)) {
        reportStatus({"Command log not written - " + log_.path() + " - " + log_.errorString(),
                      StatusPicture::Image5});
        return false;
    }
    refreshProtectedFiles();
    if (path.isEmpty() && !log_.path().startsWith(QCoreApplication::applicationDirPath()))
        reportStatus({"Command log - " + log_.path(), StatusPicture::Image6});
    return true;
}

bool FtpServer::openTransferLog(const QString &path)
{
    if (!transferLog_.open(path)) {
        reportStatus({"Transfer log not written - " + path + " - " + transferLog_.errorString(),
                      StatusPicture::Image5});
        return false;
    }
    refreshProtectedFiles();
    return true;
}

void FtpServer::closeTransferLog()
{
    transferLog_.close();
    refreshProtectedFiles();
}

void FtpServer::onUploadEnded(const QHostAddress &client, const UploadRecord &record)
{
    rememberOwnUpload(plainAddress(client).toString(), record);
    if (const auto error = transferLog_.write(record))
        reportStatus({"Transfer log not written - " + transferLog_.path() + " - " + error->text(),
                      StatusPicture::Image5});
    emit uploadEnded(record);
}

// A stored file is remembered as it was stored; a cut upload by the partial file it left, which
// the client resumes from what SIZE or its listing tells. The partial file is shown with the time
// its upload began: mirroring tools resume only a file that is not newer than their own copy, and
// a copy made before the upload began never is.
void FtpServer::rememberOwnUpload(const QString &client, const UploadRecord &record)
{
    const qsizetype cut = record.path.lastIndexOf(u'/');
    if (cut < 0)
        return;
    const QString folder = cut == 0 ? QStringLiteral("/") : record.path.left(cut);
    const QString name = record.path.mid(cut + 1);
    switch (record.result) {
    case UploadRecord::Result::Stored:
    case UploadRecord::Result::Replaced:
        ownUploads_.add(client, record.user, folder, name, record.hostPath, {}, record.sha256);
        break;
    case UploadRecord::Result::Discarded: {
        const QFileInfo target(record.hostPath);
        ownUploads_.add(client, record.user, folder, name,
                        target.dir().filePath(PartialFile::nameFor(target.fileName())),
                        record.started);
        break;
    }
    case UploadRecord::Result::Running:
        break;
    }
}

void FtpServer::setSwitch(SwitchState state)
{
    if (state == SwitchState::Stopped) {
        for (FrontEnd *frontEnd : std::as_const(frontEnds_))
            frontEnd->stop();
    }
    state_ = state;
    emit switchChanged(state);
}

bool FtpServer::startListening()
{
    server->close();
    if (server->listen(bindAddress_, port_)) {
        // Port 0 asks for a free port once: listening again after a QUIT must keep that port, or
        // the next client could not find the server.
        port_ = server->serverPort();
        return true;
    }
    const SystemError error = fromSocketError(server->serverError(), server->errorString());
    StatusReport status = *Outcome::failure(error).status;
    // The error's own words do not say which port, and the operator may have changed it since.
    status.text += QStringLiteral(" - port %1").arg(port_);
    reportStatus(status);
    return false;
}

void FtpServer::ServerSwitch()
{
    if (state_ == SwitchState::Stopped) {
        if (!startListening())
            return;
        setSwitch(SwitchState::Listening);
        for (FrontEnd *frontEnd : std::as_const(frontEnds_))
            frontEnd->start();
        // Said at every start, so that the operator can pass it on to the uploaders.
        if (tls_.offered())
            reportStatus({"TLS certificate SHA-256 fingerprint - " + tls_.fingerprint,
                          StatusPicture::Image4});
        reportStatus({"Server started - " + dateTimeText(QDateTime::currentDateTime()),
                      StatusPicture::Image4});
        sweepPartialFiles();
        scheduleSweeps();
    } else {
        server->close();
        setSwitch(SwitchState::Stopped);
        scheduleSweeps();
        reportStatus({"Server Stopped - " + dateTimeText(QDateTime::currentDateTime()),
                      StatusPicture::Image6});
    }
}

void FtpServer::shutdown()
{
    // A sweep still walking the folder is stopped and waited for: nothing of this server, nor
    // the program's statics it uses, may go while it runs.
    sweepTimer_->stop();
    if (sweepStop_)
        *sweepStop_ = true;
    sweep_->waitForFinished();
    server->close();
    qDeleteAll(pendingHeaders_->children());
    for (FrontEnd *frontEnd : std::as_const(frontEnds_))
        frontEnd->stop();
    dropAllSessions();  // their unfinished uploads still get their transfer log lines
    log_.close();
    transferLog_.close();
}

void FtpServer::dropAllSessions()
{
    // drop() takes each session out of the list through finished().
    const QList<Session *> sessions = sessions_;
    for (Session *session : sessions)
        session->drop();
}

bool FtpServer::takesOver() const
{
    return maxClients_ == 1 && othersFrom(nullptr) == 0;
}

void FtpServer::acceptClients()
{
    while (QTcpSocket *next = server->nextPendingConnection()) {
        if (proxies_.contains(next->peerAddress()))
            readProxyHeader(next);
        else
            admitClient(next, {next->peerAddress(), next->peerPort()});
    }
}

// Who a balancer's connection is for is known only once its header is in: until then it is no
// session, counts against no limit and is closed when the server stops.
void FtpServer::readProxyHeader(QTcpSocket *socket)
{
    auto *reader = new ProxyHeaderReader(socket, proxyDeadlineMs_, pendingHeaders_);
    connect(reader, &ProxyHeaderReader::read, this,
            [this, reader](QTcpSocket *taken, const PeerEndpoint &client) {
                reader->deleteLater();
                if (!isListening()) {
                    taken->abort();
                    taken->deleteLater();
                    return;
                }
                admitClient(taken, client);
            });
    connect(reader, &ProxyHeaderReader::refused, this, [this, reader](const QString &reason) {
        reader->deleteLater();
        reportNote({"Closed connection from " + plainAddress(reader->from()).toString() +
                        " without a valid PROXY header: " + reason,
                    StatusPicture::Image5});
    });
}

// One client at a time: the newcomer takes over. Without passwords it does so at once; with them
// only once it has logged in (onLoggedIn), or anyone could cut off the client at work by
// connecting. Meanwhile it waits beside that client, as do a few others.
void FtpServer::admitClient(QTcpSocket *socket, const PeerEndpoint &client)
{
    if (!takesOver()) {
        if (turnAway(socket, refusal(admit(client.address))))
            return;
    } else if (access_->open()) {
        dropAllSessions();
    } else if (waitingForLogin() >= MaxWaitingForLogin) {
        turnAway(socket, Replies::TooManyUsers);
        return;
    }
    startSession(socket, client);
}

int FtpServer::waitingForLogin() const
{
    return int(std::count_if(sessions_.cbegin(), sessions_.cend(),
                             [](const Session *s) { return !s->interpreter().loggedIn(); }));
}

void FtpServer::onLoggedIn(Session *session)
{
    if (!takesOver())
        return;
    const QList<Session *> others = sessions_;
    for (Session *other : others) {
        if (other != session)
            other->drop();
    }
}

const QByteArray &FtpServer::refusal(Admission admission)
{
    static const QByteArray none;
    switch (admission) {
        case Admission::TooMany:
            return Replies::TooManyUsers;
        case Admission::TooManyFromAddress:
            return Replies::TooManyFromAddress;
        case Admission::Admitted:
            break;
    }
    return none;
}

// A client beyond the limits hears why and is closed; the sessions already running never notice.
bool FtpServer::turnAway(QTcpSocket *socket, const QByteArray &reply)
{
    if (reply.isEmpty())
        return false;
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(reply + "\r\n");
    socket->disconnectFromHost();
    return true;
}

// The clients of the other front ends: all of them, or those from address.
int FtpServer::othersFrom(const QHostAddress *address) const
{
    int count = 0;
    for (const FrontEnd *frontEnd : frontEnds_)
        count += address ? frontEnd->clientsFrom(*address) : frontEnd->clientCount();
    return count;
}

FtpServer::Admission FtpServer::admit(const QHostAddress &address) const
{
    if (sessions_.size() + othersFrom(nullptr) >= maxClients_)
        return Admission::TooMany;
    if (maxPerAddress_ > 0) {
        const int fromThere = sessionsFrom_.value(plainAddress(address));
        if (fromThere + othersFrom(&address) >= maxPerAddress_)
            return Admission::TooManyFromAddress;
    }
    return Admission::Admitted;
}

void FtpServer::addFrontEnd(FrontEnd *frontEnd)
{
    if (!frontEnds_.contains(frontEnd))
        frontEnds_.append(frontEnd);
    if (isListening())
        frontEnd->start();
}

void FtpServer::removeFrontEnd(FrontEnd *frontEnd)
{
    if (frontEnds_.removeOne(frontEnd))
        frontEnd->stop();
}

UploadStore FtpServer::uploadStore() const
{
    UploadStore store;
    store.setRoot(uploadRoot());
    store.setProtectedFiles(protectedFiles());
    store.setLimits(limits_.minFreeSpace, limits_.maxFileSize);
    return store;
}

void FtpServer::startSession(QTcpSocket *socket, const PeerEndpoint &client)
{
    auto *session = new Session(socket, client, log_, limits_, this);
    session->setProxySources(proxies_);
    session->setUploadRoot(uploadRoot());
    session->setTls(tls_);
    session->setProtectedFiles(sharedProtectedFiles());
    session->setPassive(passive_);
    session->setAccess(access_);
    session->setPartialLedger(&ledger_);
    session->setOwnUploads(&ownUploads_, limits_.listOwnUploads);
    // With several clients at once, each line says whose it is.
    if (maxClients_ > 1)
        session->setLabel(endpointText(client.address, client.port));
    connect(session, &Session::statusReported, this, &FtpServer::reportStatus);
    connect(session, &Session::uploadStarted, this, &FtpServer::uploadStarted);
    connect(session, &Session::uploadProgress, this, &FtpServer::uploadProgress);
    connect(session, &Session::uploadEnded, this, [this, session](const UploadRecord &record) {
        onUploadEnded(session->clientAddress(), record);
    });
    connect(session, &Session::loggedIn, this, [this, session] { onLoggedIn(session); });
    connect(session, &Session::quitRequested, this, [this, session] { onQuitRequested(session); });
    // Its own copy: a closed socket forgets whom it was connected to.
    const QHostAddress from = plainAddress(client.address);
    connect(session, &Session::finished, this, [this, session, from](bool quit) {
        if (--sessionsFrom_[from] == 0)
            sessionsFrom_.remove(from);
        onSessionFinished(session, quit);
    });
    sessions_.append(session);
    ++sessionsFrom_[from];
    session->greet();
}

void FtpServer::onQuitRequested(Session *session)
{
    const QString stamp = dateTimeText(QDateTime::currentDateTime());
    const QString user = session->label() + "User disconnected: - " + session->interpreter().user();
    if (maxClients_ > 1) {
        // The others are still being served: the listener only closes when the operator asked
        // for the server to stop with the first client that leaves.
        if (stopOnDisconnect_ && isListening()) {
            server->close();
            setSwitch(SwitchState::Stopped);
            reportStatus({"Server stopped - " + stamp, StatusPicture::Image6});
        } else {
            reportStatus({user + " - " + stamp, StatusPicture::Image2});
        }
        return;
    }
    // A newcomer waiting for its login beside the client it would take over from leaves as if it
    // had never come: neither that client nor the listener notices.
    if (sessions_.size() > 1 && !session->interpreter().loggedIn()) {
        reportStatus({user + " - " + stamp, StatusPicture::Image2});
        return;
    }
    if (state_ == SwitchState::Stopped) {
        // The operator switched the server off while this client worked on: it stays off, and
        // would otherwise come back on a port that may have been changed since.
        reportStatus({user + " - " + stamp, StatusPicture::Image2});
        return;
    }
    server->close();
    if (stopOnDisconnect_) {
        setSwitch(SwitchState::Stopped);
        reportStatus({"Server stopped - " + stamp, StatusPicture::Image6});
    } else if (startListening()) {
        setSwitch(SwitchState::ListeningAgain);
        reportStatus({user + " - " + stamp, StatusPicture::Image2});
    } else {
        setSwitch(SwitchState::Stopped);
    }
}

void FtpServer::onSessionFinished(Session *session, bool quit)
{
    sessions_.removeOne(session);
    session->deleteLater();
    if (quit)
        emit clientQuit();
}

void FtpServer::sweepPartialFiles()
{
    if (sweep_->isRunning() || limits_.partialMaxAge <= 0)
        return;  // a running sweep's results are still to be reported
    sweepStop_ = std::make_shared<std::atomic<bool>>(false);
    sweep_->setFuture(
        QtConcurrent::run([root = uploadRoot(), age = limits_.partialMaxAge, stop = sweepStop_] {
            return UploadStore::sweep(root, QDateTime::currentDateTime(), age, stop.get());
        }));
}

void FtpServer::onPartialFilesSwept()
{
    ledger_.forgetGone();
    constexpr qint64 Day = 24 * 3600;
    const qint64 age = limits_.partialMaxAge;
    const QString untouched =
        age % Day == 0 ? QString::number(age / Day) + " days" : QString::number(age) + " seconds";
    for (const QString &path : sweep_->result())
        reportStatus({"Partial file removed, untouched for " + untouched + " - " + path,
                      StatusPicture::Image4});
}

// The log first: whoever reads the status line may look for the line in the log at once.
void FtpServer::reportNote(const StatusReport &status)
{
    const auto error = log_.write({}, status.text.toUtf8(), "\r\n");
    reportStatus(status);
    if (error)
        reportStatus(*Outcome::failure(*error).status);
}

void FtpServer::reportStatus(const StatusReport &status)
{
    status_ = status;
    emit statusReported(status);
}
