// SPDX-License-Identifier: Apache-2.0
// The names both programs give Qt, so the window and the daemon share settings and data folders.
#pragma once

#include "Branding.h"

#include <QCoreApplication>

inline void identifyProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("kestruneftp"));
    QCoreApplication::setOrganizationName(QStringLiteral("KestruneFTP"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Branding::Version));
}
