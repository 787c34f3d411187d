// SPDX-License-Identifier: Apache-2.0
// Running the program with its window.
#pragma once

#include "FtpServer.h"
#include "LiveOptions.h"
#include "MainWindow.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

class QSettings;

// The window program once its QApplication exists: the options of settings, a --config file and
// the command line, the server configured from them, and the main window (not yet shown) over
// it. Tests start it as the program does.
class WindowProgram {
public:
    // The program started, or the exit status when the options end it (help, version, a bad
    // value, a server that cannot be had), its text already printed.
    static std::variant<std::unique_ptr<WindowProgram>, int> start(const QStringList &commandLine,
                                                                   QSettings &settings);
    ~WindowProgram();

    FtpServer &server() { return server_; }
    MainWindow &window() { return *window_; }

private:
    WindowProgram() = default;

    FtpServer server_;  // outlives the window, which holds on to it
    std::optional<LiveOptions> live_;
    std::unique_ptr<MainWindow> window_;
};

// Starts the WindowProgram, shows its window and returns the exit code when the window closes, by
// the operator or on a stop request from the system. Without a display it says so in one line and
// returns non-zero.
int runWindow(int argc, char **argv);
