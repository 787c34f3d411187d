// SPDX-License-Identifier: Apache-2.0
// Running the program with its window.
#include "WindowApp.h"

#include "Options.h"
#include "Pictures.h"
#include "ServerStart.h"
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
    // A bad value is worth its own message first.
    const auto options = Options::parse(app.arguments());
    if (const auto *end = std::get_if<OptionsEnd>(&options))
        return ServerStart::finish(*end);
    std::fprintf(stderr,
                 "kestruneftp: the window needs a display (DISPLAY or WAYLAND_DISPLAY); "
                 "use --headless to run without one\n");
    return 1;
}
}  // namespace

WindowProgram::~WindowProgram()
{
    server_.shutdown();
}

std::variant<std::unique_ptr<WindowProgram>, int> WindowProgram::start(
    const QStringList &commandLine, QSettings &settings)
{
    const auto arguments = StoredOptions::forWindow(commandLine, settings);
    if (const auto *end = std::get_if<OptionsEnd>(&arguments))
        return ServerStart::finish(*end);
    const auto parsed = Options::parse(std::get<QStringList>(arguments));
    if (const auto *end = std::get_if<OptionsEnd>(&parsed))
        return ServerStart::finish(*end);
    std::unique_ptr<WindowProgram> program(new WindowProgram);
    program->server_.setSettingsFile(settings.fileName());
    const std::optional<Options> started =
        ServerStart::startWith(program->server_, std::get<Options>(parsed));
    if (!started)
        return 2;
    program->live_.emplace(*started, &settings);
    program->window_ = std::make_unique<MainWindow>(program->server_, *program->live_);
    return program;
}

int runWindow(int argc, char **argv)
{
    if (!hasDisplay())
        return refuseWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    QApplication::setWindowIcon(programIcon());
    // The operator's choices of earlier runs, overridden by this run's command line.
    QSettings settings;
    auto started = WindowProgram::start(app.arguments(), settings);
    if (const int *code = std::get_if<int>(&started))
        return *code;
    WindowProgram &program = *std::get<std::unique_ptr<WindowProgram>>(started);
    // A stop request from the system (SIGTERM, Ctrl+C) ends the program as Exit does: listener,
    // connections and open files closed, an unfinished upload dropped, exit status 0.
    ShutdownSignals stopRequests;
    QObject::connect(&stopRequests, &ShutdownSignals::received, &program.window(),
                     &MainWindow::endProgram);
    // The window ends the program itself: hidden to the tray or while uploads finish, it is
    // still running.
    QApplication::setQuitOnLastWindowClosed(false);
    program.window().show();
    return QApplication::exec();
}
