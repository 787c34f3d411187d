// SPDX-License-Identifier: Apache-2.0
// Running the server with no window.
#pragma once

#include <QStringList>

// Reads the command line (after a --config file's options, never the window's settings, so that a
// service behaves the same wherever it runs), starts listening at once, prints every status line,
// and returns the exit code once a signal asks it to stop or, with stop-on-disconnect, once a
// client has quit. Help, version and a bad option are printed and return their status at once; so
// does a server that cannot be had from the options (a folder that is not one, a passive host name
// without an address, TLS credentials that cannot be read or made), with status 2.
int runHeadless(const QStringList &commandLine);
