// SPDX-License-Identifier: Apache-2.0
// Drives the real server through its sockets and checks what must hold whatever its clients send.
#include "Harness.h"

#include "Broken.h"
#include "EventPump.h"
#include "Replies.h"
#include "TlsCredentials.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThreadPool>

namespace {
// Needs no login and changes nothing, so it can end any input; the log must end with it.
const QByteArray ProbeLine = "SITE\r\n";
// The second loopback address: a client there may aim PORT only at itself.
const QHostAddress OtherLoopback(QStringLiteral("127.0.0.2"));

QHostAddress otherAddress(const QHostAddress &address)
{
    return address == OtherLoopback ? QHostAddress(QHostAddress::LocalHost) : OtherLoopback;
}
}  // namespace

FuzzMode FuzzMode::fromFlags(char flags)
{
    FuzzMode mode;
    mode.passive = flags & 0x01;
    if (flags & 0x02)
        mode.tls = flags & 0x04 ? TlsMode::Required : TlsMode::On;
    mode.clients = flags & 0x08 ? 2 : 1;
    return mode;
}

Harness::Harness()
{
    server_.setPort(0);
    server_.setBindAddress(QHostAddress::LocalHost);
    server_.setUploadRoot(sandbox_.root());
    if (!TlsSetup::available())
        broken("Qt has no TLS backend");
    // Made once: a new key for every input would cost more than the input.
    const TlsCredentials credentials = TlsCredentials::own(sandbox_.serverFolder());
    if (!credentials.ok())
        broken("the server's certificate could not be made", credentials.error.toUtf8());
    tls_ = TlsSetup::with(TlsMode::On, credentials);
    // Each of the fuzz clients' data connections is a Qt socket with a context of its own, which
    // has no session of the control connection to offer.
    tls_.requireReuse = false;
    server_.ServerSwitch();
    if (!server_.isListening())
        broken("the server did not start");
    // The start's sweep of part files runs on the global pool; a process that ends while it runs
    // can hang in its exit, the sweep's static pattern being gone before the pool is waited for.
    QThreadPool::globalInstance()->waitForDone();
}

quint16 Harness::serverPort() const
{
    if (!server_.isListening() || server_.listeningPort() == 0)
        broken("the server stopped listening");
    return server_.listeningPort();
}

void Harness::begin(const FuzzMode &mode)
{
    // What the last input left running ends before its files go.
    for (Side &side : sides_)
        side.data.dropAll();
    EventPump::settle();
    if (mayHaveWritten_)
        sandbox_.restore();
    mayHaveWritten_ = false;
    strangerBytes_.clear();
    server_.setPassiveEnabled(mode.passive);
    TlsSetup tls = tls_;
    tls.mode = mode.tls;
    server_.setTls(tls);
    server_.setMaxClients(mode.clients);
    if (!server_.openCommandLog(sandbox_.logPath()))
        broken("the command log could not be opened");
    current_ = 0;
    for (Side &side : sides_) {
        side.from = QHostAddress(QHostAddress::LocalHost);
        side.skipHandshake = false;
        side.data.moveTo(side.from);
    }
    if (sides_[1].client) {
        mayHaveWritten_ = mayHaveWritten_ || sides_[1].client->mayHaveWritten();
        sides_[1].client.reset();
    }
    newClient(sides_[0]);
}

void Harness::newClient(Side &side)
{
    makeRoom(side);
    auto next = std::make_unique<ControlClient>([&side] { return side.data.port(); });
    next->connectTo(side.from, serverPort());
    if (std::exchange(side.skipHandshake, false))
        next->skipHandshake();
    side.client = std::move(next);
}

// With one client at a time, the old clients stay connected until the new one is greeted: the
// server itself must drop them. With room for more, a client stays until it leaves, so this
// side's old client leaves first.
void Harness::makeRoom(Side &side)
{
    if (side.client) {
        mayHaveWritten_ = mayHaveWritten_ || side.client->mayHaveWritten();
        side.client->abandon();
    }
    if (server_.maxClients() == 1) {
        for (Side &each : sides_) {
            if (each.client)
                each.client->abandon();
        }
        return;
    }
    side.client.reset();
    if (!EventPump::waitUntil([this] { return server_.sessionCount() < server_.maxClients(); }))
        broken("the server kept the session of a client that had left");
}

