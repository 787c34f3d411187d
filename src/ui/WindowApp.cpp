// Running the program with its window.
#include "WindowApp.h"

#include "FtpServer.h"
#include "LiveOptions.h"
#include "MainWindow.h"
#include "Options.h"
#include "Pictures.h"
#include "ShutdownSignals.h"
#include "StoredOptions.h"

#include <QApplication>
#include <QSettings>
#include <cstdio>

namespace {
// Where a window system is reached through environment variables, their absence means no
// display; Qt itself would abort rather than return an error.
bool hasDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

int refuseWithoutDisplay(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options::parse(app.arguments());  // a bad value is worth its own message first
    std::fprintf(stderr,
                 "kestruneftp: the window needs a display (DISPLAY or WAYLAND_DISPLAY); "
                 "use --headless to run without one\n");
    return 1;
}
}  // namespace

int runWindow(int argc, char **argv)
{
    if (!hasDisplay())
        return refuseWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    // The operator's choices of earlier runs, overridden by this run's command line.
    QSettings settings;
    const Options options = Options::parse(StoredOptions::forWindow(app.arguments(), settings));
    QApplication::setWindowIcon(programIcon());

    FtpServer server;
    options.applyTo(server);
    LiveOptions live(options, &settings);
    MainWindow ftpkes1(server, &live);
    // A stop request from the system (SIGTERM, Ctrl+C) ends the program as Exit does: listener,
    // connections and open files closed, an unfinished upload dropped, exit status 0.
    ShutdownSignals stopRequests;
    QObject::connect(&stopRequests, &ShutdownSignals::received, &ftpkes1, &MainWindow::close);
    ftpkes1.show();
    const int code = QApplication::exec();
    server.shutdown();
    return code;
}
