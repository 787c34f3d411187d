// SPDX-License-Identifier: Apache-2.0
// Command-line options, read with QCommandLineParser.
#include "Options.h"

#include "PassiveOptions.h"
#include "TlsOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <limits>

namespace {

// "Help. (default: what it is when not given)."
QString withDefault(const char *name, const char *help)
{
    const QString text = QString::fromUtf8(help);
    const QString shown = Options::defaultText(QString::fromLatin1(name));
    return shown.isEmpty() ? text + '.' : QStringLiteral("%1 (default: %2).").arg(text, shown);
}

QCommandLineOption valued(const char *name, const char *help, const char *valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), withDefault(name, help),
                              QString::fromLatin1(valueName));
}

QCommandLineOption flag(const char *name, const char *help)
{
    return QCommandLineOption(QString::fromLatin1(name), withDefault(name, help));
}

// Every option the program knows, with its help line. None has a default value of its own: an
// option not given leaves the value Options starts with.
struct Definitions {
    QCommandLineOption headless = flag("headless", "Run without a window; print status lines");
    QCommandLineOption port = valued("port", "Listen on TCP <port>", "port");
    QCommandLineOption bind =
        valued("bind", "Listen only on <address>, such as 127.0.0.1 or ::1", "address");
    QCommandLineOption http =
        valued("http",
               "Serve the drop page and uploads over HTTP on <port>, HTTPS when TLS is on; 0 picks "
               "a free port",
               "port");
    QCommandLineOption httpBind =
        valued("http-bind", "Listen for HTTP only on <address>", "address");
    QCommandLineOption root = valued("root", "Upload folder", "folder");
    QCommandLineOption log = valued("log", "Command log file", "file");
    QCommandLineOption xferLog = valued(
        "xferlog", "Append a line for every upload to <file>, in the xferlog format", "file");
    QCommandLineOption stop =
        flag("stop-on-disconnect", "Stop the server when a client quits; headless, then exit");
    QCommandLineOption maxClients = valued("max-clients", "Serve up to <n> clients at once", "n");
    QCommandLineOption maxPerAddress =
        valued("max-per-address", "At most <n> of those clients from one address", "n");
    QCommandLineOption proxyProtocol =
        valued("proxy-protocol",
               "Expect a PROXY protocol header (version 1 or 2) first on connections from these "
               "load balancer addresses or networks, separated by commas, and serve the client it "
               "names",
               "addresses");
    QCommandLineOption instance =
        valued("instance",
               "Name this server in every command log line, the transfer log and the upload "
               "program's KESTRUNE_INSTANCE, to tell several apart",
               "name");
    QCommandLineOption idleTimeout =
        valued("idle-timeout", "Close a session after <s> seconds without a command", "s");
    QCommandLineOption dataTimeout =
        valued("data-timeout", "Fail a transfer whose data connection is idle <s> seconds", "s");
    QCommandLineOption minDataRate =
        valued("min-data-rate",
               "Fail an upload that averages fewer than <bytes> a second over the data timeout "
               "(K, M; 0: no minimum)",
               "bytes");
    QCommandLineOption loginTimeout =
        valued("login-timeout", "Close a session not logged in after <s> seconds", "s");
    QCommandLineOption minFreeSpace = valued(
        "min-free-space", "Refuse uploads that would leave less free disk space (K, M, G)", "size");
    QCommandLineOption maxFileSize =
        valued("max-file-size", "Refuse uploaded files larger than <size>", "size");
    QCommandLineOption partialMaxAge =
        valued("partial-max-age",
               "Remove partial files of cut uploads left untouched <s> seconds; 0 never", "s");
    QCommandLineOption partialMaxPerAddress =
        valued("partial-max-per-address",
               "Keep at most <size> in partial files per client address, removing its oldest "
               "first; 0 no limit",
               "size");
    QCommandLineOption listOwnUploads =
        flag("list-own-uploads",
             "Show each client, in its listings, the files it uploaded itself in this run (known "
             "by address and user name), so that sync tools can skip what they have sent");
    QCommandLineOption mapPorts =
        flag("map-ports",
             "Open the control port, the passive ports and the HTTP port on the home router (UPnP "
             "IGD, PCP or NAT-PMP), turning passive mode on, and give clients from the internet "
             "the router's public address; the mappings are removed when the server stops");
    QCommandLineOption logMaxSize =
        valued("log-max-size", "Start a new command log past <size>, keeping one old one", "size");
    QCommandLineOption passwordFile =
        valued("password-file",
               "Let in only clients with a password in <file>: one hash line (a password shared "
               "by every user name) or user:hash lines (a password and an upload folder of their "
               "own for each user)",
               "file");
    QCommandLineOption hashPassword =
        flag("hash-password",
             "Read a password from standard input, print its hash line for --password-file and "
             "exit; with a user name after it, the line for that user");
    QCommandLineOption onUpload =
        valued("on-upload",
               "After each upload is stored, run <program> (no shell) with the stored file's full "
               "path as its one argument and the upload's facts in KESTRUNE_* environment "
               "variables",
               "program");
    QCommandLineOption onUploadJobs = valued(
        "on-upload-jobs",
        "Run at most <n> upload programs at once; up to 1000 more uploads wait, later ones are "
        "skipped and reported",
        "n");
    QCommandLineOption onUploadTimeout =
        valued("on-upload-timeout",
               "Stop an upload program after <s> seconds: SIGTERM, then SIGKILL", "s");
    QCommandLineOption config = valued("config",
                                       "Read options from <file>, one name=value a line, no "
                                       "sections (names: the long option names, flags as true "
                                       "or false); the command line's own options win",
                                       "file");