void Harness::text(QByteArrayView bytes)
{
    // Text after the server said goodbye goes to a new client, so that the input goes on.
    Side &side = current();
    if (!side.client || !side.client->isOpen())
        newClient(side);
    side.client->send(bytes);
    settleAndCheck();
}

void Harness::event(char what, QByteArrayView data)
{
    trace('*', QByteArray(1, what) + ' ' + data.toByteArray());
    Side &side = current();
    switch (what) {
        case 'o':
            connectPassive(side);
            break;
        case 'd':
            connectPassive(side);
            side.data.send(data);
            break;
        case 'c':
        case 'r':
            connectPassive(side);
            endData(side, what == 'r');
            break;
        case 'f':
            side.data.refuse();
            break;
        case 'p':
            side.from = otherAddress(side.from);
            side.data.moveTo(side.from);
            newClient(side);
            break;
        case 'n':
            newClient(side);
            break;
        case 's':
            current_ = 1 - current_;
            if (!current().client || !current().client->isOpen())
                newClient(current());
            break;
        case 'x':
            stranger(side);
            break;
        case 't':
            oneTooMany();
            break;
        case 'k':
            side.data.skipHandshake();
            if (side.client && side.client->isOpen())
                side.client->skipHandshake();
            else
                side.skipHandshake = true;
            break;
    }
    settleAndCheck();
}

void Harness::connectPassive(Side &side)
{
    if (!side.client)
        return;
    if (const auto port = side.client->takePassivePort()) {
        side.data.setTls(side.client->dataProtected());
        side.data.connectTo(*port);
    }
}

// Someone at the other loopback address tries the passive port the client was given: the server
// must close that connection, and nothing it sent may reach a file.
void Harness::stranger(Side &side)
{
    if (!side.client || !side.client->passivePort())
        return;
    QTcpSocket socket;
    if (!DataPeer::dial(socket, otherAddress(side.from), *side.client->passivePort()))
        return;
    // Bytes no input can guess, so that finding them in a file can only mean they came through.
    const QByteArray bytes =
        "stranger " + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + "\r\n";
    trace('*', "a stranger connected and sent " + bytes);
    socket.write(bytes);
    socket.flush();
    strangerBytes_.append(bytes);
    mayHaveWritten_ = true;
    if (!EventPump::waitUntil(
            [&socket] { return socket.state() == QAbstractSocket::UnconnectedState; }))
        broken("a stranger's connection to a passive port was kept");
}

// With every place taken, a newcomer hears why and is closed, and the clients already there go on.
void Harness::oneTooMany()
{
    if (server_.maxClients() == 1 || server_.sessionCount() < server_.maxClients())
        return;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, serverPort());
    QByteArray heard;
    const auto closed = [&] {
        heard += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    };
    if (!EventPump::waitUntil(closed))
        broken("a client beyond the limit was kept");
    trace('*', "a client beyond the limit heard " + heard);
    if (heard != Replies::TooManyUsers + "\r\n")
        broken("a client beyond the limit was not told why", heard);
}

void Harness::settleAndCheck()
{
    EventPump::settle();
    // Taking a connection changes nothing the server sees, and keeps the listener's queue short.
    for (Side &side : sides_) {
        if (!side.client)
            continue;
        side.data.setTls(side.client->dataProtected());
        side.data.take();
    }
    const auto answered = [this] {
        for (const Side &side : sides_) {
            if (side.client && side.client->isOpen() && !side.client->answeredEveryLine())
                return false;
        }
        return true;
    };
    if (!EventPump::waitUntil(answered))
        broken("a command line got no reply");
}

