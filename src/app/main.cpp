// SPDX-License-Identifier: Apache-2.0
// The program's entry: a window by default, or the bare server with --headless.
#include "Descriptors.h"
#include "EpollDispatcher.h"
#include "Headless.h"
#include "ProgramIdentity.h"

#include <cstring>

#ifdef KESTRUNE_HAVE_UI
#include "WindowApp.h"
#endif

// Help, version, a password to hash and headless runs need no window system, so they work on a machine without one.
[[maybe_unused]] static bool needsNoWindow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option :
             {"--headless", "--help", "--help-all", "-h", "-?", "--version", "-v",
              "--hash-password"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

int main(int argc, char **argv)
{
    identifyProgram();
    // Each client holds a few descriptors; a low soft limit would turn clients away while the
    // hard limit allows them.
    Descriptors::raiseLimit();

#ifdef KESTRUNE_HAVE_UI
    if (!needsNoWindow(argc, argv))
        return runWindow(argc, argv);
#endif
    // Qt's own loop looks at every open connection on each pass: with thousands of clients
    // connected that is where the time goes.
    EpollDispatcher::installForMainThread();
    QCoreApplication app(argc, argv);
    // A service behaves the same wherever it runs: never the window's settings, only --config.
    return runHeadless(app.arguments());
}
