// SPDX-License-Identifier: Apache-2.0
// Sends the fuzzer's command text and holds the server's replies to the form every FTP client
// reads.
#include "ControlClient.h"

#include "Broken.h"
#include "EventPump.h"
#include "LineFramer.h"
#include "PortLine.h"
#include "Replies.h"

#include <algorithm>
#include <cctype>

namespace {
// No reply of this server comes near this; more without a line end means a runaway reply.
constexpr qsizetype LongestReply = 64 * 1024;
// Telnet commands may come before the word; a longer line is refused whatever it holds.
constexpr qsizetype AuthSeenWithin = LineFramer::MaxLine + 2;

bool isCode(QByteArrayView line)
{
    return line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2]));
}
// The port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." or of
// "229 Entering Extended Passive Mode (|||port|)".
std::optional<quint16> announcedPort(const QByteArray &reply)
{
    const qsizetype open = reply.indexOf('(');
    const qsizetype close = reply.lastIndexOf(')');
    if (open < 0 || close < open)
        broken("a passive reply without its address", reply);
    const QByteArray inside = reply.mid(open + 1, close - open - 1);
    bool ok = false;
    int port = 0;
    if (reply.startsWith("229 ")) {
        port = inside.mid(3).chopped(1).toInt(&ok);
    } else {
        const QList<QByteArray> fields = inside.split(',');
        if (fields.size() == 6 && fields[0] + fields[1] + fields[2] + fields[3] == "127001")
            port = fields[4].toInt(&ok) * 256 + fields[5].toInt();
    }
    if (!ok || port <= 0 || port > 0xffff)
        broken("a passive reply that names no port on 127.0.0.1", reply);
    return quint16(port);
}

}  // namespace

ControlClient::ControlClient(DataPort dataPort) : dataPort_(std::move(dataPort))
{
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { onReadyRead(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { onDisconnected(); });
}

// Closing our own end is no hang-up by the server.
ControlClient::~ControlClient()
{
    socket_.disconnect();
}

void ControlClient::connectTo(const QHostAddress &from, quint16 serverPort)
{
    // Towards 127.0.0.1 the system picks that address by itself.
    if (from != QHostAddress(QHostAddress::LocalHost) && !socket_.bind(from))
        broken("the control client could not bind", from.toString().toUtf8());
    socket_.connectToHost(QHostAddress::LocalHost, serverPort);
    if (!EventPump::waitUntil([this] { return !replies_.isEmpty() || goodbye_; }))
        broken("a new client got no greeting");
    // As interactive clients do. Without it a short line sent while the last one is still
    // unacknowledged waits for the server's delayed acknowledgement, and the exchange is no
    // longer over when the event loop runs dry.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!replies_.front().startsWith("220 "))
        broken("a new client was not greeted with 220", replies_.front());
}

bool ControlClient::isOpen() const
{
    return !goodbye_ && !deaf_ && socket_.state() == QAbstractSocket::ConnectedState;
}

void ControlClient::send(QByteArrayView text)
{
    heldBack_.append(text);
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype lf; (lf = heldBack_.indexOf('\n', start)) >= 0; start = lf + 1)
        out += PortLine::aimAt(heldBack_.mid(start, lf + 1 - start), dataPort_);
    heldBack_.remove(0, start);
    if (!PortLine::mayBecomePortLine(heldBack_)) {
        out += heldBack_;
        heldBack_.clear();
    }
    write(out);
}

void ControlClient::flush()
{
    write(std::exchange(heldBack_, {}));
}

// A line that may be an AUTH is sent on its own and answered before anything follows it: what
// comes after a 234 belongs inside TLS.
void ControlClient::write(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        const QByteArrayView piece = lf < 0 ? bytes : bytes.first(lf + 1);
        bytes = bytes.sliced(piece.size());
        lineStart_ +=
            piece.first(std::clamp(AuthSeenWithin - lineStart_.size(), qsizetype(0), piece.size()));
        const qsizetype before = replies_.size();
        writeLinePiece(piece.toByteArray());
        if (lf < 0)
            break;
        const bool auth = lineStart_.toUpper().contains("AUTH");
        lineStart_.clear();
        if (auth)
            secure(before);
    }
}

