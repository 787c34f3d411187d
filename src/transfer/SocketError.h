// SPDX-License-Identifier: Apache-2.0
// Socket failures as numbered system errors.
#pragma once

#include "SystemError.h"

#include <QAbstractSocket>

SystemError fromSocketError(QAbstractSocket::SocketError error, const QString &text);
