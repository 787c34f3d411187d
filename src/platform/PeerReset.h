// SPDX-License-Identifier: Apache-2.0
// Tells a sender that gave up (a reset) from one that finished (an orderly close).
#pragma once

#include <QtGlobal>

// Qt reports a reset and an orderly close alike, as RemoteHostClosedError, and closes its socket
// before either can be examined. watch() keeps a second handle on the connected socket so that its
// state can still be read afterwards; release() lets the connection go. Where the platform gives
// no way to tell, nothing counts as a reset.
class PeerReset {
public:
    PeerReset() = default;
    PeerReset(const PeerReset &) = delete;
    PeerReset &operator=(const PeerReset &) = delete;
    ~PeerReset() { release(); }

    void watch(qintptr descriptor);
    void release();
    bool happened() const;

private:
    int fd_ = -1;
};
