// SPDX-License-Identifier: Apache-2.0
// The status pictures and the program's icon, drawn from SVG files built into the program.
#pragma once

#include "StatusPicture.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The picture at the status icon's size (32 by 32), sharp at the given device pixel ratio.
QPixmap statusPicture(StatusPicture picture, qreal devicePixelRatio);
// The program's icon: a hard disk.
QIcon programIcon();
QPixmap programPicture(int size, qreal devicePixelRatio);
// The state bar's colour: green while the server listens, red while it is stopped.
QColor stateBarColour(bool listening);
// The tray's picture: the program's icon with a dot in the state bar's colour, green while the
// server listens and red while it is stopped.
QPixmap switchPicture(bool listening, qreal devicePixelRatio);
