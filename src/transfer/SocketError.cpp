// SPDX-License-Identifier: Apache-2.0
// Qt reports socket failures as its own enumeration; the operator sees the system's numbers.
#include "SocketError.h"

SystemError fromSocketError(QAbstractSocket::SocketError error, const QString &text)
{
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return SystemError::fromErrc(std::errc::connection_refused);
        case QAbstractSocket::RemoteHostClosedError:
            return SystemError::fromErrc(std::errc::connection_reset);
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::NetworkError:
            return SystemError::fromErrc(std::errc::network_unreachable);
        case QAbstractSocket::SocketAccessError:
            return SystemError::fromErrc(std::errc::permission_denied);
        case QAbstractSocket::SocketTimeoutError:
            return SystemError::fromErrc(std::errc::timed_out);
        case QAbstractSocket::AddressInUseError:
            return SystemError::fromErrc(std::errc::address_in_use);
        case QAbstractSocket::SocketAddressNotAvailableError:
            return SystemError::fromErrc(std::errc::address_not_available);
        case QAbstractSocket::SocketResourceError:
            return SystemError::fromErrc(std::errc::too_many_files_open);
        default:
            return {static_cast<int>(std::errc::io_error), text};
    }
}
