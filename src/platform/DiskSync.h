// Puts a file's written bytes on the disk itself, not only in the system's cache.
#pragma once

#include <QtGlobal>

namespace DiskSync {

// Waits until the data of the open file descriptor are stored; false with errno set on failure.
// Where the platform has no call for it, returns true and leaves the sync to QSaveFile::commit().
bool toDisk(qintptr descriptor);

}  // namespace DiskSync