    QList<QCommandLineOption> all() const
    {
        return {headless,
                port,
                bind,
                http,
                httpBind,
                root,
                log,
                xferLog,
                stop,
                maxClients,
                maxPerAddress,
                proxyProtocol,
                instance,
                idleTimeout,
                dataTimeout,
                minDataRate,
                loginTimeout,
                minFreeSpace,
                maxFileSize,
                partialMaxAge,
                partialMaxPerAddress,
                listOwnUploads,
                mapPorts,
                logMaxSize,
                passwordFile,
                hashPassword,
                onUpload,
                onUploadJobs,
                onUploadTimeout,
                config};
    }
};

// A bad value: parse() hands back its one line and check() the whole complaint, before anything
// starts.
struct OptionError {
    OptionComplaint complaint;
};

[[noreturn]] void refuseWith(const OptionComplaint &complaint)
{
    throw OptionError{complaint};
}

[[noreturn]] void refuse(const QCommandLineParser &parser, const QCommandLineOption &option,
                         const char *wanted)
{
    refuseWith(OptionComplaint::refusal(option.names().constFirst(), QString::fromUtf8(wanted),
                                        parser.value(option)));
}

int count(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 1)
        refuse(parser, option, "a whole number of at least 1");
    return value;
}

void readSeconds(const QCommandLineParser &parser, const QCommandLineOption &option, int &into)
{
    if (!parser.isSet(option))
        return;
    const auto value = Options::parseSeconds(parser.value(option));
    if (!value)
        refuse(parser, option, "a whole number of seconds, at least 1");
    into = *value;
}

void readAge(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 &into)
{
    if (!parser.isSet(option))
        return;
    const auto value = Options::parseAge(parser.value(option));
    if (!value)
        refuse(parser, option, "a whole number of seconds, 0 for never");
    into = *value;
}

