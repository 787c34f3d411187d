// SPDX-License-Identifier: Apache-2.0
// Strict parsers for command arguments: what does not fit is rejected, never guessed at.
#include "CommandParsing.h"

#include <QList>
#include <QStringDecoder>
#include <array>

namespace {
constexpr uchar TelnetIac = 0xFF;
constexpr uchar TelnetDataMark = 0xF2;
// SE to GA: the Telnet commands that are IAC and one byte, among them IP and DM.
constexpr uchar FirstTwoByteCommand = 0xF0;
constexpr uchar LastTwoByteCommand = 0xF9;
}  // namespace

namespace CommandParsing {

// The Synch's IAC travels as urgent data and may be lost on the way, which leaves its DM alone.
QByteArrayView withoutTelnetCommands(QByteArrayView line)
{
    while (!line.isEmpty()) {
        const auto first = uchar(line.front());
        const auto second = line.size() > 1 ? uchar(line[1]) : 0;
        if (first == TelnetIac && second >= FirstTwoByteCommand && second <= LastTwoByteCommand)
            line = line.sliced(2);
        else if (first == TelnetDataMark)
            line = line.sliced(1);
        else
            break;
    }
    return line;
}

QByteArrayView argument(QByteArrayView line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank < 0 ? QByteArrayView() : line.sliced(blank + 1);
}

QString parsafilename(QByteArrayView line)
{
    return nameFrom(argument(line));
}

QString listingPath(QByteArrayView line)
{
    QByteArrayView rest = argument(line);
    while (rest.startsWith('-')) {
        const qsizetype blank = rest.indexOf(' ');
        rest = blank < 0 ? QByteArrayView() : rest.sliced(blank + 1);
        while (rest.startsWith(' '))
            rest = rest.sliced(1);
    }
    return nameFrom(rest);
}

QString nameFrom(QByteArrayView text)
{
    // A leading byte order mark stays part of the name, to be refused with it, rather than being
    // dropped as QString::fromUtf8() would.
    QString name = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                            QStringDecoder::Flag::ConvertInitialBom)
                       .decode(text);
    const bool drivePrefix = name.size() >= 3 && name[0].isLetter() && name[0].unicode() < 0x80 &&
                             name[1] == u':' && (name[2] == u'\\' || name[2] == u'/');
    if (drivePrefix)
        name.remove(0, 3);
    return name;
}

// A decimal number of at most digits digits; nothing for an empty field or any other character.
static std::optional<int> decimal(QByteArrayView field, int digits)
{
    if (field.isEmpty() || field.size() > digits)
        return std::nullopt;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

static std::optional<std::array<int, 6>> portNumbers(QByteArrayView line)
{
    const QList<QByteArray> fields = argument(line).toByteArray().split(',');
    if (fields.size() != 6)
        return std::nullopt;
    std::array<int, 6> numbers{};
    for (int i = 0; i < 6; ++i) {
        const auto value = decimal(fields[i].trimmed(), 3);
        if (!value || *value > 255)
            return std::nullopt;
        numbers[i] = *value;
    }
    return numbers;
}

std::optional<QString> parsaindirizzoip(QByteArrayView line)
{
    const auto n = portNumbers(line);
    if (!n)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg((*n)[0]).arg((*n)[1]).arg((*n)[2]).arg((*n)[3]);
}

std::optional<int> parsaporta(QByteArrayView line)
{
    const auto n = portNumbers(line);
    if (!n)
        return std::nullopt;
    return (*n)[4] * 256 + (*n)[5];
}

std::optional<ExtendedPort> parseEprt(QByteArrayView line)
{
    const QByteArrayView text = argument(line);
    if (text.size() < 2 || uchar(text.front()) < 33 || uchar(text.front()) > 126 ||
        text.back() != text.front())
        return std::nullopt;
    const QList<QByteArray> fields = text.toByteArray().split(text.front());
    if (fields.size() != 5)
        return std::nullopt;  // "", protocol, address, port, ""
    const auto port = decimal(fields[3], 5);
    if (!port || *port > 65535)
        return std::nullopt;
    return ExtendedPort{fields[1], QString::fromLatin1(fields[2]), *port};
}

}  // namespace CommandParsing
