// The directory rows of the command table, as pure functions of the folder state and a name.
#include "DirectoryCommands.h"

#include "HostPath.h"
#include "Replies.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace DirectoryCommands {

Outcome pwd(const FolderState &folders, QString &dire)
{
    dire = folders.RelativeDirectory();
    return Outcome::reply("257 \"" + dire.toUtf8() + "\" is current directory.",
                          "Directory requested - " + dire, StatusPicture::Image3);
}

static Outcome refuseAboveRoot(FolderState &folders)
{
    folders.ResetToRoot();
    return Outcome::reply(
        Replies::CantGoUnderRoot,
        "Can't go under root dir - set to Directory  - " + folders.RelativeDirectory(),
        StatusPicture::Image3);
}

Outcome cwd(FolderState &folders, QString &dire, const QString &name)
{
    if (!ClientPath::nameAllowed(name))
        return Outcome::reply(Replies::NameNotAllowed);
    const auto target = folders.resolveInside(folders.workingDirectory(), name);
    if (!target)
        return refuseAboveRoot(folders);
    if (ClientPath::hasUnusableCharacters(name))
        return Outcome::failure(SystemError::pathNotFound());

    std::error_code ec;
    const auto status = fs::status(HostPath::toFs(folders.hostPath(*target)), ec);
    if (!fs::exists(status))
        return Outcome::failure(SystemError::pathNotFound());
    if (!fs::is_directory(status))
        return Outcome::failure(SystemError::fromErrc(std::errc::not_a_directory));

    folders.setWorkingDirectory(*target);
    dire = folders.RelativeDirectory();
    return Outcome::reply("250 set to Directory ..." + dire.toUtf8(), "set to Directory - " + dire,
                          StatusPicture::Image3);
}

Outcome mkd(const FolderState &folders, QString &dire, const QString &name)
{
    if (!ClientPath::nameAllowed(name) ||
        !ClientPath::withinLimits(folders.workingDirectory(), name, false))
        return Outcome::reply(Replies::NameNotAllowed);
    const auto target = folders.resolveInside(folders.workingDirectory(), name);
    if (!target)
        return Outcome::reply(Replies::PermissionDenied);

    std::error_code ec;
    const bool created = fs::create_directory(HostPath::toFs(folders.hostPath(*target)), ec);
    if (ec)
        return Outcome::failure(SystemError::fromErrorCode(ec));
    if (!created)
        return Outcome::failure(SystemError::fromErrc(std::errc::file_exists));

    dire = folders.RelativeDirectory();
    return Outcome::reply(Replies::DirectoryCreated,
                          "Directory created - " + ClientPath::display(*target),
                          StatusPicture::Image3);
}

}  // namespace DirectoryCommands