void readSize(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 &into)
{
    if (!parser.isSet(option))
        return;
    const auto value = Options::parseSize(parser.value(option));
    if (!value)
        refuse(parser, option, "a number of bytes, optionally with K, M or G (1,024-based)");
    into = *value;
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

void readListening(const QCommandLineParser &parser, const Definitions &defined, Options &options)
{
    if (parser.isSet(defined.port)) {
        bool ok = false;
        const uint portNumber = parser.value(defined.port).toUInt(&ok);
        if (!ok || portNumber > 65535)
            refuse(parser, defined.port, "a number from 0 to 65535");
        options.port = quint16(portNumber);
    }
    if (parser.isSet(defined.bind) && !options.bind.setAddress(parser.value(defined.bind)))
        refuse(parser, defined.bind, "an IP address such as 127.0.0.1 or ::1");
    if (parser.isSet(defined.http)) {
        bool ok = false;
        const uint portNumber = parser.value(defined.http).toUInt(&ok);
        if (!ok || portNumber > 65535)
            refuse(parser, defined.http, "a number from 0 to 65535");
        options.http = int(portNumber);
    }
    if (parser.isSet(defined.httpBind) &&
        !options.httpBind.setAddress(parser.value(defined.httpBind)))
        refuse(parser, defined.httpBind, "an IP address such as 127.0.0.1 or ::1");
    options.root = parser.value(defined.root);
    options.logFile = parser.value(defined.log);
    options.xferLog = parser.value(defined.xferLog);
    options.stopOnDisconnect = parser.isSet(defined.stop);
    if (parser.isSet(defined.maxClients))
        options.maxClients = count(parser, defined.maxClients);
    if (parser.isSet(defined.maxPerAddress))
        options.maxPerAddress = count(parser, defined.maxPerAddress);
    if (parser.isSet(defined.proxyProtocol)) {
        const auto sources = ProxySources::parse(parser.value(defined.proxyProtocol));
        if (!sources)
            refuse(parser, defined.proxyProtocol,
                   "IP addresses or networks separated by commas, such as 192.0.2.10,10.1.0.0/16");
        options.proxyProtocol = *sources;
    }
    options.instance = parser.value(defined.instance);
    // A loop rather than a regular expression: compiling one at every start keeps PCRE2's pages.
    const auto unfit = [](QChar c) { return c.isSpace() || c.unicode() < 0x20 || c == u'\x7f'; };
    if (std::any_of(options.instance.cbegin(), options.instance.cend(), unfit))
        refuse(parser, defined.instance, "a name without spaces or control characters");
}

void readLimits(const QCommandLineParser &parser, const Definitions &defined, Options &options)
{
    SessionLimits &limits = options.limits;
    readSeconds(parser, defined.idleTimeout, limits.idleTimeout);
    readSeconds(parser, defined.dataTimeout, limits.dataTimeout);
    readSize(parser, defined.minDataRate, limits.minDataRate);
    readSeconds(parser, defined.loginTimeout, limits.loginTimeout);
    readSize(parser, defined.minFreeSpace, limits.minFreeSpace);
    readSize(parser, defined.maxFileSize, limits.maxFileSize);
    readAge(parser, defined.partialMaxAge, limits.partialMaxAge);
    readSize(parser, defined.partialMaxPerAddress, limits.partialMaxPerAddress);
    limits.listOwnUploads = parser.isSet(defined.listOwnUploads);
    readSize(parser, defined.logMaxSize, options.logMaxSize);
    if (options.logMaxSize < 1)
        refuse(parser, defined.logMaxSize, "a size of at least 1 byte");
}

void readHook(const QCommandLineParser &parser, const Definitions &defined, Options &options)
{
    UploadHookSettings &hook = options.onUpload;
    hook.program = parser.value(defined.onUpload);
    if (parser.isSet(defined.onUploadJobs))
        hook.jobs = count(parser, defined.onUploadJobs);
    readSeconds(parser, defined.onUploadTimeout, hook.timeout);
}

// The program's options on a parser of their own.
struct Parser {
    Parser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "An FTP drop box: clients log in and upload files and folders into one folder."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions(defined.all());
        parser.addOptions({passive.on, passive.address, passive.ports});
        parser.addOptions({tls.mode, tls.certificate, tls.key, tls.requireReuse});
    }

    Options options() const
    {
        Options options;
        options.headless = parser.isSet(defined.headless);
        readListening(parser, defined, options);
        readLimits(parser, defined, options);
        readHook(parser, defined, options);
        const auto passiveSettings = passive.read(parser);
        if (const auto *complaint = std::get_if<PassiveOptions::Complaint>(&passiveSettings))
            refuseWith(OptionComplaint::refusal(
                complaint->option, QString::fromUtf8(complaint->wants), complaint->value));
        options.passive = std::get<PassiveOptions::Read>(passiveSettings).settings;
        options.passiveHost = std::get<PassiveOptions::Read>(passiveSettings).hostName;
        options.mapPorts = parser.isSet(defined.mapPorts);
        if (options.mapPorts) {
            options.passive.enabled = true;
            // Every passive port must be mapped one by one, so "any free port" will not do.
            if (!parser.isSet(passive.ports)) {
                options.passive.firstPort = MappedPassiveDefaults::FirstPort;
                options.passive.lastPort = MappedPassiveDefaults::LastPort;
            }
        }
        const auto tlsChoice = tls.read(parser);
        if (const auto *complaint = std::get_if<OptionComplaint>(&tlsChoice))
            refuseWith(*complaint);
        options.tls = std::get<TlsChoice>(tlsChoice);
        options.configFile = parser.value(defined.config);
        options.passwordFile = parser.value(defined.passwordFile);
        options.hashPassword = parser.isSet(defined.hashPassword);
        if (options.hashPassword) {
            const QStringList user = parser.positionalArguments();
            if (user.size() > 1)
                refuseWith(OptionComplaint::problem(
                    QStringLiteral("hash-password"),
                    QStringLiteral("--hash-password takes one user name, not \"%1\"")
                        .arg(user.join(u' ')),
                    QStringLiteral("takes one user name")));
            options.hashUser = user.value(0);
        }
        options.given = givenOptions(parser);
        return options;
    }

    QCommandLineParser parser;
    const Definitions defined;
    const PassiveOptions passive;
    const TlsOptions tls;
};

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

