// SPDX-License-Identifier: Apache-2.0
// The upload store as one FTP client sees it: the root and the working directory below it.
#pragma once

#include "UploadStore.h"

#include <QString>

// The root is an absolute host folder set by the operator, or a user's own folder below it; the
// working directory is held as folder names below the root, so it can never name a place outside
// it. Changing the root brings the working directory back to it. Every name is resolved by the
// store.
class FolderState {
public:
    // within: where folder lies below the operator's root, for what the operator is shown.
    void setUploadRoot(const QString &folder, const ClientPath::Segments &within = {});
    const QString &uploadRoot() const { return store_.root(); }
    UploadStore &store() { return store_; }
    const UploadStore &store() const { return store_; }

    const ClientPath::Segments &workingDirectory() const { return cwd_; }
    void setWorkingDirectory(const ClientPath::Segments &segments) { cwd_ = segments; }
    void ResetToRoot() { cwd_.clear(); }
    QString RelativeDirectory() const { return ClientPath::display(cwd_); }
    // Where segments lie below the operator's root: the status lines' and logs' path, while
    // replies keep the client's.
    QString rootPath(const ClientPath::Segments &segments) const
    {
        return ClientPath::display(within_ + segments);
    }

    QString hostPath(const ClientPath::Segments &segments) const { return store_.hostPath(segments); }

    // Where STOR puts a name: a plain name in the working directory, a name with a folder part
    // below the root.
    UploadStore::Resolved uploadTarget(QStringView name) const;

private:
    UploadStore store_;
    ClientPath::Segments within_;
    ClientPath::Segments cwd_;
};
