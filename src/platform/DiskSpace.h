// The free and total space of the disk that holds a folder, read with one system call.
#pragma once

#include <QString>
#include <optional>

// QStorageInfo finds the mount a folder is on by reading the system's whole mount table each time
// it is refreshed; an upload that checks its disk every megabyte spends more on that than on the
// figures. Where the platform has no direct call, or the call fails, nothing is returned and the
// caller asks QStorageInfo.
namespace DiskSpace {

struct Figures {
    qint64 available = 0;  // to this process, without privileges
    qint64 total = 0;
};

std::optional<Figures> of(const QString &folder);

}  // namespace DiskSpace
