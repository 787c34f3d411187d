// Command-line options, read with QCommandLineParser.
#include "Options.h"

#include "FtpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace {
// A bad value ends the program with one line naming it, before anything has started.
[[noreturn]] void refuse(const char *what, const QString &value)
{
    std::fprintf(stderr, "kestruneftp: %s, not \"%s\"\n", what, qPrintable(value));
    std::exit(2);
}
}  // namespace

Options Options::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "An FTP drop box: clients log in and upload files and folders into one folder."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window; print status lines."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on TCP <port> (default 21)."),
                                  QStringLiteral("port"), QStringLiteral("21"));
    const QCommandLineOption bind(
        QStringLiteral("bind"),
        QStringLiteral("Listen only on <address>, such as 127.0.0.1 or ::1 (default: every "
                       "IPv4 and IPv6 address)."),
        QStringLiteral("address"));
    const QCommandLineOption root(QStringLiteral("root"),
                                  QStringLiteral("Upload folder (default: the program's folder)."),
                                  QStringLiteral("folder"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Command log file (default: kesftplog.txt beside the program)."),
        QStringLiteral("file"));
    const QCommandLineOption stop(
        QStringLiteral("stop-on-disconnect"),
        QStringLiteral("Stop the server when a client quits; headless, then exit."));
    parser.addOptions({headless, port, bind, root, log, stop});
    parser.process(arguments);

    Options options;
    options.headless = parser.isSet(headless);
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535)
        refuse("--port wants a number from 0 to 65535", parser.value(port));
    options.port = quint16(portNumber);
    if (parser.isSet(bind) && !options.bind.setAddress(parser.value(bind)))
        refuse("--bind wants an IP address such as 127.0.0.1 or ::1", parser.value(bind));
    if (parser.isSet(root)) {
        options.root = parser.value(root);
        if (!QFileInfo(options.root).isDir())
            refuse("--root wants a folder", options.root);
    }
    options.logFile = parser.value(log);
    options.stopOnDisconnect = parser.isSet(stop);
    return options;
}

void Options::applyTo(FtpServer &server) const
{
    server.setPort(port);
    server.setBindAddress(bind);
    if (!root.isEmpty())
        server.setUploadRoot(root);
    server.setStopOnDisconnect(stopOnDisconnect);
    server.openCommandLog(logFile);
}
