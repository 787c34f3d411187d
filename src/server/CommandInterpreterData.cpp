// SPDX-License-Identifier: Apache-2.0
// The rows that set up the data connection: EPRT beside PORT (active), PASV and EPSV (passive).
#include "CommandInterpreter.h"

#include "CommandParsing.h"
#include "Endpoint.h"
#include "Replies.h"

#include <utility>

namespace {
bool isIpv4(const QHostAddress &address)
{
    return plainAddress(address).protocol() == QAbstractSocket::IPv4Protocol;
}
}  // namespace

// The data connection may only go back to the client itself, over the control connection's own
// family, on an unprivileged port: anything else would let a client aim the server at others.
void CommandInterpreter::aimAt(const QHostAddress &host, std::optional<int> port,
                               const QByteArray &illegal)
{
    const QHostAddress peer = plainAddress(effects_.peerAddress());
    if (!port || *port < 1024 || host.protocol() != peer.protocol() || !samePeer(host, peer)) {
        reply(illegal);
        return;
    }
    endRunningTransfer();
    // The peer's own address carries the scope a link-local address needs.
    effects_.aimData(peer, quint16(*port));
    reply(Replies::portCompleted(endpointText(peer, quint16(*port))));
}

void CommandInterpreter::refusePassive()
{
    reply(Replies::UnknownCommand);
    if (std::exchange(passiveNoted_, true))
        return;
    effects_.reportNote({QStringLiteral("A client asked for passive mode, which is off: turn it on "
                                        "in the Server menu or in Settings (headless: --passive)"),
                         StatusPicture::Image5});
}

void CommandInterpreter::eprt(QByteArrayView line)
{
    const auto fields = CommandParsing::parseEprt(line);
    if (fields && fields->protocol != "1" && fields->protocol != "2") {
        reply(Replies::NetworkProtocolNotSupported);
        return;
    }
    QHostAddress host;
    if (fields && host.setAddress(fields->address) &&
        host.protocol() != (fields->protocol == "1" ? QAbstractSocket::IPv4Protocol
                                                    : QAbstractSocket::IPv6Protocol))
        host.clear();  // an address of the other family than the one the line names
    // The unspecified address stands for the client itself: lftp sends it in IPv6 active mode.
    const QHostAddress peer = plainAddress(effects_.peerAddress());
    if ((host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6) &&
        host.protocol() == peer.protocol())
        host = peer;
    aimAt(host, fields ? std::optional<int>(fields->port) : std::nullopt, Replies::IllegalEprt);
}

std::optional<quint16> CommandInterpreter::openPassive()
{
    endRunningTransfer();
    const auto port = effects_.listenPassive();
    if (!port)
        reply(Replies::CantOpenData);
    return port;
}

void CommandInterpreter::pasv(QByteArrayView)
{
    // PASV can only name an IPv4 address, and the port opens on the control connection's family.
    const QHostAddress announced = effects_.passiveAddress();
    if (!isIpv4(effects_.peerAddress()) || announced.protocol() != QAbstractSocket::IPv4Protocol) {
        reply(Replies::PasvNeedsIpv4);
        return;
    }
    const auto port = openPassive();
    if (!port)
        return;
    reply(Replies::enteringPassive(announced.toIPv4Address(), *port));
}

void CommandInterpreter::epsv(QByteArrayView line)
{
    const QByteArray argument = CommandParsing::argument(line).toByteArray().toUpper();
    const bool ipv4 = isIpv4(effects_.peerAddress());
    if (argument == "ALL") {
        reply(Replies::EpsvAll);  // a promise to use EPSV alone, which costs this server nothing
        return;
    }
    if (!argument.isEmpty() && argument != (ipv4 ? "1" : "2")) {
        reply(ipv4 ? Replies::UseIpv4 : Replies::UseIpv6);
        return;
    }
    if (const auto port = openPassive())
        reply(Replies::enteringExtendedPassive(*port));
}
