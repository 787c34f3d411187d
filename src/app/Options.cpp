// Command-line options, read with QCommandLineParser.
#include "Options.h"

#include "DefaultRoot.h"
#include "FtpServer.h"
#include "PassiveOptions.h"
#include "TlsOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

QCommandLineOption valued(const char *name, const char *help, const char *valueName,
                          const char *defaultValue = nullptr)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                              QString::fromLatin1(valueName), QString::fromLatin1(defaultValue));
}

// Every option the program knows, with its help line.
struct Definitions {
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("Run without a window; print status lines.")};
    QCommandLineOption port = valued("port", "Listen on TCP <port> (default 21).", "port", "21");
    QCommandLineOption bind = valued("bind",
                                     "Listen only on <address>, such as 127.0.0.1 or ::1 (default: "
                                     "every IPv4 and IPv6 address).",
                                     "address");
    QCommandLineOption root =
        valued("root", "Upload folder (default: KestruneFTP in the download folder).", "folder");
    QCommandLineOption log =
        valued("log", "Command log file (default: kesftplog.txt beside the program).", "file");
    QCommandLineOption xferLog = valued(
        "xferlog", "Append a line for every upload to <file>, in the xferlog format.", "file");
    QCommandLineOption stop{
        QStringLiteral("stop-on-disconnect"),
        QStringLiteral("Stop the server when a client quits; headless, then exit.")};
    QCommandLineOption maxClients =
        valued("max-clients",
               "Serve up to <n> clients at once (default 1: a new client takes over).", "n", "1");
    QCommandLineOption maxPerAddress =
        valued("max-per-address",
               "At most <n> of those clients from one address (default: max-clients).", "n");
    QCommandLineOption idleTimeout =
        valued("idle-timeout", "Close a session after <s> seconds without a command (default 300).",
               "s", "300");
    QCommandLineOption dataTimeout = valued(
        "data-timeout", "Fail a transfer whose data connection is idle <s> seconds (default 60).",
        "s", "60");
    QCommandLineOption loginTimeout =
        valued("login-timeout", "Close a session not logged in after <s> seconds (default 60).",
               "s", "60");
    QCommandLineOption minFreeSpace = valued(
        "min-free-space",
        "Refuse uploads that would leave less free disk space (K, M, G; default: 1G or 5 %).",
        "size");
    QCommandLineOption maxFileSize = valued(
        "max-file-size", "Refuse uploaded files larger than <size> (default: none).", "size");
    QCommandLineOption logMaxSize = valued(
        "log-max-size", "Start a new command log past <size>, keeping one old one (default 16M).",
        "size", "16M");
    QCommandLineOption config = valued("config",
                                       "Read options from the INI file <file> (keys: the long "
                                       "option names, flags as true or false); the command "
                                       "line's own options win.",
                                       "file");

    QList<QCommandLineOption> all() const
    {
        return {headless,     port,        bind,          root,        log,         xferLog,
                stop,         maxClients,  maxPerAddress, idleTimeout, dataTimeout, loginTimeout,
                minFreeSpace, maxFileSize, logMaxSize,    config};
    }
};

// A bad value: parse() ends the program with its one line, before anything has started; read()
// hands it back.
struct OptionError {
    QString message;
};

[[noreturn]] void refuseWith(const QString &complaint)
{
    throw OptionError{complaint};
}

[[noreturn]] void refuse(const char *what, const QString &value)
{
    refuseWith(QStringLiteral("%1, not \"%2\"").arg(QString::fromUtf8(what), value));
}

[[noreturn]] void refuse(const QCommandLineParser &parser, const QCommandLineOption &option,
                         const char *wanted)
{
    const QString what = "--" + option.names().constFirst() + " wants " + QLatin1String(wanted);
    refuse(qPrintable(what), parser.value(option));
}

int count(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 1)
        refuse(parser, option, "a whole number of at least 1");
    return value;
}

int seconds(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const auto value = Options::parseSeconds(parser.value(option));
    if (!value)
        refuse(parser, option, "a whole number of seconds, at least 1");
    return *value;
}

qint64 size(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const auto value = Options::parseSize(parser.value(option));
    if (!value)
        refuse(parser, option, "a number of bytes, optionally with K, M or G (1,024-based)");
    return *value;
}

// Each option the arguments set, by its long name: its last value, or "true" for a flag.
QMap<QString, QString> givenOptions(const QCommandLineParser &parser)
{
    QMap<QString, QString> given;
    for (const QString &name : parser.optionNames()) {
        const QStringList values = parser.values(name);
        given.insert(name, values.isEmpty() ? QStringLiteral("true") : values.constLast());
    }
    return given;
}

void readLimits(const QCommandLineParser &parser, const Definitions &defined, Options &options)
{
    SessionLimits &limits = options.limits;
    limits.idleTimeout = seconds(parser, defined.idleTimeout);
    limits.dataTimeout = seconds(parser, defined.dataTimeout);
    limits.loginTimeout = seconds(parser, defined.loginTimeout);
    if (parser.isSet(defined.minFreeSpace))
        limits.minFreeSpace = size(parser, defined.minFreeSpace);
    if (parser.isSet(defined.maxFileSize))
        limits.maxFileSize = size(parser, defined.maxFileSize);
    options.logMaxSize = size(parser, defined.logMaxSize);
    if (options.logMaxSize < 1)
        refuse(parser, defined.logMaxSize, "a size of at least 1 byte");
}

}  // namespace

