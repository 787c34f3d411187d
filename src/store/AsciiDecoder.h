// SPDX-License-Identifier: Apache-2.0
// Turns the network's CR LF into the host's line end in ASCII-type uploads.
#pragma once

#include <QByteArray>

// Stateful across chunks: a CR at the end of one chunk is held until the next shows whether an LF
// follows. finish() releases a CR that ended the whole upload.
class AsciiDecoder {
public:
    // Converts data in place and returns the bytes to store.
    QByteArray decode(QByteArray data);
    QByteArray finish();

private:
    bool heldCr_ = false;
};
