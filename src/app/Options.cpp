// Command-line options, read with QCommandLineParser.
#include "Options.h"

#include "DefaultRoot.h"
#include "FtpServer.h"
#include "PassiveOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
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

// A whole number of at least minimum, or a one-line complaint and exit status 2.
static int countOption(const QCommandLineParser &parser, const QCommandLineOption &option,
                       int minimum)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < minimum) {
        std::fprintf(stderr, "kestruneftp: --%s wants a whole number of at least %d, not \"%s\"\n",
                     qPrintable(option.names().constFirst()), minimum,
                     qPrintable(parser.value(option)));
        std::exit(2);
    }
    return value;
}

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
    const QCommandLineOption root(
        QStringLiteral("root"),
        QStringLiteral("Upload folder (default: KestruneFTP in the download folder)."),
        QStringLiteral("folder"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Command log file (default: kesftplog.txt beside the program)."),
        QStringLiteral("file"));
    const QCommandLineOption stop(
        QStringLiteral("stop-on-disconnect"),
        QStringLiteral("Stop the server when a client quits; headless, then exit."));
    const QCommandLineOption maxClients(
        QStringLiteral("max-clients"),
        QStringLiteral("Serve up to <n> clients at once (default 1: a new client takes over)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-per-address"),
        QStringLiteral("At most <n> of those clients from one address (default: max-clients)."),
        QStringLiteral("n"));
    const PassiveOptions passive;
    parser.addOptions({headless, port, bind, root, log, stop, maxClients, maxPerAddress});
    parser.addOptions({passive.on, passive.address, passive.ports});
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
    options.maxClients = countOption(parser, maxClients, 1);
    if (parser.isSet(maxPerAddress))
        options.maxPerAddress = countOption(parser, maxPerAddress, 1);
    const auto passiveSettings = passive.read(parser);
    if (const auto *complaint = std::get_if<PassiveOptions::Complaint>(&passiveSettings))
        refuse(complaint->wants, complaint->value);
    options.passive = std::get<PassiveSettings>(passiveSettings);
    return options;
}

void Options::applyTo(FtpServer &server) const
{
    server.setPort(port);
    server.setBindAddress(bind);
    const QString folder = root.isEmpty() ? DefaultRoot::path() : root;
    if (root.isEmpty() && !QDir().mkpath(folder))
        std::fprintf(stderr, "kestruneftp: the upload folder \"%s\" cannot be created\n",
                     qPrintable(QDir::toNativeSeparators(folder)));
    server.setUploadRoot(folder);
    server.setStopOnDisconnect(stopOnDisconnect);
    server.setMaxClients(maxClients);
    server.setMaxPerAddress(maxPerAddress);
    server.setPassive(passive);
    server.openCommandLog(logFile);
}
