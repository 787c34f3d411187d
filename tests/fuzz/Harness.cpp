// Drives the real server through its sockets and checks what must hold whatever a client sends.
#include "Harness.h"

#include "Broken.h"
#include "EventPump.h"
#include "Replies.h"

#include <QCoreApplication>
#include <QFile>

namespace {
// Needs no login and changes nothing, so it can end any input; the log must end with it.
const QByteArray ProbeLine = "SITE\r\n";
// The second loopback address: a client there may aim PORT only at itself.
const QHostAddress OtherLoopback(QStringLiteral("127.0.0.2"));
}  // namespace

Harness::Harness()
{
    server_.setPort(0);
    server_.setBindAddress(QHostAddress::LocalHost);
    server_.setUploadRoot(sandbox_.root());
    server_.ServerSwitch();
    if (!server_.isListening())
        broken("the server did not start");
}

quint16 Harness::serverPort() const
{
    if (!server_.isListening() || server_.listeningPort() == 0)
        broken("the server stopped listening");
    return server_.listeningPort();
}

void Harness::begin()
{
    // What the last input left running ends before its files go.
    data_.dropAll();
    EventPump::settle();
    if (mayHaveWritten_)
        sandbox_.restore();
    mayHaveWritten_ = false;
    if (!server_.openCommandLog(sandbox_.logPath()))
        broken("the command log could not be opened");
    from_ = QHostAddress(QHostAddress::LocalHost);
    data_.moveTo(from_);
    newClient();
}

// The old client stays connected until the new one is greeted: the server itself must drop it.
void Harness::newClient()
{
    if (client_) {
        client_->abandon();
        mayHaveWritten_ = mayHaveWritten_ || client_->mayHaveWritten();
    }
    auto next = std::make_unique<ControlClient>([this] { return data_.port(); });
    next->connectTo(from_, serverPort());
    client_ = std::move(next);
}

void Harness::text(QByteArrayView bytes)
{
    // Text after the server said goodbye goes to a new client, so that the input goes on.
    if (!client_->isOpen())
        newClient();
    client_->send(bytes);
    settleAndCheck();
}

void Harness::event(char what, QByteArrayView data)
{
    trace('*', QByteArray(1, what) + ' ' + data.toByteArray());
    switch (what) {
        case 'd':
            data_.send(data);
            break;
        case 'c':
        case 'r':
            endData(what == 'r');
            break;
        case 'f':
            data_.refuse();
            break;
        case 'p':
            from_ = from_ == OtherLoopback ? QHostAddress(QHostAddress::LocalHost) : OtherLoopback;
            data_.moveTo(from_);
            newClient();
            break;
        case 'n':
            newClient();
            break;
    }
    settleAndCheck();
}

void Harness::settleAndCheck()
{
    EventPump::settle();
    // Taking a connection changes nothing the server sees, and keeps the listener's queue short.
    data_.take();
    if (!EventPump::waitUntil(
            [this] { return !client_->isOpen() || client_->answeredEveryLine(); }))
        broken("a command line got no reply");
}

void Harness::endData(bool reset)
{
    const qsizetype before = client_->replyCount();
    const QByteArray sent = data_.sent();
    const bool whole = !client_->uploadIsAscii() && !client_->uploadResumes();
    if (!data_.end(reset))
        return;
    trace('*', "the server held that connection: " + sent.left(64));
    // The server still held the connection, so it carried an upload, which owes a final reply.
    if (!EventPump::waitUntil([&] { return client_->replyCount() > before; }))
        broken("an upload ended without a reply");
    if (client_->reply(before) != Replies::Completed)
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
    if (client_->isOpen())
        endData(false);
    for (const QByteArray &listing : data_.dropAll())
        checkListing(listing);
    probe();
    checkLog();
    mayHaveWritten_ = mayHaveWritten_ || client_->mayHaveWritten();
    if (mayHaveWritten_)
        sandbox_.checkOutsideUntouched();
    if (!server_.isListening())
        broken("the server stopped listening");
    // The server lets go of dropped clients with deleteLater(), and no event loop runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Harness::probe()
{
    client_->flush();
    // The line end first ends a line the input left unfinished; should that line be a QUIT, the
    // probe goes to a new client.
    qsizetype before = client_->replyCount();
    const auto answered = [&] {
        for (qsizetype i = before; i < client_->replyCount(); ++i) {
            if (client_->reply(i) == Replies::SiteOk || client_->reply(i) == Replies::NotLoggedIn)
                return true;
        }
        return !client_->isOpen();
    };
    if (client_->isOpen()) {
        client_->send("\r\n" + ProbeLine);
        if (!EventPump::waitUntil(answered))
            broken("the server stopped answering");
        if (client_->isOpen())
            return;
    }
    newClient();
    before = client_->replyCount();
    client_->send(ProbeLine);
    if (!EventPump::waitUntil(answered) || !client_->isOpen())
        broken("the server stopped answering a new client");
}

void Harness::checkLog() const
{
    QFile log(sandbox_.logPath());
    if (!log.open(QIODevice::ReadOnly) || !log.readAll().endsWith(ProbeLine))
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
