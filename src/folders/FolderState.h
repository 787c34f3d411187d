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

    // The one check on every name a client gives: the place it names, taken from the folder from,
    // or nothing when that place is not below the root, whether ".." climbs above it or a symbolic
    // link on the way leads out of it.
    std::optional<ClientPath::Segments> resolveInside(const ClientPath::Segments &from,
                                                      QStringView name) const;

    // Where STOR puts a name: a plain name in the working directory, a name with a folder part
    // below the root. Nothing when the name would leave the root or names the root itself.
    std::optional<ClientPath::Segments> uploadTarget(const QString &name) const;
    // Whether the file STOR would make of name is within ClientPath's depth and length limits.
    bool uploadWithinLimits(const QString &name) const;

    static QString JoinSeparator(const QString &folder);

private:
    const ClientPath::Segments &uploadFolder(const QString &name) const;

    QString root_;
    ClientPath::Segments cwd_;
};

// True when no character of name is ":", "\" or "/".
bool filesenzadir(QStringView name);
