// SPDX-License-Identifier: Apache-2.0
// Points a client's PORT line at another port, leaving everything the server judges as it was.
#pragma once

#include <QByteArray>
#include <functional>

namespace PortLine {

// line is one line as sent, its line end included. When it is a PORT line whose port fields the
// server would accept (1 to 3 digits each, at most 255, a port of 1024 or more), those fields are
// replaced by port()'s, their blanks kept; any other line comes back unchanged, and port() is
// asked only for a line that is aimed.
QByteArray aimAt(const QByteArray &line, const std::function<quint16()> &port);

// Whether text, the start of a line, may still grow into a PORT line worth aiming.
bool mayBecomePortLine(QByteArrayView text);

}  // namespace PortLine
