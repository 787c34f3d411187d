// SPDX-License-Identifier: Apache-2.0
// Looks, without reading anything, whether the peer of a connected socket has closed it.
#pragma once

#include <QtGlobal>

namespace ConnectionProbe {

// True when the peer's close (or a reset) is already waiting on the socket, even though the
// event loop has not delivered it yet. Bytes still waiting to be read count as "not closed".
bool peerHasClosed(qintptr socketDescriptor);

// A descriptor of its own for the socket, so that a worker thread can look at it while the
// socket's owner may close its own at any moment; -1 where none can be had. Closed with
// Descriptors::close().
qintptr holdCopy(qintptr socketDescriptor);

}  // namespace ConnectionProbe
