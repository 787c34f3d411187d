// SPDX-License-Identifier: Apache-2.0
// kestruneftpd: the server alone, built without the window so that it loads only Qt Core and
// Network. It takes the same options as kestruneftp and is always headless.
#include "Descriptors.h"
#include "EpollDispatcher.h"
#include "Headless.h"
#include "ProgramIdentity.h"

int main(int argc, char **argv)
{
    identifyProgram();
    // Each client holds a few descriptors; a low soft limit would turn clients away while the
    // hard limit allows them.
    Descriptors::raiseLimit();
    // Qt's own event loop does all a server needs; GLib's would only add to what it holds.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Qt's own loop looks at every open connection on each pass: with thousands of clients
    // connected that is where the time goes.
    EpollDispatcher::installForMainThread();
    QCoreApplication app(argc, argv);
    return runHeadless(app.arguments());
}
