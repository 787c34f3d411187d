// Running the server with no window.
#pragma once

struct Options;

// Starts listening at once, prints every status line, and returns the exit code once a signal
// asks it to stop or, with stop-on-disconnect, once a client has quit.
int runHeadless(const Options &options);
