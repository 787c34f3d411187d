// SPDX-License-Identifier: Apache-2.0
// Drawing a QR code with libqrencode.
#include "QrCode.h"

#include <QPainter>
#include <memory>

#ifdef KESTRUNE_HAVE_QRENCODE
#include <qrencode.h>

QImage qrCode(const QString &text, int scale)
{
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
        &QRcode_free);
    if (!code)
        return {};
    constexpr int Margin = 4;  // the quiet zone a reader needs around the code
    const int modules = code->width + 2 * Margin;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1)  // the low bit marks a dark module
                painter.fillRect((x + Margin) * scale, (y + Margin) * scale, scale, scale,
                                 Qt::black);
        }
    }
    return image;
}
#else
QImage qrCode(const QString &, int)
{
    return {};
}
#endif
