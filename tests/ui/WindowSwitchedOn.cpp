// SPDX-License-Identifier: Apache-2.0
// The real window program with the operator's first click made for it: the switch goes on as soon
// as the event loop runs, so that a process test can reach a serving window on the offscreen
// platform, where nothing outside the program can click.
#include "WindowApp.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

static void switchOnOnceRunning()
{
    QTimer::singleShot(0, qApp, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *Command1 = window->findChild<QPushButton *>(QStringLiteral("Command1")))
                Command1->click();
        }
    });
}
Q_COREAPP_STARTUP_FUNCTION(switchOnOnceRunning)

int main(int argc, char **argv)
{
    return runWindow(argc, argv);
}
