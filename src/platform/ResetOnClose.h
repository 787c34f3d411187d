// SPDX-License-Identifier: Apache-2.0
// Makes a socket's close end its connection the way a client that gives up does.
#pragma once

#include <QtGlobal>

namespace ResetOnClose {

// Call on a connected socket's handle before closing it: the close then sends a reset instead of
// an orderly end. Where the platform has no way to ask, the close stays orderly.
void arm(qintptr descriptor);

}  // namespace ResetOnClose
