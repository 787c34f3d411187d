// SPDX-License-Identifier: Apache-2.0
// Arguments taken out of a command line (given without its line end).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace CommandParsing {

// The line less the Telnet commands in front of it, such as the IP and Synch clients send
// before ABOR.
QByteArrayView withoutTelnetCommands(QByteArrayView line);

// Everything after the first blank; empty when the line has none.
QByteArrayView argument(QByteArrayView line);

// The name a command gives: its argument, less a leading drive prefix such as "C:\".
QString parsafilename(QByteArrayView line);
// The name LIST, NLST or MLSD gives after the options clients send as they would to ls (words
// starting with "-", such as -la): servers take those as options, never as names. Empty when
// nothing but options follows.
QString listingPath(QByteArrayView line);
// Argument text as a name: decoded from UTF-8, less a leading drive prefix.
QString nameFrom(QByteArrayView text);

// The host address of a PORT line, dotted, when all six numbers are 0 to 255.
std::optional<QString> parsaindirizzoip(QByteArrayView line);
// The port of a PORT line (fifth number times 256 plus sixth), under the same condition.
std::optional<int> parsaporta(QByteArrayView line);

// The fields of an EPRT argument, such as |2|::1|40000| (the first character is the delimiter).
struct ExtendedPort {
    QByteArray protocol;  // as sent: "1" for IPv4 and "2" for IPv6 are the known ones
    QString address;      // as sent, not yet checked
    int port = 0;
};
// Nothing unless the argument has exactly three fields and the last is a port, 0 to 65535.
std::optional<ExtendedPort> parseEprt(QByteArrayView line);

}  // namespace CommandParsing
