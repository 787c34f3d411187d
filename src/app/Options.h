// The command line: what the operator can set when starting the program.
#pragma once

#include "CommandLog.h"
#include "PassiveSettings.h"
#include "ServerSettings.h"
#include "TlsOptions.h"

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

class FtpServer;

struct Options {
    bool headless = false;
    quint16 port = 21;
    QHostAddress bind{QHostAddress::Any};  // every IPv4 and IPv6 address
    QString root;                          // empty: the default folder, created if need be
    QString logFile;                       // empty: the default place
    QString xferLog;                       // empty: no transfer log
    bool stopOnDisconnect = false;
    int maxClients = 1;       // 1: one client at a time, a newcomer takes over
    int maxPerAddress = 0;    // 0: as many as maxClients
    PassiveSettings passive;  // off unless --passive
    SessionLimits limits;
    qint64 logMaxSize = CommandLog::DefaultMaxSize;
    TlsChoice tls;       // on, with the server's own certificate, unless told otherwise
    QString configFile;  // --config: an INI file of options, read before the command line
    // Every option the arguments set, by its long name: its last value, or "true" for a flag.
    QMap<QString, QString> given;

    // Parses arguments; handles --help and --version itself (they exit) and exits with a message
    // on a bad value.
    static Options parse(const QStringList &arguments);
    // The same parse that never exits: a bad value comes back in error.
    static std::optional<Options> read(const QStringList &arguments, QString *error = nullptr);
    // Prints "kestruneftp: message" and exits with status 2, as a bad option does.
    [[noreturn]] static void exitWith(const QString &message);
    // Puts the options into a server (exiting with one line when TLS is on and its certificate
    // cannot be had). With before, the options it already has, a running server
    // takes the changes: the upload root and the command log are touched only if they differ.
    void applyTo(FtpServer &server, const Options *before = nullptr) const;

    // "512", "64K", "16M", "1G": bytes, with a suffix for powers of 1,024; nothing when malformed.
    static std::optional<qint64> parseSize(QStringView text);
    // Whole seconds that a timer can hold, at least one; nothing otherwise.
    static std::optional<int> parseSeconds(QStringView text);

private:
    static Options fromArguments(const QStringList &arguments, bool interactive);
};
