// SPDX-License-Identifier: Apache-2.0
// Waiting, on a worker thread, for a datagram socket that a C library opened to have an answer.
#pragma once

namespace SocketWait {
// Whether descriptor has something to read within milliseconds; false on timeout or error.
bool readable(int descriptor, int milliseconds);
}  // namespace SocketWait