void ControlClient::writeLinePiece(const QByteArray &bytes)
{
    if (deaf_ && socket_.state() == QAbstractSocket::ConnectedState) {
        trace('>', bytes);
        socket_.write(bytes);
        return;
    }
    if (bytes.isEmpty() || !isOpen())
        return;
    lineEnds_ += bytes.count('\n');
    // MKD, XMKD and MKDIR, whatever their answer, even with the word cut across two writes.
    if (bytes.contains("MK") || (lastSent_ == 'M' && bytes.front() == 'K'))
        mayHaveWritten_ = true;
    lastSent_ = bytes.back();
    // An APPE, even cut across writes, continues what is stored instead of replacing it.
    if ((sentTail_ + bytes).contains("APPE"))
        resumePending_ = true;
    sentTail_ = (sentTail_ + bytes).right(3);
    trace('>', bytes);
    socket_.write(bytes);
}

// Every earlier line may not have its last reply yet (a transfer's comes when it ends), but the
// server answers an AUTH at once, so once the sockets are quiet its reply is among those after
// before.
void ControlClient::secure(qsizetype before)
{
    EventPump::settle();
    bool accepted = false;
    for (qsizetype i = before; i < replies_.size(); ++i)
        accepted = accepted || replies_[i] == Replies::AuthTlsOk;
    if (!isOpen() || !accepted)
        return;
    if (std::exchange(skipHandshake_, false)) {
        // The server now reads the rest as a broken handshake: it may hang up without a word,
        // and what it sends is TLS, not replies.
        trace('*', "no TLS handshake on the control connection");
        abandoned_ = true;
        deaf_ = true;
        return;
    }
    trace('*', "TLS handshake on the control connection");
    socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.startClientEncryption();
    if (!EventPump::waitUntil([this] { return socket_.isEncrypted() || !isOpen(); }))
        broken("the TLS handshake on the control connection did not end");
    if (!socket_.isEncrypted())
        broken("the TLS handshake on the control connection failed",
               socket_.errorString().toUtf8());
}

void ControlClient::onReadyRead()
{
    if (deaf_) {
        socket_.readAll();
        return;
    }
    unread_ += socket_.readAll();
    qsizetype start = 0;
    for (qsizetype lf; (lf = unread_.indexOf('\n', start)) >= 0; start = lf + 1)
        take(unread_.mid(start, lf + 1 - start));
    unread_.remove(0, start);
    if (unread_.size() > LongestReply)
        broken("a reply without a line end", unread_.left(200));
}

void ControlClient::onDisconnected()
{
    if (!unread_.isEmpty())
        broken("a reply cut short", unread_);
    if (!goodbye_ && !abandoned_)
        broken("the server hung up without a goodbye");
}

// One line as it came, its CR LF included: either a whole reply, or one line of a multi-line one
// ("123-first", any lines, "123 last").
void ControlClient::take(const QByteArray &line)
{
    const QByteArrayView text = QByteArrayView(line).chopped(1);
    if (!text.endsWith('\r') || text.chopped(1).contains('\r'))
        broken("a reply line not ended by CR LF", line);
    if (!multiLineCode_.isEmpty()) {
        if (text.startsWith(multiLineCode_ + ' ')) {
            multiLineCode_.clear();
            complete(text.chopped(1).toByteArray());
        }
        return;
    }
    if (!isCode(text) || (text[3] != ' ' && text[3] != '-'))
        broken("a reply that does not start with a code", line);
    if (text[3] == '-')
        multiLineCode_ = text.first(3).toByteArray();
    else
        complete(text.chopped(1).toByteArray());
}

void ControlClient::complete(const QByteArray &reply)
{
    trace('<', reply);
    replies_.append(reply);
    if (!reply.startsWith('1'))
        ++finalReplies_;
    else
        transferIsUpload_ = reply == Replies::OpeningUpload;
    if (reply.startsWith("221 "))
        goodbye_ = true;
    else if (reply == Replies::SetToAscii)
        ascii_ = true;
    else if (reply == Replies::SetToImage || reply == Replies::SetToBytes)
        ascii_ = false;
    else if (reply.startsWith("350 Restarting at "))
        resumePending_ = true;
    else if (reply == Replies::ProtPrivate || reply == Replies::ProtClear)
        dataProtected_ = reply == Replies::ProtPrivate;
    else if (reply == Replies::AuthTlsOk)
        dataProtected_ = false;
    else if (reply.startsWith("227 ") || reply.startsWith("229 "))
        passivePort_ = announcedPort(reply);
    if (reply == Replies::OpeningUpload) {
        uploadAscii_ = ascii_;
        uploadResumes_ = resumePending_;
        resumePending_ = false;
        mayHaveWritten_ = true;
    }
}
