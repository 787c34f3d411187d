// SPDX-License-Identifier: Apache-2.0
// The second handle on a data socket and the look at its TCP state.
#include "PeerReset.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

void PeerReset::watch(qintptr descriptor)
{
    release();
#ifdef Q_OS_LINUX
    if (descriptor >= 0)
        fd_ = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(descriptor);
#endif
}

void PeerReset::release()
{
#ifdef Q_OS_LINUX
    if (fd_ >= 0)
        ::close(fd_);
#endif
    fd_ = -1;
}

bool PeerReset::happened() const
{
#ifdef Q_OS_LINUX
    if (fd_ < 0)
        return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // Our handle keeps this side open, so an orderly close from the peer leaves CLOSE_WAIT;
    // only a reset brings the connection to CLOSE.
    return info.tcpi_state == TCP_CLOSE;
#else
    return false;
#endif
}
