// SPDX-License-Identifier: Apache-2.0
// Keeps the server's own descriptors out of the programs it starts.
#pragma once

namespace ChildDescriptors {

// Marks every descriptor past standard error close-on-exec. For a child between fork and exec:
// it only makes calls that are safe there. Without it a program the server runs would hold the
// listening socket and the clients' connections for as long as it runs.
void closeOnExec();

}  // namespace ChildDescriptors
