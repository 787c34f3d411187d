// SPDX-License-Identifier: Apache-2.0
// Escaping control and invisible characters in client text for status lines and the logs.
#include "VisibleText.h"

#include <QStringDecoder>

namespace VisibleText {

namespace {

constexpr char32_t ZeroWidthNonJoiner = 0x200c;
constexpr char32_t ZeroWidthJoiner = 0x200d;
constexpr char32_t WavingBlackFlag = 0x1f3f4;
constexpr char32_t CancelTag = 0xe007f;
// Subdivision flags spell a region code of a few letters and digits ("gbsct") in tags.
constexpr qsizetype MaxFlagTags = 7;

// The code point at i, a lone surrogate as itself; i moves past it.
char32_t takeCodePoint(QStringView text, qsizetype &i)
{
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i++]);
    return c.unicode();
}

bool isFlagTag(char32_t c)
{
    return (c >= 0xe0030 && c <= 0xe0039) || (c >= 0xe0061 && c <= 0xe007a);
}

// Where the tags of a subdivision flag that starts at i end, or i when there is none: only those
// tags are emoji, every other tag is hidden text.
qsizetype flagTagsEnd(QStringView text, qsizetype i)
{
    qsizetype tags = 0;
    for (qsizetype next = i; next < text.size() && tags <= MaxFlagTags; ++tags) {
        const char32_t c = takeCodePoint(text, next);
        if (c == CancelTag)
            return tags > 0 ? next : i;
        if (!isFlagTag(c))
            return i;
    }
    return i;
}

// Copies text, handing each control or hidden character to replace instead.
template <typename Replace>
QString rewritten(QStringView text, Replace replace)
{
    QString out;
    out.reserve(text.size());
    char32_t previous = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        if (previous == WavingBlackFlag) {
            i = flagTagsEnd(text, start);
            out += text.sliced(start, i - start);
            previous = 0;
            continue;
        }
        previous = takeCodePoint(text, i);
        if (isControl(previous) || isHidden(previous))
            replace(out, previous);
        else
            out += text.sliced(start, i - start);
    }
    return out;
}

}  // namespace

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isHidden(char32_t c)
{
    if (c == ZeroWidthNonJoiner || c == ZeroWidthJoiner)
        return false;
    switch (QChar::category(c)) {
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

QString escaped(QStringView text)
{
    return rewritten(text, [](QString &out, char32_t c) {
        if (isControl(c))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (c <= 0xffff)
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    });
}

QString masked(QStringView text, QChar mask)
{
    return rewritten(text, [mask](QString &out, char32_t) { out += mask; });
}

QByteArray escaped(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return escaped(QStringView(text)).toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (char byte : bytes) {
        const auto c = uchar(byte);
        if (c < 0x20 || c >= 0x7f)
            out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
        else
            out += byte;
    }
    return out;
}

}  // namespace VisibleText
