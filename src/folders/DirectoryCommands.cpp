// SPDX-License-Identifier: Apache-2.0
// The directory rows of the command table, as functions of the folder state and a name.
#include "DirectoryCommands.h"

#include "Replies.h"

namespace DirectoryCommands {

Outcome pwd(const FolderState &folders, QString &dire)
{
    dire = folders.RelativeDirectory();
    return Outcome::reply(Replies::currentDirectory(dire),
                          "Directory requested - " + folders.rootPath(folders.workingDirectory()),
                          StatusPicture::Image3);
}

static Outcome refuseAboveRoot(FolderState &folders)
{
    folders.ResetToRoot();
    return Outcome::reply(Replies::CantGoUnderRoot,
                          "Can't go under root dir - set to Directory  - " + folders.rootPath({}),
                          StatusPicture::Image3);
}

Outcome cwd(FolderState &folders, QString &dire, const QString &name)
{
    if (!ClientPath::nameAllowed(name))
        return Outcome::reply(Replies::NameNotAllowed);
    const auto target = folders.store().resolveFolder(folders.workingDirectory(), name);
    if (!target)
        return refuseAboveRoot(folders);
    if (const auto error = folders.store().checkFolder(*target))
        return Outcome::failure(*error);

    folders.setWorkingDirectory(*target);
    dire = folders.RelativeDirectory();
    return Outcome::reply(Replies::directorySet(dire),
                          "set to Directory - " + folders.rootPath(*target), StatusPicture::Image3);
}

Outcome mkd(const FolderState &folders, QString &dire, const QString &name)
{
    const auto target = folders.store().resolveNewFolder(folders.workingDirectory(), name);
    if (const auto *refusal = std::get_if<UploadStore::Refusal>(&target))
        return Outcome::reply(*refusal == UploadStore::Refusal::OutsideRoot ||
                                      *refusal == UploadStore::Refusal::Protected
                                  ? Replies::PermissionDenied
                                  : Replies::NameNotAllowed);
    const auto &segments = std::get<ClientPath::Segments>(target);
    if (const auto error = folders.store().makeFolder(segments)) {
        // A client that makes a tree it made before must be able to tell this from a failure.
        if (!folders.store().checkFolder(segments))
            return Outcome::reply(Replies::FolderExists, "Error - " + error->text(),
                                  StatusPicture::Image5);
        return Outcome::failure(*error);
    }

    dire = folders.RelativeDirectory();
    return Outcome::reply(Replies::directoryCreated(ClientPath::display(segments)),
                          "Directory created - " + folders.rootPath(segments),
                          StatusPicture::Image3);
}

}  // namespace DirectoryCommands
