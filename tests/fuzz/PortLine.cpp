// SPDX-License-Identifier: Apache-2.0
// The fuzzer's rewriting of PORT lines.
#include "PortLine.h"

#include "LineFramer.h"

#include <QList>
#include <cctype>
#include <optional>

namespace {

struct Field {
    qsizetype begin = 0;  // of the digits, blanks excluded
    qsizetype end = 0;
    int value = 0;
};

std::optional<Field> numberField(const QByteArray &line, qsizetype begin, qsizetype end)
{
    while (begin < end && std::isspace(uchar(line[begin])))
        ++begin;
    while (end > begin && std::isspace(uchar(line[end - 1])))
        --end;
    if (end - begin < 1 || end - begin > 3)
        return std::nullopt;
    Field field{begin, end, 0};
    for (qsizetype i = begin; i < end; ++i) {
        if (!std::isdigit(uchar(line[i])))
            return std::nullopt;
        field.value = field.value * 10 + (line[i] - '0');
    }
    if (field.value > 255)
        return std::nullopt;
    return field;
}

}  // namespace

QByteArray PortLine::aimAt(const QByteArray &line, const std::function<quint16()> &port)
{
    const qsizetype blank = line.indexOf(' ');
    if (!line.startsWith("PORT") || blank < 0)
        return line;
    QList<qsizetype> commas;
    for (qsizetype i = blank + 1; i < line.size(); ++i) {
        if (line[i] == ',')
            commas.append(i);
    }
    // The line end is not part of the last field; the server's framer takes LF and one CR.
    qsizetype textEnd = line.endsWith('\n') ? line.size() - 1 : line.size();
    if (textEnd > 0 && line[textEnd - 1] == '\r')
        --textEnd;
    if (commas.size() != 5 || commas[4] >= textEnd)
        return line;
    const auto high = numberField(line, commas[3] + 1, commas[4]);
    const auto low = numberField(line, commas[4] + 1, textEnd);
    if (!high || !low || high->value * 256 + low->value < 1024)
        return line;
    const quint16 to = port();
    return line.left(high->begin) + QByteArray::number(to >> 8) +
           line.mid(high->end, low->begin - high->end) + QByteArray::number(to & 0xff) +
           line.mid(low->end);
}

bool PortLine::mayBecomePortLine(QByteArrayView text)
{
    // Longer than that, the server refuses the line whatever follows, so it may go in pieces.
    return text.size() <= LineFramer::MaxLine + 1 &&
           (QByteArrayView("PORT").startsWith(text) || text.startsWith("PORT"));
}
