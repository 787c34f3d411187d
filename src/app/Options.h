// The command line: what the operator can set when starting the program.
#pragma once

#include "CommandLog.h"
#include "PassiveSettings.h"
#include "ServerSettings.h"
#include "TlsOptions.h"

#include <QHostAddress>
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
    bool stopOnDisconnect = false;
    int maxClients = 1;       // 1: one client at a time, a newcomer takes over
    int maxPerAddress = 0;    // 0: as many as maxClients
    PassiveSettings passive;  // off unless --passive
    SessionLimits limits;
    qint64 logMaxSize = CommandLog::DefaultMaxSize;
    TlsChoice tls;  // on, with the server's own certificate, unless told otherwise

    // Parses arguments; handles --help and --version itself (they exit) and exits with a message
    // on a bad value.
    static Options parse(const QStringList &arguments);
    // Puts the options into a server that has not started yet; exits with one line when TLS is
    // on and its certificate cannot be had.
    void applyTo(FtpServer &server) const;

    // "512", "64K", "16M", "1G": bytes, with a suffix for powers of 1,024; nothing when malformed.
    static std::optional<qint64> parseSize(QStringView text);
    // Whole seconds that a timer can hold, at least one; nothing otherwise.
    static std::optional<int> parseSeconds(QStringView text);
};
