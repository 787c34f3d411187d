// SPDX-License-Identifier: Apache-2.0
// Choosing a free mnemonic letter for a text.
#include "Mnemonics.h"

#include <QList>

QChar Mnemonics::of(const QString &text)
{
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != u'&')
            continue;
        if (text[at + 1] != u'&')
            return text[at + 1].toLower();
        ++at;  // "&&" is an ampersand shown as it is
    }
    return {};
}

QString Mnemonics::mark(const QString &text, QString &taken)
{
    if (const QChar given = of(text); !given.isNull()) {
        taken.append(given);
        return text;
    }
    // Word starts first, the short words ("a", "of") last among them, as they are hard to see
    // underlined; then any letter.
    QList<qsizetype> order;
    QList<qsizetype> shortWords;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!text[at].isLetter() || (at > 0 && text[at - 1].isLetter()))
            continue;
        qsizetype end = at;
        while (end < text.size() && text[end].isLetter())
            ++end;
        (end - at < 3 && at > 0 ? shortWords : order).append(at);
    }
    order += shortWords;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at].isLetter() && !order.contains(at))
            order.append(at);
    }
    for (const qsizetype at : std::as_const(order)) {
        const QChar key = text[at].toLower();
        if (key.unicode() < 0x80 && !taken.contains(key)) {
            taken.append(key);
            return text.left(at) + u'&' + text.mid(at);
        }
    }
    return text;
}
