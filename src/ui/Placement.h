// SPDX-License-Identifier: Apache-2.0
// Puts controls at boxes given in twips, without letting their text be clipped.
#pragma once

#include <QRect>

class QWidget;

// The windows' boxes are given in twips, so that their proportions hold on any screen; at 100 %
// scale fifteen of them make one pixel, and Qt's high-DPI scaling takes care of larger screens.
constexpr int TwipsPerPixel = 15;

constexpr int twipsToPixels(int twips)
{
    return (twips + TwipsPerPixel / 2) / TwipsPerPixel;
}

constexpr QRect twips(int left, int top, int width, int height)
{
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}

// Which edge of a control may move when its text needs more room than its box gives it.
enum class Grow { Right, Left };

// Places widget at box. Fonts differ between systems, so a text that does not fit widens the
// control towards grow, with its moving edge going no further than limit (an x coordinate in the
// parent); if that is still too narrow, the control's font steps down until the text fits.
void placeFitted(QWidget *widget, QRect box, Grow grow, int limit);
