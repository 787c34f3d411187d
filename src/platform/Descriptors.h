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
// Raises the soft limit on open descriptors to the hard one, where the system lets it. Returns
// the soft limit then in force, or -1 when there is none or it cannot be read.
qint64 raiseLimit();

}  // namespace Descriptors
