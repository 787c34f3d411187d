// SPDX-License-Identifier: Apache-2.0
// The headless mode: the same server core as the window, reporting on standard output.
#include "Headless.h"

#include "FtpServer.h"
#include "Options.h"
#include "Passwords.h"
#include "SecretInput.h"
#include "RouterPorts.h"
#include "ServerStart.h"
#include "ShutdownSignals.h"
#include "StoredOptions.h"
#include "VisibleText.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>

namespace {
// --hash-password: the line to put in a --password-file, never the password itself.
int printHashLine(const QString &user)
{
    if (!user.isEmpty() && !Passwords::usableUser(user)) {
        ServerStart::tell(QStringLiteral("a user name must be one plain folder name, not \"%1\"")
                              .arg(VisibleText::escaped(user)));
        return 2;
    }
    const auto password = SecretInput::readLine("Password: ");
    if (!password || password->isEmpty()) {
        ServerStart::tell(QStringLiteral("no password on standard input"));
        return 2;
    }
    const QByteArray hash = Passwords::hash(*password);
    if (hash.isEmpty()) {
        ServerStart::tell(QStringLiteral("the password could not be hashed (out of memory)"));
        return 1;
    }
    const QByteArray prefix = user.isEmpty() ? QByteArray() : user.toUtf8() + ':';
    std::printf("%s%s\n", prefix.constData(), hash.constData());
    std::fflush(stdout);
    return 0;
}

int serve(const Options &options)
{
    FtpServer server;
    QObject::connect(&server, &FtpServer::statusReported, [](const StatusReport &status) {
        std::printf("%s\n", qPrintable(VisibleText::escaped(status.text)));
        std::fflush(stdout);
    });
    ShutdownSignals stopRequests;
    QObject::connect(&stopRequests, &ShutdownSignals::received, [&server] {
        server.shutdown();
        QCoreApplication::quit();
    });
    QObject::connect(&server, &FtpServer::clientQuit, [&server] {
        if (!server.isListening())
            QCoreApplication::quit();
    });

    if (!ServerStart::startWith(server, options))
        return 2;
    // Declared after the server so that it goes first, removing the mappings at every way out.
    std::unique_ptr<RouterPorts> routerPorts;
    if (options.mapPorts)
        routerPorts = std::make_unique<RouterPorts>(server);
    server.ServerSwitch();
    if (server.isListening()) {
        std::printf("Listening on port %u, upload folder %s\n", unsigned(server.listeningPort()),
                    qPrintable(server.uploadRoot()));
        std::fflush(stdout);
    }
    const int code = QCoreApplication::exec();
    server.shutdown();
    return code;
}
}  // namespace

int runHeadless(const QStringList &commandLine)
{
    const auto arguments = StoredOptions::forHeadless(commandLine);
    if (const auto *end = std::get_if<OptionsEnd>(&arguments))
        return ServerStart::finish(*end);
    const auto options = Options::parse(std::get<QStringList>(arguments));
    if (const auto *end = std::get_if<OptionsEnd>(&options))
        return ServerStart::finish(*end);
    if (std::get<Options>(options).hashPassword)
        return printHashLine(std::get<Options>(options).hashUser);
    return serve(std::get<Options>(options));
}
