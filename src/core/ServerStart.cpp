// SPDX-License-Identifier: Apache-2.0
// Turning options into a running server's configuration, once, when it starts or they change.
#include "ServerStart.h"

#include "DefaultRoot.h"
#include "FtpServer.h"
#include "HttpServer.h"
#include "PassiveOptions.h"
#include "TlsCredentials.h"
#include "TlsSetup.h"
#include "UploadAccess.h"
#include "UploadHooks.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstdio>

namespace {

// A problem with TLS names the way out: serving without it. It is the certificate's, where the
// operator named one.
OptionComplaint tlsComplaint(const TlsChoice &choice, const QString &problem)
{
    return OptionComplaint::problem(
        choice.certificate.isEmpty() ? QStringLiteral("tls") : QStringLiteral("tls-cert"),
        problem + QStringLiteral(" (--tls off serves without TLS)"), problem);
}

// Nothing with TLS off, else the operator's pair or the server's own (made on first start).
std::variant<TlsSetup, OptionComplaint> tlsSetup(const TlsChoice &choice, QStringList &notes)
{
    if (choice.mode == TlsMode::Off)
        return TlsSetup{};
    if (!TlsSetup::available())
        return tlsComplaint(
            choice, QStringLiteral("TLS cannot be offered: Qt's OpenSSL backend is missing"));
    const TlsCredentials credentials =
        choice.certificate.isEmpty() ? TlsCredentials::own(TlsCredentials::ownFolder())
                                     : TlsCredentials::fromFiles(choice.certificate, choice.key);
    if (!credentials.ok())
        return tlsComplaint(choice, credentials.error);
    if (credentials.made)
        notes.append(QStringLiteral("made a TLS certificate of its own in %1")
                         .arg(QDir::toNativeSeparators(TlsCredentials::ownFolder())));
    TlsSetup setup = TlsSetup::with(choice.mode, credentials);
    setup.requireReuse = choice.requireReuse;
    return setup;
}

// Anyone may log in without a password file; a file that cannot be used stops the start, named
// with the line at fault but never with what the line holds.
std::variant<std::shared_ptr<UploadAccess>, OptionComplaint>
accessFrom(const QString &passwordFile)
{
    if (passwordFile.isEmpty())
        return std::make_shared<UploadAccess>();
    const auto read = Passwords::read(passwordFile);
    if (const auto *problem = std::get_if<QString>(&read))
        return OptionComplaint::problem(QStringLiteral("password-file"),
                                        QStringLiteral("--password-file %1: %2")
                                            .arg(QDir::toNativeSeparators(passwordFile), *problem),
                                        *problem);
    return std::make_shared<UploadAccess>(std::get<Passwords>(read));
}

// The first IPv4 address of name; null when it has none. Blocks, once per start: a router's name
// is looked up again at every start, as its address may have changed.
QHostAddress resolveIpv4(const QString &name)
{
    for (const QHostAddress &found : QHostInfo::fromName(name).addresses()) {
        if (found.protocol() == QAbstractSocket::IPv4Protocol)
            return found;
    }
    return {};
}

// What the server reads at its next start, whether or not TLS is on now: it may be turned on.
QStringList readFiles(const Options &options)
{
    QStringList files;
    if (!options.configFile.isEmpty())
        files << options.configFile;
    if (!options.passwordFile.isEmpty())
        files << options.passwordFile;
    if (options.tls.certificate.isEmpty()) {
        const QDir own(TlsCredentials::ownFolder());
        files << own.filePath(QString::fromLatin1(TlsCredentials::CertificateName))
              << own.filePath(QString::fromLatin1(TlsCredentials::KeyName));
    } else {
        files << options.tls.certificate << options.tls.key;
    }
    // A client that replaced it would run its own program on the server.
    if (!options.onUpload.program.isEmpty())
        files << options.onUpload.program;
    // Relative to where the program started, not to wherever the comparison is made.
    for (QString &file : files)
        file = QFileInfo(file).absoluteFilePath();
    return files;
}

// The HTTP front end beside the server, made, moved or taken away as --http says; it starts and
// stops with the server.
void applyHttp(FtpServer &server, const Options &options, const Options *before)
{
    auto *http = server.findChild<HttpServer *>();
    if (options.http < 0) {
        delete http;
        return;
    }
    const bool fresh = !http;
    if (fresh)
        http = new HttpServer(server, &server);
    const bool moved = !before || options.http != before->http || options.httpBind != before->httpBind;
    if (!fresh && !moved)
        return;
    const bool running = http->isListening();
    if (running)
        http->stop();
    http->setPort(quint16(options.http));
    http->setBindAddress(options.httpBind);
    server.addFrontEnd(http);
    if (running && !server.isListening())
        return;
    if (running)
        http->start();
}

// The program named, by its full path, as it is when the server starts: a name without a folder
// is looked for on PATH. Empty when there is no such program, or it cannot be run.
QString hookProgram(const QString &named)
{
    if (!named.contains(u'/'))
        return QStandardPaths::findExecutable(named);
    const QFileInfo program(named);
    return program.isFile() && program.isExecutable() ? program.absoluteFilePath() : QString();
}

CommittedUpload committed(const UploadRecord &record, const QString &folder,
                          const QString &instance)
{
    CommittedUpload upload;
    upload.instance = instance;
    upload.file = record.hostPath;
    upload.folder = folder;
    upload.path = record.path;
    upload.client = record.address;
    upload.user = record.user;
    upload.protocol = record.protocol.toLower();
    upload.size = record.size;
    upload.replaced = record.result == UploadRecord::Result::Replaced;
    upload.sha256 = record.sha256;
    return upload;
}

}  // namespace

