// Reads the passive-mode options; a host name for the announced address is resolved at start.
#include "PassiveOptions.h"

#include <QCommandLineParser>
#include <QHostInfo>
#include <QRegularExpression>

PassiveOptions::PassiveOptions()
    : on(QStringLiteral("passive"),
         QStringLiteral(
             "Allow passive mode (PASV and EPSV): the client opens the data connections.")),
      address(QStringLiteral("passive-address"),
              QStringLiteral("The IPv4 address or host name PASV names, such as the router's "
                             "public address (default: the address the client reached)."),
              QStringLiteral("address")),
      ports(QStringLiteral("passive-ports"),
            QStringLiteral("Listen for passive data connections only on ports <min> to <max> "
                           "(default: any free port)."),
            QStringLiteral("min-max"))
{
}

std::optional<std::pair<quint16, quint16>> PassiveOptions::parsePorts(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})-(\\d{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const uint first = match.captured(1).toUInt();
    const uint last = match.captured(2).toUInt();
    if (first < 1 || first > last || last > 65535)
        return std::nullopt;
    return std::pair{quint16(first), quint16(last)};
}

QHostAddress PassiveOptions::resolveIpv4(const QString &text)
{
    QHostAddress literal;
    if (literal.setAddress(text))
        return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal : QHostAddress();
    // Blocks, once, before the server starts: a router's name is looked up at every start.
    for (const QHostAddress &found : QHostInfo::fromName(text).addresses()) {
        if (found.protocol() == QAbstractSocket::IPv4Protocol)
            return found;
    }
    return {};
}

std::variant<PassiveSettings, PassiveOptions::Complaint> PassiveOptions::read(
    const QCommandLineParser &parser) const
{
    PassiveSettings settings;
    settings.enabled = parser.isSet(on);
    if (parser.isSet(address)) {
        settings.announced = resolveIpv4(parser.value(address));
        if (settings.announced.isNull())
            return Complaint{"--passive-address wants an IPv4 address or a host name that has one",
                             parser.value(address)};
    }
    if (parser.isSet(ports)) {
        const auto range = parsePorts(parser.value(ports));
        if (!range)
            return Complaint{
                "--passive-ports wants MIN-MAX, ports from 1 to 65535, MIN not above MAX",
                parser.value(ports)};
        std::tie(settings.firstPort, settings.lastPort) = *range;
    }
    return settings;
}
