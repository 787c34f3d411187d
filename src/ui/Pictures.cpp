// SPDX-License-Identifier: Apache-2.0
// Rendering the built-in SVG pictures.
#include "Pictures.h"

#include <QPainter>
#include <QSvgRenderer>

// Resources in a static library must be registered by hand; Q_INIT_RESOURCE cannot be called
// from inside a namespace.
static void registerPictures()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {
constexpr int StatusPictureSize = 32;

QPixmap render(const QString &name, int size, qreal devicePixelRatio)
{
    registerPictures();
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}
}  // namespace

QPixmap statusPicture(StatusPicture picture, qreal devicePixelRatio)
{
    return render(QStringLiteral("Image%1").arg(int(picture)), StatusPictureSize, devicePixelRatio);
}

QPixmap programPicture(int size, qreal devicePixelRatio)
{
    return render(QStringLiteral("kestruneftp"), size, devicePixelRatio);
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(programPicture(size, 1.0));
    return icon;
}

QColor stateBarColour(bool listening)
{
    return listening ? QColor(0, 255, 0) : QColor(255, 0, 0);
}

QPixmap switchPicture(bool listening, qreal devicePixelRatio)
{
    constexpr int Size = 32;
    constexpr int Dot = 14;
    QPixmap pixmap = programPicture(Size, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(stateBarColour(listening));
    painter.drawEllipse(QRectF(Size - Dot - 0.5, Size - Dot - 0.5, Dot, Dot));
    return pixmap;
}
