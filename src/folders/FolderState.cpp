// SPDX-License-Identifier: Apache-2.0
// The working directory below the upload root, and where STOR's names start from.
#include "FolderState.h"

#include <QDir>

void FolderState::setUploadRoot(const QString &folder)
{
    store_.setRoot(folder);
    ResetToRoot();
}

UploadStore::Resolved FolderState::uploadTarget(QStringView name) const
{
    static const ClientPath::Segments root;
    return store_.resolveUpload(filesenzadir(name) ? cwd_ : root, name);
}
