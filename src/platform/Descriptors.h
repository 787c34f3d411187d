// SPDX-License-Identifier: Apache-2.0
// The process's descriptors: taking connections off a listening socket, and how many may be open.
#pragma once

#include <QtGlobal>

namespace Descriptors {

// Where accept() below works; elsewhere listeners take their connections as Qt does.
#if defined(Q_OS_UNIX)
inline constexpr bool OwnAccept = true;
#else
inline constexpr bool OwnAccept = false;
#endif

struct Accepted {
    enum class Outcome {
        Connection,  // descriptor holds the new connection
        Empty,       // no connection is waiting
        Again,       // that one was lost on its way (aborted, interrupted): try the next
        Failed,      // nothing can be taken now; error says why
    };
    Outcome outcome = Outcome::Empty;
    qintptr descriptor = -1;
    int error = 0;
};

// Takes one waiting connection off a non-blocking listening socket, closed on exec.
Accepted accept(qintptr listener);
// For a connection that could not be wrapped and so has no other owner.
void close(qintptr descriptor);
// Where duplicate() below works.
#if defined(Q_OS_UNIX)
inline constexpr bool CanDuplicate = true;
#else
inline constexpr bool CanDuplicate = false;
#endif
// Sends what the connected socket takes at once, never waiting and never raising SIGPIPE: the
// count sent, 0 when it takes nothing now, -1 on an error (which the socket still holds).
qint64 sendNow(qintptr socket, const char *data, qint64 size);
// A second descriptor for the same open socket or file, closed on exec, so that a worker thread
// can use it while the first may be closed at any time; -1 when none can be made, or for -1.
qintptr duplicate(qintptr descriptor);
// Raises the soft limit on open descriptors to the hard one, where the system lets it. Returns
// the soft limit then in force, or -1 when there is none or it cannot be read.
qint64 raiseLimit();

}  // namespace Descriptors
