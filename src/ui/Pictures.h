// The status pictures and the program's icon, drawn from SVG files built into the program.
#pragma once

#include "StatusPicture.h"

#include <QIcon>
#include <QPixmap>

// The picture at the status icon's size (32 by 32), sharp at the given device pixel ratio.
QPixmap statusPicture(StatusPicture picture, qreal devicePixelRatio);
// The program's icon: a hard disk.
QIcon programIcon();
QPixmap programPicture(int size, qreal devicePixelRatio);
