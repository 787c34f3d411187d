// SPDX-License-Identifier: Apache-2.0
// CR LF to host line ends, one chunk at a time.
#include "AsciiDecoder.h"

QByteArray AsciiDecoder::decode(QByteArray data)
{
#ifdef Q_OS_WIN
    // CR LF already is the host's line end.
    return data;
#else
    if (data.isEmpty())
        return data;
    QByteArray out;
    out.reserve(data.size() + 1);
    if (heldCr_) {
        heldCr_ = false;
        if (data.front() != '\n')
            out.append('\r');
    }
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r') {
            out.append(c);
        } else if (i + 1 == n) {
            heldCr_ = true;
        } else if (data[i + 1] != '\n') {
            out.append(c);
        }
    }
    return out;
#endif
}

QByteArray AsciiDecoder::finish()
{
    const bool held = heldCr_;
    heldCr_ = false;
    return held ? QByteArray(1, '\r') : QByteArray();
}
