// The operator's guards on each session: its timers and what an upload may take from the disk.
#pragma once

#include <QtGlobal>

// Filled from the command line today, and by anything else that configures the server later; the
// server hands a copy to each session it starts.
struct SessionLimits {
    int idleTimeout = 300;     // seconds without a command before the session is closed
    int loginTimeout = 60;     // seconds from the greeting to a successful PASS
    int dataTimeout = 60;      // seconds for a data connection to open, or to move a byte
    qint64 minFreeSpace = -1;  // bytes an upload must leave free; -1: 1 GiB or 5 % of the disk
    qint64 maxFileSize = 0;    // bytes in one uploaded file; 0: no limit
};
