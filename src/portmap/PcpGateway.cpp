// SPDX-License-Identifier: Apache-2.0
// The PCP MAP requests: built and read as bytes, sent and retried on the worker's own socket.
#include "PcpGateway.h"

#include "NatPmpGateway.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>

namespace {
constexpr quint8 Version = 2;
constexpr quint8 OpcodeMap = 1;
constexpr quint8 ResponseBit = 0x80;
constexpr quint8 ProtocolTcp = 6;
constexpr int MapSize = 60;  // the common header's 24 bytes and the MAP opcode's 36
constexpr int UnsupportedVersion = 1;
// Each request is retried at 250 ms, doubling, and given up after this long.
constexpr int AnswerMilliseconds = 3000;
// The router tells its public address only in the answer to a mapping: one is made for this
// while finding the router, and removed at once.
constexpr quint32 ProbeLifetime = 60;

// As an IPv4-mapped IPv6 address, written out: Qt maps 0.0.0.0 to :: rather than ::ffff:0.0.0.0.
void putAddress(char *at, const QHostAddress &address)
{
    std::fill(at, at + 10, '\0');
    at[10] = at[11] = char(0xff);
    qToBigEndian(address.toIPv4Address(), at + 12);
}
}  // namespace

QByteArray Pcp::mapRequest(const QHostAddress &client, const QByteArray &nonce, quint16 internal,
                           quint16 external, quint32 lifetime)
{
    Q_ASSERT(nonce.size() == NonceSize);
    QByteArray request(MapSize, '\0');
    char *at = request.data();
    at[0] = char(Version);
    at[1] = char(OpcodeMap);
    qToBigEndian(lifetime, at + 4);
    putAddress(at + 8, client);
    std::copy(nonce.cbegin(), nonce.cend(), at + 24);
    at[36] = char(ProtocolTcp);
    qToBigEndian(internal, at + 40);
    qToBigEndian(external, at + 42);
    // An IPv4 mapping with no external address suggested: ::ffff:0.0.0.0.
    putAddress(at + 44, QHostAddress(quint32(0)));
    return request;
}

std::optional<Pcp::MapAnswer> Pcp::mapAnswer(const QByteArray &datagram, const QByteArray &nonce,
                                             quint16 internal)
{
    const auto *at = reinterpret_cast<const uchar *>(datagram.constData());
    if (datagram.size() < 4 || at[1] != (ResponseBit | OpcodeMap))
        return std::nullopt;
    // A router that speaks an older version answers in it, with a short message of its own.
    if (at[0] != Version)
        return at[3] == UnsupportedVersion ? std::optional(MapAnswer{UnsupportedVersion, 0, 0, {}})
                                           : std::nullopt;
    if (datagram.size() < MapSize || datagram.mid(24, NonceSize) != nonce ||
        at[36] != ProtocolTcp || qFromBigEndian<quint16>(at + 40) != internal)
        return std::nullopt;
    Q_IPV6ADDR external;
    std::copy(at + 44, at + 60, external.c);
    return MapAnswer{at[3], qFromBigEndian<quint32>(at + 4), qFromBigEndian<quint16>(at + 42),
                     QHostAddress(QHostAddress(external).toIPv4Address())};
}

QString Pcp::resultText(int result)
{
    static const char *const names[] = {
        "SUCCESS",         "UNSUPP_VERSION",  "NOT_AUTHORIZED",       "MALFORMED_REQUEST",
        "UNSUPP_OPCODE",   "UNSUPP_OPTION",   "MALFORMED_OPTION",     "NETWORK_FAILURE",
        "NO_RESOURCES",    "UNSUPP_PROTOCOL", "USER_EX_QUOTA",        "CANNOT_PROVIDE_EXTERNAL",
        "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS"};
    const QString name = result >= 0 && result < int(std::size(names))
                             ? QString::fromLatin1(names[result])
                             : QStringLiteral("result");
    return QStringLiteral("%1 (%2)").arg(name).arg(result);
}

