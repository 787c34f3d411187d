// Command-line options, read with QCommandLineParser.
#include "Options.h"

#include "DefaultRoot.h"
#include "FtpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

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
    parser.addOptions({headless, port, root, log, stop});
    parser.process(arguments);

    Options options;
    options.headless = parser.isSet(headless);
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        std::fprintf(stderr, "kestruneftp: --port wants a number from 0 to 65535, not \"%s\"\n",
                     qPrintable(parser.value(port)));
        std::exit(2);
    }
    options.port = quint16(portNumber);
    if (parser.isSet(root)) {
        options.root = parser.value(root);
        if (!QFileInfo(options.root).isDir()) {
            std::fprintf(stderr, "kestruneftp: --root \"%s\" is not a folder\n",
                         qPrintable(options.root));
            std::exit(2);
        }
    }
    options.logFile = parser.value(log);
    options.stopOnDisconnect = parser.isSet(stop);
    return options;
}

void Options::applyTo(FtpServer &server) const
{
    server.setPort(port);
    const QString folder = root.isEmpty() ? DefaultRoot::path() : root;
    if (root.isEmpty() && !QDir().mkpath(folder))
        std::fprintf(stderr, "kestruneftp: the upload folder \"%s\" cannot be created\n",
                     qPrintable(QDir::toNativeSeparators(folder)));
    server.setUploadRoot(folder);
    server.setStopOnDisconnect(stopOnDisconnect);
    server.openCommandLog(logFile);
}