void Harness::endData(Side &side, bool reset)
{
    if (!side.client)
        return;
    ControlClient &client = *side.client;
    const qsizetype before = client.replyCount();
    const QByteArray sent = side.data.sent();
    const bool whole = !client.uploadIsAscii() && !client.uploadResumes();
    // A passive connection may be made, and then ended, before any command uses it.
    const bool transferring = client.awaitsFinalReply();
    if (!side.data.end(reset) || !transferring)
        return;
    trace('*', "the server held that connection: " + sent.left(64));
    // The server still held the connection of a transfer, which owes a final reply.
    if (!EventPump::waitUntil([&] { return client.replyCount() > before; }))
        broken("an upload ended without a reply");
    // A passive connection can be ended before the server has sent the listing it carries.
    if (client.reply(before) != Replies::Completed || !client.transferIsUpload())
        return;
#ifdef Q_OS_LINUX
    // Elsewhere the server cannot tell a reset from an orderly close.
    if (reset)
        broken("an upload cut off by a reset was stored");
#endif
    if (whole && !sandbox_.rootHoldsFile(sent))
        broken("a stored upload is not what was sent", sent.left(64));
}

void Harness::finish()
{
    for (Side &side : sides_) {
        if (side.client && side.client->isOpen())
            endData(side, false);
    }
    for (Side &side : sides_) {
        for (const QByteArray &listing : side.data.dropAll())
            checkListing(listing);
    }
    probe();
    checkLog();
    for (const Side &side : sides_)
        mayHaveWritten_ = mayHaveWritten_ || (side.client && side.client->mayHaveWritten());
    if (mayHaveWritten_)
        sandbox_.checkOutsideUntouched();
    for (const QByteArray &bytes : strangerBytes_) {
        if (sandbox_.rootHoldsBytes(bytes))
            broken("a stranger's bytes reached a file", bytes);
    }
    if (!server_.isListening())
        broken("the server stopped listening");
    // The server lets go of dropped clients with deleteLater(), and no event loop runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Harness::probe()
{
    ControlClient &client = *current().client;
    client.flush();
    // The line end first ends a line the input left unfinished, and that line's answer comes
    // before the probe goes, so that it is not taken for the probe's; should that line be a QUIT,
    // the probe goes to a new client.
    if (client.isOpen()) {
        client.send("\r\n");
        EventPump::settle();
    }
    qsizetype before = client.replyCount();
    const auto answeredBy = [&before](const ControlClient &client) {
        return [&before, &client] {
            for (qsizetype i = before; i < client.replyCount(); ++i) {
                if (client.reply(i) == Replies::SiteOk || client.reply(i) == Replies::NotLoggedIn)
                    return true;
            }
            return !client.isOpen();
        };
    };
    if (client.isOpen()) {
        client.send(ProbeLine);
        if (!EventPump::waitUntil(answeredBy(client)))
            broken("the server stopped answering");
        // After a long run of refused lines a client's further ones are counted, not logged: the
        // probe then goes again from a new client, whose lines are.
        if (client.isOpen() && logEndsWithProbe())
            return;
    }
    newClient(current());
    ControlClient &next = *current().client;
    before = next.replyCount();
    next.send(ProbeLine);
    if (!EventPump::waitUntil(answeredBy(next)) || !next.isOpen())
        broken("the server stopped answering a new client");
}

bool Harness::logEndsWithProbe() const
{
    QFile log(sandbox_.logPath());
    return log.open(QIODevice::ReadOnly) && log.readAll().endsWith(ProbeLine);
}

void Harness::checkLog() const
{
    if (!logEndsWithProbe())
        broken("the command log was replaced");
}

void Harness::checkListing(const QByteArray &listing) const
{
    if (!listing.isEmpty() && !listing.endsWith("\r\n"))
        broken("a listing whose last line is not ended", listing.right(64));
    const QByteArray hidden = QByteArray(" ") + Sandbox::HiddenFolder;
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.endsWith('\r') || line.chopped(1).contains('\r'))
            broken("a listing line not ended by CR LF", line);
        if (line.chopped(1).endsWith(hidden) &&
            !sandbox_.rootHoldsFolder(QLatin1String(Sandbox::HiddenFolder)))
            broken("a listing showed a folder outside the root", line);
    }
}

QByteArray Harness::serverState() const
{
    return QByteArray::number(server_.sessionCount()) + " sessions, " +
           QByteArray::number(server_.findChildren<QObject *>().size()) +
           " objects of the server, a command log of " +
           QByteArray::number(QFileInfo(sandbox_.logPath()).size() / 1024) + " KB";
}
