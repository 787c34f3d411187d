// SPDX-License-Identifier: Apache-2.0
// The upload folder used when the operator has chosen none.
#pragma once

#include <QString>

namespace DefaultRoot {

// "KestruneFTP" in the user's download folder, or in the home folder where there is none: a
// folder of its own, so that nothing uploaded lands beside the program or among other files.
// Only names the folder; the program creates it when it starts with no other folder chosen.
QString path();

}  // namespace DefaultRoot
