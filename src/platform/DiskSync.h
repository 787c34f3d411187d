// SPDX-License-Identifier: Apache-2.0
// Puts a file's written bytes on the disk itself, not only in the system's cache.
#pragma once

#include <QString>
#include <QtGlobal>

namespace DiskSync {

// Waits until the data of the open file descriptor are stored; false with errno set on failure.
// Where the platform has no call for it, returns true.
bool toDisk(qintptr descriptor);

// Syncs and closes a descriptor of its own (Descriptors::duplicate(), so that a worker thread can
// sync while the first may be closed at any time): 0, or the errno of the failure. Does nothing
// for -1.
int syncAndClose(qintptr descriptor);

// Waits until the folder's own entries, such as the name a file was just renamed to, are stored:
// 0, or the errno of the failure. A folder that cannot be opened for it (a drop folder the server
// may write but not read) or whose file system keeps no such thing to sync gives 0, as does a
// platform that needs no such step.
int syncFolder(const QString &folder);
// The same for a folder already open for reading (-1: none, which gives 0).
int syncOpenFolder(qintptr descriptor);

}  // namespace DiskSync
