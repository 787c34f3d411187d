// Arguments taken out of a command line (given without its line end).
#pragma once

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

// The host address of a PORT line, dotted, when all six numbers are 0 to 255.
std::optional<QString> parsaindirizzoip(QByteArrayView line);
// The port of a PORT line (fifth number times 256 plus sixth), under the same condition.
std::optional<int> parsaporta(QByteArrayView line);

}  // namespace CommandParsing
