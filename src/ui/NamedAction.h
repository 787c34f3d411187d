// SPDX-License-Identifier: Apache-2.0
// Menu items that tests and the operator's view find by name.
#pragma once

#include <QAction>
#include <QMenu>

inline QAction *addNamedAction(QMenu *menu, const QString &text, const char *name)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}