PcpGateway::PcpGateway() = default;
PcpGateway::~PcpGateway() = default;

std::optional<Pcp::MapAnswer> PcpGateway::ask(quint16 internal, quint16 external,
                                              quint32 lifetime, int milliseconds, QString &why)
{
    const QByteArray request = Pcp::mapRequest(client_, nonce_, internal, external, lifetime);
    const QDeadlineTimer deadline(milliseconds);
    for (int retry = 250; !deadline.hasExpired(); retry *= 2) {
        if (socket_->write(request) != request.size()) {
            why = socket_->errorString();
            return std::nullopt;
        }
        const QDeadlineTimer resend(qMin<qint64>(retry, deadline.remainingTime()));
        while (!resend.hasExpired()) {
            if (!socket_->hasPendingDatagrams() &&
                !socket_->waitForReadyRead(int(qMax<qint64>(1, resend.remainingTime())))) {
                // Nothing listens there (the router said so at once), or the socket failed.
                if (socket_->error() != QAbstractSocket::SocketTimeoutError) {
                    why = socket_->errorString();
                    return std::nullopt;
                }
                continue;
            }
            // An answer to an earlier request, retried, may arrive late: passed over.
            if (const auto answer = Pcp::mapAnswer(socket_->read(1100), nonce_, internal))
                return answer;
        }
    }
    why = QStringLiteral("no answer within %1 seconds").arg(milliseconds / 1000.0);
    return std::nullopt;
}

QHostAddress PcpGateway::discover(int milliseconds, QString &why)
{
    // PCP, like NAT-PMP, has no discovery of its own: the router is the default gateway.
    const QHostAddress router = NatPmpGateway::defaultGateway();
    if (router.isNull()) {
        why = QStringLiteral("no default gateway");
        return {};
    }
    socket_ = std::make_unique<QUdpSocket>();
    socket_->connectToHost(router, Pcp::ServerPort);
    if (!socket_->waitForConnected(milliseconds)) {
        why = socket_->errorString();
        return {};
    }
    client_ = socket_->localAddress();
    nonce_.resize(Pcp::NonceSize);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce_.data()),
                                          Pcp::NonceSize / 4);
    // The probe's port is this socket's own: unprivileged, as routers want, and this program's.
    const quint16 probe = socket_->localPort();
    const auto answer = ask(probe, 0, ProbeLifetime, milliseconds, why);
    if (!answer)
        return {};
    if (answer->result != 0) {
        why = answer->result == UnsupportedVersion
                  ? QStringLiteral("the router speaks an older version (NAT-PMP)")
                  : Pcp::resultText(answer->result);
        // A refusal still shows a PCP router; the address it could not tell is said later.
        if (answer->result == UnsupportedVersion)
            return {};
        external_ = QHostAddress();
        return router;
    }
    external_ = answer->externalAddress;
    QString ignored;
    ask(probe, answer->externalPort, 0, AnswerMilliseconds, ignored);
    return router;
}

QHostAddress PcpGateway::externalAddress(QString &why)
{
    if (external_.isNull() && why.isEmpty())
        why = QStringLiteral("the router named no external address");
    return external_;
}

Gateway::Mapped PcpGateway::map(quint16 internal, quint16 external, int lease)
{
    QString why;
    // Without a PREFER_FAILURE option, the router moves the mapping to another external port
    // itself when this one is taken.
    const auto answer = ask(internal, external, quint32(lease), AnswerMilliseconds, why);
    if (!answer)
        return Mapped{false, external, 0, false, why};
    if (answer->result != 0)
        return Mapped{false, external, 0, false, Pcp::resultText(answer->result)};
    return Mapped{true, answer->externalPort, int(answer->lifetime), false, {}};
}

bool PcpGateway::unmap(quint16 internal, quint16 external)
{
    QString why;
    return ask(internal, external, 0, AnswerMilliseconds, why).has_value();
}