UploadHooks &ServerStart::uploadHooks(FtpServer &server)
{
    if (auto *hooks = server.findChild<UploadHooks *>(QString(), Qt::FindDirectChildrenOnly))
        return *hooks;
    auto *hooks = new UploadHooks(&server);
    QObject::connect(hooks, &UploadHooks::statusReported, &server, &FtpServer::reportNote);
    QObject::connect(&server, &FtpServer::uploadEnded, hooks,
                     [hooks, server = &server](const UploadRecord &record) {
                         if (record.result == UploadRecord::Result::Stored ||
                             record.result == UploadRecord::Result::Replaced)
                             hooks->uploadCommitted(
                                 committed(record, server->uploadRoot(), server->instance()));
                     });
    return *hooks;
}

namespace {

void apply(FtpServer &server, const Options &options, const Options *before, QStringList &notes)
{
    // Port 0 has become the port the system chose; asking for 0 again would lose it.
    if (!before || options.port != before->port)
        server.setPort(options.port);
    server.setBindAddress(options.bind);
    if (!before || options.root != before->root) {
        const QString folder = options.root.isEmpty() ? DefaultRoot::path() : options.root;
        if (options.root.isEmpty() && !QDir().mkpath(folder))
            notes.append(QStringLiteral("the upload folder \"%1\" cannot be created")
                             .arg(QDir::toNativeSeparators(folder)));
        server.setUploadRoot(folder);
    }
    server.setStopOnDisconnect(options.stopOnDisconnect);
    server.setMaxClients(options.maxClients);
    server.setMaxPerAddress(options.maxPerAddress);
    server.setProxySources(options.proxyProtocol);
    // The logs name the server only when told to, so that a single server's logs stay as they
    // were; the hook's variable is new, and always says which machine ran it.
    server.setInstance(options.instance.isEmpty() ? QSysInfo::machineHostName()
                                                  : options.instance);
    server.setLoggedInstance(options.instance);
    server.setPassive(options.passive);
    SessionLimits limits = options.limits;
    limits.digestUploads = !options.onUpload.program.isEmpty();
    server.setLimits(limits);
    server.setCommandLogMaxSize(options.logMaxSize);
    server.setReadFiles(readFiles(options));
    applyHttp(server, options, before);
    if (!before || options.logFile != before->logFile)
        server.openCommandLog(options.logFile);
    if (!before || options.xferLog != before->xferLog) {
        if (options.xferLog.isEmpty())
            server.closeTransferLog();
        else
            server.openTransferLog(options.xferLog);
    }
    ServerStart::uploadHooks(server).setSettings(options.onUpload);
}

}  // namespace

std::optional<OptionComplaint> ServerStart::checkRoot(const Options &options)
{
    if (options.root.isEmpty() || QFileInfo(options.root).isDir())
        return std::nullopt;
    return OptionComplaint::refusal(QStringLiteral("root"), QStringLiteral("a folder"),
                                    options.root);
}

std::variant<Options, OptionComplaint> ServerStart::configure(FtpServer &server,
                                                              const Options &options,
                                                              const Options *before,
                                                              QStringList &notes)
{
    if (const auto problem = checkRoot(options))
        return *problem;
    Options ready = options;
    if (!ready.passiveHost.isEmpty()) {
        if (before && before->passiveHost == ready.passiveHost)
            ready.passive.announced = before->passive.announced;
        else
            ready.passive.announced = resolveIpv4(ready.passiveHost);
        if (ready.passive.announced.isNull())
            return OptionComplaint::refusal(QStringLiteral("passive-address"),
                                            QString::fromUtf8(PassiveOptions::AddressWanted),
                                            ready.passiveHost);
    }
    if (!ready.onUpload.program.isEmpty()) {
        const QString program = hookProgram(ready.onUpload.program);
        if (program.isEmpty())
            return OptionComplaint::refusal(QStringLiteral("on-upload"),
                                            QStringLiteral("a program that can be run"),
                                            ready.onUpload.program);
        ready.onUpload.program = program;
    }
    std::optional<TlsSetup> tls;
    if (!before || ready.tls != before->tls) {
        auto setup = tlsSetup(ready.tls, notes);
        if (const auto *complaint = std::get_if<OptionComplaint>(&setup))
            return *complaint;
        tls = std::get<TlsSetup>(std::move(setup));
    }
    std::shared_ptr<UploadAccess> access;
    if (!before || ready.passwordFile != before->passwordFile) {
        auto made = accessFrom(ready.passwordFile);
        if (const auto *complaint = std::get_if<OptionComplaint>(&made))
            return *complaint;
        access = std::get<std::shared_ptr<UploadAccess>>(std::move(made));
    }
    apply(server, ready, before, notes);
    if (tls)
        server.setTls(*tls);
    if (access)
        server.setAccess(access);
    return ready;
}

std::optional<Options> ServerStart::startWith(FtpServer &server, const Options &options)
{
    QStringList notes;
    auto configured = configure(server, options, nullptr, notes);
    for (const QString &note : notes)
        tell(note);
    if (const auto *problem = std::get_if<OptionComplaint>(&configured)) {
        tell(problem->text);
        return std::nullopt;
    }
    return std::get<Options>(std::move(configured));
}

void ServerStart::tell(const QString &line)
{
    std::fprintf(stderr, "kestruneftp: %s\n", qPrintable(line));
}

int ServerStart::finish(const OptionsEnd &end)
{
    std::fputs(qPrintable(end.text), end.toStandardError ? stderr : stdout);
    std::fflush(end.toStandardError ? stderr : stdout);
    return end.exitCode;
}
