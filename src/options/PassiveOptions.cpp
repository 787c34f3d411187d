// SPDX-License-Identifier: Apache-2.0
// Reads the passive-mode options; a host name for the announced address is left for the start.
#include "PassiveOptions.h"

#include <QCommandLineParser>
#include <algorithm>

PassiveOptions::PassiveOptions()
    : on(QStringLiteral("passive"),
         QStringLiteral(
             "Allow passive mode (PASV and EPSV): the client opens the data connections.")),
      address(QStringLiteral("passive-address"),
              QStringLiteral("The IPv4 address or host name PASV names, such as the router's "
                             "public address (default: %1).")
                  .arg(defaultText(QStringLiteral("passive-address"))),
              QStringLiteral("address")),
      ports(QStringLiteral("passive-ports"),
            QStringLiteral("Listen for passive data connections only on ports <min> to <max> "
                           "(default: %1).")
                .arg(defaultText(QStringLiteral("passive-ports"))),
            QStringLiteral("min-max"))
{
}

QString PassiveOptions::defaultText(const QString &name)
{
    if (name == QLatin1String("passive-address"))
        return QStringLiteral("the address the client reached");
    if (name == QLatin1String("passive-ports"))
        return QStringLiteral("any free port, or %1-%2 with --map-ports")
            .arg(MappedPassiveDefaults::FirstPort)
            .arg(MappedPassiveDefaults::LastPort);
    return {};
}

std::optional<std::pair<quint16, quint16>> PassiveOptions::parsePorts(const QString &text)
{
    // Split by hand: a regular expression here would keep PCRE2's pages for the server's life.
    const qsizetype dash = text.indexOf(u'-');
    const auto number = [](QStringView digits) -> std::optional<uint> {
        const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
        if (digits.isEmpty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), isDigit))
            return std::nullopt;
        return digits.toUInt();
    };
    const auto first = number(QStringView(text).left(dash));
    const auto last = number(QStringView(text).mid(dash + 1));
    if (dash < 0 || !first || !last)
        return std::nullopt;
    if (*first < 1 || *first > *last || *last > 65535)
        return std::nullopt;
    return std::pair{quint16(*first), quint16(*last)};
}

std::variant<PassiveOptions::Read, PassiveOptions::Complaint> PassiveOptions::read(
    const QCommandLineParser &parser) const
{
    Read read;
    PassiveSettings &settings = read.settings;
    settings.enabled = parser.isSet(on);
    if (parser.isSet(address)) {
        const QString value = parser.value(address);
        // An IPv6 address is no name to look up: PASV can only name an IPv4 one.
        if (value.isEmpty() || (settings.announced.setAddress(value) &&
                                settings.announced.protocol() != QAbstractSocket::IPv4Protocol))
            return Complaint{address.names().constFirst(), AddressWanted, value};
        if (settings.announced.isNull())
            read.hostName = value;
    }
    if (parser.isSet(ports)) {
        const auto range = parsePorts(parser.value(ports));
        if (!range)
            return Complaint{ports.names().constFirst(),
                             "MIN-MAX, ports from 1 to 65535, MIN not above MAX",
                             parser.value(ports)};
        std::tie(settings.firstPort, settings.lastPort) = *range;
    }
    return read;
}
