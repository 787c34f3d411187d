// SPDX-License-Identifier: Apache-2.0
// Whether a private key file is open to every user of this machine.
#pragma once

#include <QString>

namespace KeyFileAccess {

// True when anyone at all may read the file (POSIX "other" read permission); a group may be
// given a key on purpose, as Debian's ssl-cert group is. Systems without that permission bit
// say false.
bool everyoneCanRead(const QString &path);

}  // namespace KeyFileAccess
