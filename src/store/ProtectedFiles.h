// SPDX-License-Identifier: Apache-2.0
// The files an upload may never replace.
#pragma once

#include <QString>
#include <QStringList>

namespace ProtectedFiles {

// The program itself and the qt.conf beside it, which Qt reads at start-up: an uploaded one could
// stop the window from opening or point Qt at plugins that were uploaded too.
QStringList ofProgram();

// True when an upload to realTarget (every link already followed) must be refused: it is where a
// write to one of protectedPaths would go (whether or not that file exists yet), or it is an
// existing file that may be run. Such a file is left alone wherever it is, so no upload can change
// what a program does.
bool refuses(const QStringList &protectedPaths, const QString &realTarget);

}  // namespace ProtectedFiles
