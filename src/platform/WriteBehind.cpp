// SPDX-License-Identifier: Apache-2.0
// Write-behind through sync_file_range, which only Linux has.
#include "WriteBehind.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace {
// Large enough that each request is one long sequential write, small enough that the final sync
// is left with little.
constexpr qint64 Stretch = 8 * 1024 * 1024;
}  // namespace

void WriteBehind::written(qintptr descriptor, qint64 total)
{
#ifdef Q_OS_LINUX
    // Asks only for writing to begin, without waiting for it: the event loop keeps running. A
    // failure here costs nothing but speed; the final sync still reports any real fault.
    while (descriptor >= 0 && total - started_ >= Stretch) {
        ::sync_file_range(int(descriptor), started_, Stretch, SYNC_FILE_RANGE_WRITE);
        started_ += Stretch;
    }
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(total);
#endif
}
