// SPDX-License-Identifier: Apache-2.0
// The working directory below the upload root, and where STOR's names start from.
#include "FolderState.h"

#include <QDir>

void FolderState::setUploadRoot(const QString &folder, const ClientPath::Segments &within)
{
    store_.setRoot(folder);
    within_ = within;
    ResetToRoot();
}

UploadStore::Resolved FolderState::uploadTarget(QStringView name) const
{
    static const ClientPath::Segments root;
    auto resolved = store_.resolveUpload(filesenzadir(name) ? cwd_ : root, name);
    if (auto *target = std::get_if<UploadTarget>(&resolved))
        target->within = within_;
    return resolved;
}
