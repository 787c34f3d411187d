// SPDX-License-Identifier: Apache-2.0
// Reads the bytes a resumed upload goes on from, for a worker that digests them.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <functional>

namespace PrefixRead {

// Shows seen the first length bytes of the file behind descriptor (one from Descriptors::duplicate,
// read from its start whatever its position), in order, and closes the descriptor: 0, or the
// errno of the failure (EIO for a file shorter than length).
int feedAndClose(qintptr descriptor, qint64 length,
                 const std::function<void(QByteArrayView)> &seen);

}  // namespace PrefixRead
