// SPDX-License-Identifier: Apache-2.0
// The options: what the operator can set when starting the program, read from text alone.
#pragma once

#include "OptionComplaint.h"
#include "PassiveSettings.h"
#include "ProxySources.h"
#include "ServerSettings.h"
#include "TlsOptions.h"

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// A command line that does not start a server: the text to print as it stands, where, and the
// program's exit status. Help and version go to standard output; a problem goes to standard
// error, with status 1 for a line the parser cannot split and 2 for a bad value.
struct OptionsEnd {
    QString text;
    bool toStandardError = true;
    int exitCode = 2;
};

// The member initialisers are the defaults, taken from the settings they fill. Parsing looks at
// nothing but the text: the folder, the passive host name and the TLS files are checked, looked up
// and read when a server starts.
struct Options {
    bool headless = false;
    quint16 port = ServerDefaults::Port;
    QHostAddress bind{ServerDefaults::BindAddress};
    int http = -1;           // the HTTP front end's port; -1: off
    QHostAddress httpBind;   // null: where --bind says
    QString root;     // empty: the default folder, created if need be
    QString logFile;  // empty: the default place
    QString xferLog;  // empty: no transfer log
    bool stopOnDisconnect = false;
    int maxClients = ServerDefaults::MaxClients;
    int maxPerAddress = ServerDefaults::MaxPerAddress;
    // Load balancers whose connections start with a header naming the client; empty: none.
    ProxySources proxyProtocol;
    QString instance;  // empty: the host name
    PassiveSettings passive;  // off unless --passive or --map-ports
    // Map the control and passive ports on the home router, and tell clients from the internet
    // its public address.
    bool mapPorts = false;
    QString passiveHost;      // a --passive-address that is a name, looked up at start
    SessionLimits limits;
    qint64 logMaxSize = ServerDefaults::LogMaxSize;
    TlsChoice tls;       // on, with the server's own certificate, unless told otherwise
    UploadHookSettings onUpload;
    QString configFile;  // --config: a file of name=value options, read before the command line
    QString passwordFile;  // empty: anyone may log in, with any name and password
    // --hash-password: print a password's hash line instead of serving; for this user, if named.
    bool hashPassword = false;
    QString hashUser;
    // Every option the arguments set, by its long name: its last value, or "true" for a flag.
    QMap<QString, QString> given;

    // The program's own reading: --help and --version come back as the text to print, a line
    // that does not parse or a bad value as the one line to print.
    static std::variant<Options, OptionsEnd> parse(const QStringList &arguments);
    // The same reading for text that is not the command line itself (stored settings, a changed
    // field): --help and --version are plain flags, and a problem comes back in error.
    static std::optional<Options> read(const QStringList &arguments, QString *error = nullptr);
    // read(), with what is wrong and with which option, for a window that marks the option's field.
    static std::variant<Options, OptionComplaint> check(const QStringList &arguments);
    // "--option wants what, not \"value\"": how every bad value is described.
    static QString refusal(const QString &option, const QString &wanted, const QString &value);

    // "512", "64K", "16M", "1G": bytes, with a suffix for powers of 1,024; nothing when malformed.
    static std::optional<qint64> parseSize(QStringView text);
    // The shortest text parseSize reads back as bytes: "16M" for 16 MiB.
    static QString sizeText(qint64 bytes);
    // Whole seconds that a timer can hold, at least one; nothing otherwise.
    static std::optional<int> parseSeconds(QStringView text);
    // Whole seconds, 0 included, for an age compared with file times; nothing otherwise.
    static std::optional<qint64> parseAge(QStringView text);
    // What an option is when not given, in words, for the help and the Settings window; empty for
    // a flag.
    static QString defaultText(const QString &name);
    // The values an option takes when it takes one of a few, in order, and the one it has when
    // not given; empty for another option.
    static QStringList choices(const QString &name);
    static QString choiceByDefault(const QString &name);
    // Every option a file or stored settings may name, by its long name, and whether it is a flag
    // (takes no value); --help, --version, --config and --hash-password are the command line's
    // alone.
    static QMap<QString, bool> storable();
};