QString Options::sizeText(qint64 bytes)
{
    int unit = 0;
    while (unit < 3 && bytes != 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    const char *const suffixes[] = {"", "K", "M", "G"};
    return QString::number(bytes) + QLatin1String(suffixes[unit]);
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

std::optional<qint64> Options::parseAge(QStringView text)
{
    return wholeNumber(text, 0);
}

QString Options::refusal(const QString &option, const QString &wanted, const QString &value)
{
    return OptionComplaint::refusal(option, wanted, value).text;
}

QString Options::defaultText(const QString &name)
{
    const Options none;
    const SessionLimits &limits = none.limits;
    static const QMap<QString, QString> described = {
        {QStringLiteral("bind"), QStringLiteral("every IPv4 and IPv6 address")},
        {QStringLiteral("http"), QStringLiteral("off")},
        {QStringLiteral("http-bind"), QStringLiteral("what --bind says")},
        {QStringLiteral("root"), QStringLiteral("KestruneFTP in the download folder")},
        {QStringLiteral("log"),
         QStringLiteral("kesftplog.txt in the user's data folder, or beside the program when it "
                        "runs from where it was built or unpacked")},
        {QStringLiteral("xferlog"), QStringLiteral("none")},
        {QStringLiteral("password-file"),
         QStringLiteral("none: any name and password may log in")},
        {QStringLiteral("max-per-address"), QStringLiteral("as many as clients at once")},
        {QStringLiteral("min-free-space"), QStringLiteral("1G, or 5 % of a smaller disk")},
        {QStringLiteral("max-file-size"), QStringLiteral("no limit")},
        {QStringLiteral("partial-max-per-address"),
         QStringLiteral("1G, or a quarter of a smaller disk")},
        {QStringLiteral("on-upload"), QStringLiteral("none")},
        {QStringLiteral("proxy-protocol"),
         QStringLiteral("none: no connection is expected to carry a header")},
        {QStringLiteral("instance"),
         QStringLiteral("the host name, for the upload program only")},
    };
    const QMap<QString, QString> values = {
        {QStringLiteral("port"), QString::number(none.port)},
        {QStringLiteral("max-clients"),
         QString::number(none.maxClients) + QStringLiteral(": a new client takes over")},
        {QStringLiteral("idle-timeout"), QString::number(limits.idleTimeout)},
        {QStringLiteral("login-timeout"), QString::number(limits.loginTimeout)},
        {QStringLiteral("data-timeout"), QString::number(limits.dataTimeout)},
        {QStringLiteral("min-data-rate"), sizeText(limits.minDataRate)},
        {QStringLiteral("log-max-size"), sizeText(none.logMaxSize)},
        {QStringLiteral("partial-max-age"),
         QString::number(limits.partialMaxAge) + QStringLiteral(", 7 days")},
        {QStringLiteral("on-upload-jobs"), QString::number(none.onUpload.jobs)},
        {QStringLiteral("on-upload-timeout"), QString::number(none.onUpload.timeout)},
    };
    if (const QString text = described.value(name, values.value(name)); !text.isEmpty())
        return text;
    if (const QString text = PassiveOptions::defaultText(name); !text.isEmpty())
        return text;
    return TlsOptions::defaultText(name);
}

QStringList Options::choices(const QString &name)
{
    if (name == QLatin1String("tls-require-reuse"))
        return {QStringLiteral("on"), QStringLiteral("off")};
    return name == QLatin1String("tls") ? TlsOptions::modeNames() : QStringList();
}

QString Options::choiceByDefault(const QString &name)
{
    if (name == QLatin1String("tls-require-reuse"))
        return Options().tls.requireReuse ? QStringLiteral("on") : QStringLiteral("off");
    return name == QLatin1String("tls") ? TlsOptions::modeName(Options().tls.mode) : QString();
}

QMap<QString, bool> Options::storable()
{
    const Parser reading;
    QList<QCommandLineOption> all = reading.defined.all();
    all += {reading.passive.on, reading.passive.address, reading.passive.ports};
    all += {reading.tls.mode, reading.tls.certificate, reading.tls.key,
            reading.tls.requireReuse};
    QMap<QString, bool> names;
    for (const QCommandLineOption &option : all)
        names.insert(option.names().constFirst(), option.valueName().isEmpty());
    names.remove(reading.defined.config.names().constFirst());
    names.remove(reading.defined.hashPassword.names().constFirst());
    return names;
}

std::variant<Options, OptionsEnd> Options::parse(const QStringList &arguments)
{
    Parser reading;
    QCommandLineParser &parser = reading.parser;
    // In the order QCommandLineParser::process() takes them: a line it cannot split, the version,
    // the help, and only then the values.
    if (!parser.parse(arguments))
        return OptionsEnd{
            QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText() + '\n',
            true, 1};
    if (parser.isSet(QStringLiteral("version")))
        return OptionsEnd{QCoreApplication::applicationName() + ' ' +
                              QCoreApplication::applicationVersion() + '\n',
                          false, 0};
    // --help-all would add Qt's own options, which this program does not take on its command line.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return OptionsEnd{parser.helpText(), false, 0};
    try {
        return reading.options();
    } catch (const OptionError &error) {
        return OptionsEnd{QStringLiteral("kestruneftp: ") + error.complaint.text + '\n', true, 2};
    }
}

std::optional<Options> Options::read(const QStringList &arguments, QString *error)
{
    auto checked = check(arguments);
    if (auto *options = std::get_if<Options>(&checked))
        return std::move(*options);
    if (error)
        *error = std::get<OptionComplaint>(checked).text;
    return std::nullopt;
}

std::variant<Options, OptionComplaint> Options::check(const QStringList &arguments)
{
    Parser reading;
    if (!reading.parser.parse(arguments)) {
        const QString problem = reading.parser.errorText();
        return OptionComplaint{QString(), problem, problem};
    }
    try {
        return reading.options();
    } catch (const OptionError &failure) {
        return failure.complaint;
    }
}
