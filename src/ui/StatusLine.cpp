// SPDX-License-Identifier: Apache-2.0
// Painting the status line with its text cut short where it must be.
#include "StatusLine.h"

#include "VisibleText.h"

#include <QPainter>

StatusLine::StatusLine(QWidget *parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Status texts carry user and file names chosen by clients: never markup.
    setTextFormat(Qt::PlainText);
}

void StatusLine::showStatus(const QString &text)
{
    setText(VisibleText::escaped(text));
    updateToolTip();
}

QRect StatusLine::textRect() const
{
    // The same inset a framed QLabel gives its text.
    const int indent = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    return contentsRect().adjusted(indent, 0, -indent, 0);
}

void StatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = textRect();
    painter.drawText(room, int(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}

void StatusLine::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void StatusLine::updateToolTip()
{
    const bool cut = fontMetrics().horizontalAdvance(text()) > textRect().width();
    // A tooltip has no plain-text setting of its own: it takes anything that looks like markup for
    // markup, so the text goes in escaped, with its blanks kept as they are.
    setToolTip(cut ? "<p style='white-space:pre-wrap'>" + text().toHtmlEscaped() + "</p>"
                   : QString());
}
