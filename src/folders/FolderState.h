// The upload root and the client's working directory below it.
#pragma once

#include "ClientPath.h"

#include <QString>
#include <optional>

// The root is an absolute host folder set by the operator; the working directory is held as
// folder names below it, so it can never name a place outside the root. Changing the root
// brings the working directory back to it.
class FolderState {
public:
    void setUploadRoot(const QString &folder);
    // The absolute, cleaned form a root is held in.
    static QString cleanRoot(const QString &folder);
    const QString &uploadRoot() const { return root_; }

    const ClientPath::Segments &workingDirectory() const { return cwd_; }
    void setWorkingDirectory(const ClientPath::Segments &segments) { cwd_ = segments; }
    void ResetToRoot() { cwd_.clear(); }
    QString RelativeDirectory() const { return ClientPath::display(cwd_); }

    QString hostPath(const ClientPath::Segments &segments) const;
    // True when the host path of segments, symbolic links followed, is still below the root.
    bool staysInsideRoot(const ClientPath::Segments &segments) const;

    // Where STOR puts a name: a plain name in the working directory, a name with a folder part
    // below the root. Nothing when the name would leave the root.
    std::optional<ClientPath::Segments> uploadTarget(const QString &name) const;

    static QString JoinSeparator(const QString &folder);

private:
    QString root_;
    ClientPath::Segments cwd_;
};

// True when no character of name is ":", "\" or "/".
bool filesenzadir(QStringView name);
