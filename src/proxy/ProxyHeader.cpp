// SPDX-License-Identifier: Apache-2.0
// Reading both forms of the balancer's header strictly: anything the form does not allow is
// refused, as a lenient reader would let a client who reached the port past the balancer name any
// address it likes.
#include "ProxyHeader.h"

#include <QtEndian>

namespace {

constexpr QByteArrayView TextSignature = "PROXY ";
constexpr char BinarySignatureBytes[] = "\r\n\r\n\0\r\nQUIT\n";
const QByteArrayView BinarySignature(BinarySignatureBytes, 12);

ProxyHeader invalid(const char *problem)
{
    ProxyHeader header;
    header.status = ProxyHeader::Status::Invalid;
    header.problem = problem;
    return header;
}

ProxyHeader complete(qsizetype length, std::optional<QHostAddress> address = {}, quint16 port = 0)
{
    ProxyHeader header;
    header.status = ProxyHeader::Status::Complete;
    header.length = length;
    header.address = std::move(address);
    header.port = port;
    return header;
}

// Whether bytes, as far as they go, agree with the start of signature.
bool beginsLike(QByteArrayView bytes, QByteArrayView signature)
{
    const qsizetype n = qMin(bytes.size(), signature.size());
    return bytes.first(n) == signature.first(n);
}

bool allDigits(QByteArrayView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 0 to 65535 in decimal, without a sign or a leading zero.
std::optional<quint16> textPort(QByteArrayView text)
{
    if (!allDigits(text) || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    const uint value = text.toByteArray().toUInt();
    return value <= 65535 ? std::optional(quint16(value)) : std::nullopt;
}

// Four dotted decimals of 0 to 255 and nothing else: the system's parsers also take "1.2.3",
// hexadecimal and octal, which no balancer sends.
std::optional<QHostAddress> textIpv4(QByteArrayView text)
{
    const QList<QByteArray> parts = text.toByteArray().split('.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QByteArray &part : parts) {
        if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
            return std::nullopt;
        const uint octet = part.toUInt();
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | octet;
    }
    return QHostAddress(value);
}

std::optional<QHostAddress> textIpv6(QByteArrayView text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
    QHostAddress address;
    if (!plain || !text.contains(':') || !address.setAddress(QString::fromLatin1(text)) ||
        address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

ProxyHeader parseText(QByteArrayView bytes)
{
    const qsizetype end = bytes.indexOf("\r\n");
    if (end < 0) {
        if (bytes.size() >= ProxyHeader::MaxTextLength)
            return invalid("text header longer than 107 bytes");
        if (bytes.contains('\n') || bytes.contains('\0'))
            return invalid("text header not ended by CR LF");
        return ProxyHeader{};
    }
    const qsizetype length = end + 2;
    if (length > ProxyHeader::MaxTextLength)
        return invalid("text header longer than 107 bytes");
    const QList<QByteArray> fields = bytes.first(end).toByteArray().split(' ');
    // "PROXY UNKNOWN" may carry anything after it, which the receiver ignores.
    if (fields.value(1) == "UNKNOWN")
        return complete(length);
    if (fields.size() != 6)
        return invalid("text header without exactly five fields");
    const bool v4 = fields[1] == "TCP4";
    if (!v4 && fields[1] != "TCP6")
        return invalid("text header of an unknown protocol");
    const auto source = v4 ? textIpv4(fields[2]) : textIpv6(fields[2]);
    const auto destination = v4 ? textIpv4(fields[3]) : textIpv6(fields[3]);
    if (!source || !destination)
        return invalid("text header with a malformed address");
    const auto sourcePort = textPort(fields[4]);
    if (!sourcePort || !textPort(fields[5]))
        return invalid("text header with a malformed port");
    return complete(length, source, *sourcePort);
}

ProxyHeader parseBinary(QByteArrayView bytes)
{
    if (bytes.size() < ProxyHeader::BinaryFixedPart)
        return ProxyHeader{};
    const auto versionCommand = quint8(bytes[12]);
    const auto family = quint8(bytes[13]);
    const qsizetype payload = qFromBigEndian<quint16>(bytes.data() + 14);
    if (versionCommand >> 4 != 2)
        return invalid("binary header of an unknown version");
    const int command = versionCommand & 0x0f;
    if (command > 1)
        return invalid("binary header of an unknown command");
    if (payload > ProxyHeader::MaxBinaryPayload)
        return invalid("binary header longer than the server takes");
    if (bytes.size() < ProxyHeader::BinaryFixedPart + payload)
        return ProxyHeader{};
    const qsizetype length = ProxyHeader::BinaryFixedPart + payload;
    // LOCAL: the balancer speaks for itself (a health check); its addresses mean nothing.
    if (command == 0)
        return complete(length);
    const int addressFamily = family >> 4;
    const int transport = family & 0x0f;
    if (addressFamily > 3 || transport > 2)
        return invalid("binary header of an unknown address family");
    if (addressFamily != 0 && transport != 1)
        return invalid("binary header for a connection that is not a stream");
    const char *addresses = bytes.data() + ProxyHeader::BinaryFixedPart;
    switch (addressFamily) {
    case 1:
        if (payload < 12)
            return invalid("binary header too short for its IPv4 addresses");
        return complete(length, QHostAddress(qFromBigEndian<quint32>(addresses)),
                        qFromBigEndian<quint16>(addresses + 8));
    case 2:
        if (payload < 36)
            return invalid("binary header too short for its IPv6 addresses");
        return complete(length, QHostAddress(reinterpret_cast<const quint8 *>(addresses)),
                        qFromBigEndian<quint16>(addresses + 32));
    default:
        // Unspecified or a local socket: no client address the server could use.
        return complete(length);
    }
}

}  // namespace

ProxyHeader ProxyHeader::parse(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return ProxyHeader{};
    if (beginsLike(bytes, TextSignature))
        return bytes.size() < TextSignature.size() ? ProxyHeader{} : parseText(bytes);
    if (beginsLike(bytes, BinarySignature))
        return parseBinary(bytes);
    return invalid("no load balancer header");
}
