// Escaping control characters in client text for status lines and the command log.
#include "VisibleText.h"

#include <QStringDecoder>

namespace VisibleText {

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

static void appendEscape(QString &out, char32_t c)
{
    out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isControl(c.unicode()))
            appendEscape(out, c.unicode());
        else
            out += c;
    }
    return out;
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
