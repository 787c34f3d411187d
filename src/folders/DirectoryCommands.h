// SPDX-License-Identifier: Apache-2.0
// PWD, CWD and MKD: show, change and create directories below the upload root, as FTP answers.
#pragma once

#include "FolderState.h"
#include "Outcome.h"

namespace DirectoryCommands {

// dire is the directory last reported to the client; each command updates it.
Outcome pwd(const FolderState &folders, QString &dire);
Outcome cwd(FolderState &folders, QString &dire, const QString &name);
Outcome mkd(const FolderState &folders, QString &dire, const QString &name);

}  // namespace DirectoryCommands
