// SPDX-License-Identifier: Apache-2.0
// The status line `info`: one line of text in a sunken white box.
#pragma once

#include <QLabel>

// Holds the whole status text, as text() returns it, but paints what does not fit with an
// ellipsis at its end, and offers the whole text as its tooltip: a status line that stops
// mid-character looks broken, and file names make some texts long.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent = nullptr);
    void showStatus(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect textRect() const;
    void updateToolTip();
};
