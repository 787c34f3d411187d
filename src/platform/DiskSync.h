// SPDX-License-Identifier: Apache-2.0
// Puts a file's written bytes on the disk itself, not only in the system's cache.
#pragma once

#include <QString>
#include <QtGlobal>

namespace DiskSync {

// Waits until the data of the open file descriptor are stored; false with errno set on failure.
// Where the platform has no call for it, returns true.
bool toDisk(qintptr descriptor);

// A second descriptor for the same open file, so that a worker thread can sync it while the
// first may be closed at any time; -1 where the platform cannot, or for -1.
qintptr duplicate(qintptr descriptor);
// Syncs and closes a descriptor from duplicate(): 0, or the errno of the failure. Does nothing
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