// Digits only, so no sign, blank, fraction or base prefix slips through toLongLong(); the value
// shifted left by shift must still fit.
static std::optional<qint64> wholeNumber(QStringView digits, int shift)
{
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    return value << shift;
}

std::optional<qint64> Options::parseSize(QStringView text)
{
    const qsizetype unit = text.isEmpty() ? -1 : QStringView(u"KMG").indexOf(text.back().toUpper());
    if (unit < 0)
        return wholeNumber(text, 0);
    return wholeNumber(text.chopped(1), 10 * int(unit + 1));
}

std::optional<int> Options::parseSeconds(QStringView text)
{
    // Timers count milliseconds in an int.
    constexpr int MaxSeconds = std::numeric_limits<int>::max() / 1000;
    const auto value = wholeNumber(text, 0);
    if (!value || *value < 1 || *value > MaxSeconds)
        return std::nullopt;
    return int(*value);
}

void Options::exitWith(const QString &message)
{
    std::fprintf(stderr, "kestruneftp: %s\n", qPrintable(message));
    std::exit(2);
}

Options Options::parse(const QStringList &arguments)
{
    try {
        return fromArguments(arguments, true);
    } catch (const OptionError &error) {
        exitWith(error.message);
    }
}

std::optional<Options> Options::read(const QStringList &arguments, QString *error)
{
    try {
        return fromArguments(arguments, false);
    } catch (const OptionError &failure) {
        if (error)
            *error = failure.message;
        return std::nullopt;
    }
}

Options Options::fromArguments(const QStringList &arguments, bool interactive)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "An FTP drop box: clients log in and upload files and folders into one folder."));
    parser.addHelpOption();
    parser.addVersionOption();
    const Definitions defined;
    parser.addOptions(defined.all());
    const PassiveOptions passive;
    parser.addOptions({passive.on, passive.address, passive.ports});
    const TlsOptions tls;
    parser.addOptions({tls.mode, tls.certificate, tls.key});
    if (interactive)
        parser.process(arguments);
    else if (!parser.parse(arguments))
        throw OptionError{parser.errorText()};

    Options options;
    options.headless = parser.isSet(defined.headless);
    bool ok = false;
    const uint portNumber = parser.value(defined.port).toUInt(&ok);
    if (!ok || portNumber > 65535)
        refuse(parser, defined.port, "a number from 0 to 65535");
    options.port = quint16(portNumber);
    if (parser.isSet(defined.bind) && !options.bind.setAddress(parser.value(defined.bind)))
        refuse(parser, defined.bind, "an IP address such as 127.0.0.1 or ::1");
    if (parser.isSet(defined.root)) {
        options.root = parser.value(defined.root);
        if (!QFileInfo(options.root).isDir())
            refuse(parser, defined.root, "a folder");
    }
    options.logFile = parser.value(defined.log);
    options.xferLog = parser.value(defined.xferLog);
    options.stopOnDisconnect = parser.isSet(defined.stop);
    options.maxClients = count(parser, defined.maxClients);
    if (parser.isSet(defined.maxPerAddress))
        options.maxPerAddress = count(parser, defined.maxPerAddress);
    readLimits(parser, defined, options);
    const auto passiveSettings = passive.read(parser);
    if (const auto *complaint = std::get_if<PassiveOptions::Complaint>(&passiveSettings))
        refuse(complaint->wants, complaint->value);
    options.passive = std::get<PassiveSettings>(passiveSettings);
    auto tlsChoice = tls.read(parser);
    if (const auto *complaint = std::get_if<QString>(&tlsChoice))
        refuseWith(*complaint);
    options.tls = std::get<TlsChoice>(tlsChoice);
    options.configFile = parser.value(defined.config);
    options.given = givenOptions(parser);
    return options;
}

void Options::applyTo(FtpServer &server, const Options *before) const
{
    // Port 0 has become the port the system chose; asking for 0 again would lose it.
    if (!before || port != before->port)
        server.setPort(port);
    server.setBindAddress(bind);
    // Setting the root again would send connected clients back to it, and opening the log again
    // would empty it: both only when they change.
    if (!before || root != before->root) {
        const QString folder = root.isEmpty() ? DefaultRoot::path() : root;
        if (root.isEmpty() && !QDir().mkpath(folder))
            std::fprintf(stderr, "kestruneftp: the upload folder \"%s\" cannot be created\n",
                         qPrintable(QDir::toNativeSeparators(folder)));
        server.setUploadRoot(folder);
    }
    server.setStopOnDisconnect(stopOnDisconnect);
    server.setMaxClients(maxClients);
    server.setMaxPerAddress(maxPerAddress);
    server.setPassive(passive);
    server.setLimits(limits);
    server.setCommandLogMaxSize(logMaxSize);
    if (!before || logFile != before->logFile)
        server.openCommandLog(logFile);
    if (!before || xferLog != before->xferLog) {
        if (xferLog.isEmpty())
            server.closeTransferLog();
        else
            server.openTransferLog(xferLog);
    }
    if (before && tls == before->tls)
        return;
    auto tlsSetup = TlsOptions::setup(tls);
    if (const auto *complaint = std::get_if<QString>(&tlsSetup))
        exitWith(*complaint);
    server.setTls(std::get<TlsSetup>(tlsSetup));
}
