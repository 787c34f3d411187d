// SPDX-License-Identifier: Apache-2.0
// Fitting a control's text into the box it is given.
#include "Placement.h"

#include <QWidget>
#include <algorithm>

namespace {
// Below this a text is no longer readable; better clipped than illegible.
constexpr qreal SmallestPointSize = 6.0;
constexpr qreal PointStep = 0.5;
}  // namespace

void placeFitted(QWidget *widget, QRect box, Grow grow, int limit)
{
    const int needed = widget->sizeHint().width();
    if (needed > box.width()) {
        if (grow == Grow::Right)
            box.setRight(std::min(limit, box.left() + needed - 1));
        else
            box.setLeft(std::max(limit, box.right() - needed + 1));
    }
    QFont font = widget->font();
    while (widget->sizeHint().width() > box.width() &&
           font.pointSizeF() - PointStep >= SmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - PointStep);
        widget->setFont(font);
    }
    widget->setGeometry(box);
}
