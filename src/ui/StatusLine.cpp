// Painting the status line with its text cut short where it must be.
#include "StatusLine.h"

#include <QPainter>

StatusLine::StatusLine(QWidget *parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusLine::showStatus(const QString &text)
{
    setText(text);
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
    setToolTip(cut ? text() : QString());
}
