// SPDX-License-Identifier: Apache-2.0
// Looks, without reading anything, whether the peer of a connected socket has closed it.
#pragma once

#include <QtGlobal>

namespace ConnectionProbe {

// True when the peer's close (or a reset) is already waiting on the socket, even though the
// event loop has not delivered it yet. Bytes still waiting to be read count as "not closed".
bool peerHasClosed(qintptr socketDescriptor);

}  // namespace ConnectionProbe
