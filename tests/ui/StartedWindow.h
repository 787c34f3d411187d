// SPDX-License-Identifier: Apache-2.0
// The window program for a test, started the way the program starts it.
#pragma once

#include "WindowApp.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Options that keep a test to itself: loopback, a free port, upload folder and command log in
// dir, TLS off unless the test turns it on with options of its own after these.
inline QStringList testOptions(const QTemporaryDir &dir)
{
    return {"--bind", "127.0.0.1", "--port", "0",
            "--root", dir.path(),  "--log",  dir.filePath(QStringLiteral("kesftplog.txt")),
            "--tls",  "off"};
}

// The program with settings and options as its command line; the test fails at once when the
// options end it.
inline std::unique_ptr<WindowProgram> startWindow(const QStringList &options, QSettings &settings)
{
    auto started = WindowProgram::start(QStringList{"kestruneftp"} + options, settings);
    auto *program = std::get_if<std::unique_ptr<WindowProgram>>(&started);
    if (!program)
        qFatal("the window program ended with status %d", std::get<int>(started));
    return std::move(*program);
}
