// Host paths for client paths, and the checks that keep them below the upload root.
#include "FolderState.h"

#include "HostPath.h"

#include <QDir>

QString FolderState::cleanRoot(const QString &folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absolutePath()));
}

void FolderState::setUploadRoot(const QString &folder)
{
    root_ = cleanRoot(folder);
    ResetToRoot();
}

QString FolderState::JoinSeparator(const QString &folder)
{
    return folder.endsWith(QDir::separator()) ? QString() : QString(QDir::separator());
}

QString FolderState::hostPath(const ClientPath::Segments &segments) const
{
    if (segments.isEmpty())
        return root_;
    return root_ + JoinSeparator(root_) + segments.join(QDir::separator());
}

std::optional<ClientPath::Segments> FolderState::resolveInside(const ClientPath::Segments &from,
                                                               QStringView name) const
{
    auto target = ClientPath::resolve(from, name);
    if (!target || !HostPath::staysInside(root_, hostPath(*target)))
        return std::nullopt;
    return target;
}

const ClientPath::Segments &FolderState::uploadFolder(const QString &name) const
{
    static const ClientPath::Segments root;
    return filesenzadir(name) ? cwd_ : root;
}

std::optional<ClientPath::Segments> FolderState::uploadTarget(const QString &name) const
{
    auto target = resolveInside(uploadFolder(name), name);
    if (!target || target->isEmpty())
        return std::nullopt;
    return target;
}

bool FolderState::uploadWithinLimits(const QString &name) const
{
    return ClientPath::withinLimits(uploadFolder(name), name, true);
}

bool filesenzadir(QStringView name)
{
    for (QChar c : name) {
        if (c == u':' || c == u'\\' || c == u'/')
            return false;
    }
    return true;
}
