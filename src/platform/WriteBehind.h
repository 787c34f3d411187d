// SPDX-License-Identifier: Apache-2.0
// Starts the disk's work on an upload while it is still arriving.
#pragma once

#include <QtGlobal>

// An upload is synced to disk before it is reported stored. Left to itself the system keeps the
// whole file in memory until that sync and then writes it all at once while the client waits;
// asking it to write each finished stretch out as soon as it is complete lets the disk work while
// the network does, so the final sync has only the tail left. Where the platform has no way to
// ask, the final sync does all the work, as before.
class WriteBehind {
public:
    // Call after each write with the file's handle and the number of bytes written so far.
    void written(qintptr descriptor, qint64 total);
    // Where this writer's bytes begin: what lies before is written out by someone else.
    void startAt(qint64 offset) { started_ = offset; }

private:
    qint64 started_ = 0;
};
