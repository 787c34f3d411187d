// SPDX-License-Identifier: Apache-2.0
// The How to connect window: the addresses a client can reach, copied exactly, a QR code that
// reads back as the first of them, and client commands that really upload.
#include "ConnectDialog.h"
#include "FtpServer.h"
#include "HttpServer.h"
#include "MainWindow.h"
#include "PortMapper.h"
#include "RouterPorts.h"
#include "Passwords.h"
#include "StartedWindow.h"
#include "TlsCredentials.h"
#include "TlsSetup.h"
#include "UploadAccess.h"

#include <QAction>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

using ConnectTexts::NamedAddress;

namespace {
// A machine with two interfaces, each with IPv4 and IPv6 addresses, in no helpful order.
QList<NamedAddress> testMachine()
{
    return {{"eth0", QHostAddress("fe80::1%eth0")},
            {"eth0", QHostAddress("192.168.1.20")},
            {"wlan0", QHostAddress("2001:db8::5")},
            {"wlan0", QHostAddress("10.0.0.7")}};
}

bool curlBefore8()
{
    QProcess curl;
    curl.start("curl", {"--version"});
    curl.waitForFinished(10000);
    const QString version = QString::fromLatin1(curl.readAllStandardOutput()).section(' ', 1, 1);
    return version.section('.', 0, 0).toInt() < 8;
}

QList<NamedAddress> ipv6Machine()
{
    return {{"eth0", QHostAddress("2001:db8::5")}};
}
}  // namespace

class ConnectTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addresses_listedInOrderAndCopiedExactly();
    void listening_onOneAddress_showsOnlyThat_data();
    void listening_onOneAddress_showsOnlyThat();
    void realMachine_listsItsOwnAddresses();
    void qrCode_readsBackAsTheFirstAddress_data();
    void qrCode_readsBackAsTheFirstAddress();
    void tlsMode_shownWithLinesThatAskForIt_data();
    void tlsMode_shownWithLinesThatAskForIt();
    void shownCommand_uploads_data();
    void shownCommand_uploads();
    void login_saysWhatTheUploadersGive_data();
    void login_saysWhatTheUploadersGive();
    void browser_addressAndQrCodeLeadToThePage_data();
    void browser_addressAndQrCodeLeadToThePage();
    void openToInternet_isRememberedAndMarkedUntilMapped();
    void internetRow_showsWhatTheRouterMapped_data();
    void internetRow_showsWhatTheRouterMapped();
    void openToInternet_offAndOnAgain_theOldMappingGoesAlone();

private:
    // The server's own certificate, made in the test's folder, offered in mode.
    TlsCredentials offerTls(TlsMode mode)
    {
        const TlsCredentials credentials = TlsCredentials::own(dir_->filePath("tls"));
        if (credentials.ok())
            server_->setTls(TlsSetup::with(mode, credentials));
        return credentials;
    }
    QString shownText(ConnectDialog *dialog, const QString &name) const
    {
        return dialog->findChild<QLabel *>(name)->text();
    }
    ConnectDialog *open(std::function<QList<NamedAddress>()> machine = testMachine)
    {
        window_->findChild<QAction *>(QStringLiteral("HowToConnect"))->trigger();
        auto *dialog = window_->findChild<ConnectDialog *>(QStringLiteral("howToConnect"));
        if (machine) {
            dialog->setAddressSource(std::move(machine));
            dialog->refresh();
        }
        return dialog;
    }
    // What a phone's camera reads in the QR code named name; empty without one.
    QString readQrCode(ConnectDialog *dialog, const QString &name) const
    {
        auto *code = dialog->findChild<QLabel *>(name);
        if (!code)
            return {};
        const QString picture = dir_->filePath(name + ".png");
        if (!code->pixmap().save(picture))
            return {};
        QProcess reader;
        reader.start("zbarimg", {"--quiet", "--raw", picture});
        reader.waitForFinished(30000);
        return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
    }
    QStringList shownAddresses(ConnectDialog *dialog) const
    {
        QStringList shown;
        for (int i = 1;
             auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("address%1").arg(i)); ++i)
            shown.append(field->text());
        return shown;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<WindowProgram> program_;
    FtpServer *server_ = nullptr;
    MainWindow *window_ = nullptr;
};

void ConnectTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    // Port 2121 is shown, never listened on unless a test starts the server.
    settings_ = std::make_unique<QSettings>(dir_->filePath("settings.ini"), QSettings::IniFormat);
    program_ = startWindow({"--port", "2121", "--root", dir_->path(), "--log",
                            dir_->filePath("log.txt"), "--tls", "off"},
                           *settings_);
    server_ = &program_->server();
    window_ = &program_->window();
}

void ConnectTest::cleanup()
{
    program_.reset();
    dir_.reset();
}

void ConnectTest::addresses_listedInOrderAndCopiedExactly()
{
    ConnectDialog *dialog = open();
    const QStringList expected = {"ftp://192.168.1.20:2121/", "ftp://10.0.0.7:2121/",
                                  "ftp://[2001:db8::5]:2121/", "ftp://[fe80::1%25eth0]:2121/"};
    QCOMPARE(shownAddresses(dialog), expected);
    const QStringList names = {"eth0", "wlan0", "wlan0", "eth0"};
    for (int i = 0; i < expected.size(); ++i) {
        const QString n = QString::number(i + 1);
        QCOMPARE(dialog->findChild<QLabel *>("interface" + n)->text(), names[i]);
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(dialog->findChild<QPushButton *>("copy" + n), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected[i]);
    }
    QVERIFY(dialog->findChild<QLabel *>("passiveState")->text().startsWith("Passive mode: off"));
    QVERIFY(dialog->findChild<QLabel *>("tlsState")->text().startsWith("TLS: off"));
    QVERIFY(dialog->findChild<QLabel *>("serverState")->text().contains("stopped"));
}

void ConnectTest::listening_onOneAddress_showsOnlyThat_data()
{
    QTest::addColumn<QString>("bind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one of the machine's") << "10.0.0.7" << QStringList{"ftp://10.0.0.7:2121/"};
    QTest::newRow("loopback") << "127.0.0.1" << QStringList{"ftp://127.0.0.1:2121/"};
    QTest::newRow("every IPv4 address")
        << "0.0.0.0" << QStringList{"ftp://192.168.1.20:2121/", "ftp://10.0.0.7:2121/"};
}

void ConnectTest::listening_onOneAddress_showsOnlyThat()
{
    QFETCH(QString, bind);
    QFETCH(QStringList, expected);
    server_->setBindAddress(bind == "0.0.0.0" ? QHostAddress(QHostAddress::AnyIPv4)
                                              : QHostAddress(bind));
    QCOMPARE(shownAddresses(open()), expected);
}

// Whatever this machine has, what is shown is its own and reachable from elsewhere.
void ConnectTest::realMachine_listsItsOwnAddresses()
{
    const QStringList shown = shownAddresses(open(nullptr));
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QString &text : shown) {
        const QUrl url(text);
        QVERIFY2(url.isValid() && url.scheme() == "ftp" && url.port() == 2121, qPrintable(text));
        const QHostAddress host(url.host());
        QVERIFY2(own.contains(host) && !host.isLoopback(), qPrintable(text));
    }
}

void ConnectTest::qrCode_readsBackAsTheFirstAddress_data()
{
    QTest::addColumn<bool>("ipv6Only");
    QTest::newRow("IPv4 first") << false;
    QTest::newRow("IPv6 only") << true;
}

void ConnectTest::qrCode_readsBackAsTheFirstAddress()
{
#ifndef KESTRUNE_HAVE_QRENCODE
    QSKIP("built without libqrencode: no QR code to read");
#endif
    QFETCH(bool, ipv6Only);
    ConnectDialog *dialog = open(ipv6Only ? ipv6Machine : testMachine);
    auto *code = dialog->findChild<QLabel *>(QStringLiteral("qrCode"));
    QVERIFY(code);
    const QString picture = dir_->filePath("code.png");
    QVERIFY(code->pixmap().save(picture));

    QProcess reader;
    reader.start("zbarimg", {"--quiet", "--raw", picture});
    QVERIFY2(reader.waitForFinished(30000), "zbarimg (Debian: zbar-tools) did not run");
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
             shownAddresses(dialog).constFirst());
}

void ConnectTest::tlsMode_shownWithLinesThatAskForIt_data()
{
    QTest::addColumn<TlsMode>("mode");
    QTest::addColumn<QString>("state");
    QTest::newRow("off") << TlsMode::Off << "TLS: off.";
    QTest::newRow("on") << TlsMode::On << "TLS: on.";
    QTest::newRow("required") << TlsMode::Required << "TLS: required.";
}

void ConnectTest::tlsMode_shownWithLinesThatAskForIt()
{
    QFETCH(TlsMode, mode);
    QFETCH(QString, state);
    const TlsCredentials credentials = offerTls(mode);
    QVERIFY2(credentials.ok(), qPrintable(credentials.error));
    ConnectDialog *dialog = open();
    const QString tls = shownText(dialog, "tlsState");
    QVERIFY2(tls.startsWith(state), qPrintable(tls));
    const QString curl = shownText(dialog, "curlLine");
    const QString lftp = shownText(dialog, "lftpLine");
    const QString fileZilla = shownText(dialog, "fileZillaLine");
    const auto hex = [&](QCryptographicHash::Algorithm algorithm) {
        return QString::fromLatin1(credentials.certificate().digest(algorithm).toHex(':'))
            .toUpper();
    };
    const bool encrypted = mode != TlsMode::Off;
    QCOMPARE(tls.contains(hex(QCryptographicHash::Sha256)), encrypted);
    QCOMPARE(curl.contains("--ssl-reqd") && curl.contains("--pinnedpubkey sha256//"), encrypted);
    QCOMPARE(
        lftp.contains("set ftp:ssl-force true") &&
            lftp.contains("set ssl:verify-certificate/" + hex(QCryptographicHash::Sha1) + " no"),
        encrypted);
    QCOMPARE(fileZilla.contains("\"Require explicit FTP over TLS\"") &&
                 fileZilla.contains(hex(QCryptographicHash::Sha256)),
             encrypted);
    QCOMPARE(fileZilla.contains("Only use plain FTP"), !encrypted);
}

void ConnectTest::shownCommand_uploads_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<TlsMode>("tls");
    QTest::newRow("curl, active") << "curlLine" << false << TlsMode::Off;
    QTest::newRow("lftp, active") << "lftpLine" << false << TlsMode::Off;
    QTest::newRow("curl, passive allowed") << "curlLine" << true << TlsMode::Off;
    QTest::newRow("lftp, passive allowed") << "lftpLine" << true << TlsMode::Off;
    QTest::newRow("curl, TLS on") << "curlLine" << true << TlsMode::On;
    QTest::newRow("curl, TLS required, active") << "curlLine" << false << TlsMode::Required;
    QTest::newRow("curl, TLS required, passive") << "curlLine" << true << TlsMode::Required;
    QTest::newRow("lftp, TLS required, active") << "lftpLine" << false << TlsMode::Required;
    QTest::newRow("lftp, TLS required, passive") << "lftpLine" << true << TlsMode::Required;
}

// The commands are for the operator to pass on; run as shown, they store the file.
void ConnectTest::shownCommand_uploads()
{
    QFETCH(QString, line);
    QFETCH(bool, passive);
    QFETCH(TlsMode, tls);
    if (line == "curlLine" && tls != TlsMode::Off && !passive && curlBefore8())
        QSKIP("curl before 8.0 never starts TLS on an active data connection, as the window says");
    if (tls != TlsMode::Off)
        QVERIFY(offerTls(tls).ok());
    server_->setPassiveEnabled(passive);
    server_->setPort(0);
    server_->setBindAddress(QHostAddress::LocalHost);
    server_->ServerSwitch();
    QVERIFY(server_->isListening());
    QTemporaryDir client;
    QFile photo(client.filePath("photo.jpg"));
    QVERIFY(photo.open(QIODevice::WriteOnly));
    const QByteArray content(300000, 'p');
    photo.write(content);
    photo.close();

    ConnectDialog *dialog = open();
    QCOMPARE(dialog->findChild<QLabel *>("passiveState")->text().startsWith("Passive mode: on"),
             passive);
    const QString needing = dialog->findChild<QLabel *>("passiveClients")->text();
    QVERIFY2(needing.contains("web browsers") && needing.contains("router (NAT)"),
             qPrintable(needing));
    QCOMPARE(needing.contains("Server > Allow passive mode"), !passive);
    QCOMPARE(dialog->findChild<QLabel *>("curlNote") != nullptr, tls != TlsMode::Off && !passive);
    const QString command = dialog->findChild<QLabel *>(line)->text();
    QVERIFY2(command.contains("127.0.0.1:" + QString::number(server_->listeningPort())),
             qPrintable(command));
    QProcess run;
    run.setWorkingDirectory(client.path());
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start("sh", {"-c", command});
    // The server answers in this thread: wait with its events running.
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 60000);
    QVERIFY2(run.exitCode() == 0, run.readAll().constData());
    QFile stored(dir_->filePath("photo.jpg"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), content);
}

void ConnectTest::login_saysWhatTheUploadersGive_data()
{
    QTest::addColumn<QString>("user");  // the password file's one line is for: null, no file
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("credentials");  // in the FileZilla line
    QTest::newRow("no password file") << QString() << "Log in with any user name and password."
                                      << "any user name and password;";
    QTest::newRow("one upload password")
        << ""
        << "Log in with any user name and the upload password you were given."
        << "any user name and the upload password;";
    QTest::newRow("a password per user")
        << "alice"
        << "Log in with your own user name and the password you were given; each user uploads "
           "into a folder of their own, which they see as /."
        << "your own user name and password;";
}

void ConnectTest::login_saysWhatTheUploadersGive()
{
    QFETCH(QString, user);
    QFETCH(QString, login);
    QFETCH(QString, credentials);
    if (!user.isNull()) {
        const QByteArray hash = Passwords::hash("pw");
        const auto passwords = Passwords::parse(user.isEmpty() ? hash : user.toUtf8() + ':' + hash);
        QVERIFY(std::holds_alternative<Passwords>(passwords));
        server_->setAccess(std::make_shared<UploadAccess>(std::get<Passwords>(passwords)));
    }
    ConnectDialog *dialog = open();
    QCOMPARE(shownText(dialog, "loginState"), login);
    const QString fileZilla = shownText(dialog, "fileZillaLine");
    QVERIFY2(fileZilla.contains(credentials), qPrintable(fileZilla));
    // With a password the client is given the user's name and asks for the password itself.
    for (const char *line : {"curlLine", "lftpLine"})
        QCOMPARE(shownText(dialog, line).contains(" -u NAME "), !user.isNull());
}

void ConnectTest::browser_addressAndQrCodeLeadToThePage_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("HTTP") << false;
    QTest::newRow("HTTPS with the server's own certificate") << true;
}

// What a phone's camera reads is the page's address, and the page answers there; over HTTPS the
// fingerprint the uploader checks is the certificate's.
void ConnectTest::browser_addressAndQrCodeLeadToThePage()
{
    QFETCH(bool, secure);
    if (secure)
        QVERIFY(offerTls(TlsMode::On).ok());
    server_->setBindAddress(QHostAddress::LocalHost);
    server_->setPort(0);
    auto *http = new HttpServer(*server_, server_);
    server_->addFrontEnd(http);
    server_->ServerSwitch();
    QVERIFY(http->isListening());
    ConnectDialog *dialog = open();
    const QString url = QStringLiteral("%1://127.0.0.1:%2/")
                            .arg(secure ? "https" : "http")
                            .arg(http->port());
    QVERIFY2(shownText(dialog, "browserLine").endsWith(url),
             qPrintable(shownText(dialog, "browserLine")));
    auto *fingerprint = dialog->findChild<QLabel *>("browserFingerprint");
    QCOMPARE(fingerprint != nullptr, secure);
    if (secure)
        QVERIFY(fingerprint->text().contains(server_->tls().fingerprint));
#ifdef KESTRUNE_HAVE_QRENCODE
    auto *code = dialog->findChild<QLabel *>(QStringLiteral("browserQrCode"));
    QVERIFY(code);
    const QString picture = dir_->filePath("browser.png");
    QVERIFY(code->pixmap().save(picture));
    QProcess reader;
    reader.start("zbarimg", {"--quiet", "--raw", picture});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), url);
#endif
    QProcess curl;
    curl.start("curl", {"-sS", "-k", "-o", "/dev/null", "-w", "%{http_code}", url});
    QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 30000);
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("200"));
}

// Without a router's mapping, the window says the server is not reachable from the internet and
// how to ask for it; the menu item is the --map-ports option, kept for the next run. The server
// stays stopped, so no router is asked.
void ConnectTest::openToInternet_isRememberedAndMarkedUntilMapped()
{
    QVERIFY(shownText(open(), "internetState").contains("Server > Open to the internet"));
    auto *item = window_->findChild<QAction *>(QStringLiteral("OpenToInternet"));
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());

    item->trigger();
    QCOMPARE(settings_->value(QStringLiteral("map-ports")).toString(), QStringLiteral("true"));
    QVERIFY(server_->passive().enabled);
    QCOMPARE(server_->passive().firstPort, MappedPassiveDefaults::FirstPort);
    QVERIFY(window_->findChild<QAction *>(QStringLiteral("AllowPassive"))->isChecked());
    ConnectDialog *dialog = open();
    QVERIFY(shownText(dialog, "internetState").contains("has not mapped the ports"));
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("publicQrCode")));

    item->trigger();
    QCOMPARE(settings_->value(QStringLiteral("map-ports")).toString(), QStringLiteral("false"));
}

QTEST_MAIN(ConnectTest)
void ConnectTest::internetRow_showsWhatTheRouterMapped_data()
{
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("external");
    QTest::addColumn<bool>("httpMapped");
    QTest::addColumn<QString>("shown");  // in the row's sentence
    QTest::addColumn<QString>("ftpUrl");
    QTest::addColumn<QString>("httpUrl");
    QTest::newRow("not opened") << false << "" << "" << false
                                << "not reachable. Server > Open to the internet" << "" << "";
    QTest::newRow("opened, server stopped")
        << true << "" << "" << false << "not reachable. The home router has not mapped the ports"
        << "" << "";
    QTest::newRow("no router answered")
        << true << "Port mapping: no router answered UPnP IGD, PCP or NAT-PMP within 4 seconds" << ""
        << false << "not reachable. Port mapping: no router answered" << "" << "";
    // The mapper hands the server no address when the router's own is private: ports mapped on
    // a router behind another one lead nowhere.
    QTest::newRow("router behind carrier-grade NAT")
        << true << "Port mapping: the router's external address 100.64.0.9 is itself private"
        << "" << true << "not reachable. Port mapping: the router's external address 100.64.0.9"
        << "" << "";
    QTest::newRow("FTP mapped") << true << "" << "20.77.0.1" << false
                                << "reachable at ftp://20.77.0.1:40021/ through the home router"
                                << "ftp://20.77.0.1:40021/" << "";
    QTest::newRow("FTP and the drop page mapped")
        << true << "" << "20.77.0.1" << true
        << "reachable at ftp://20.77.0.1:40021/ through the home router"
        << "ftp://20.77.0.1:40021/" << "http://20.77.0.1:48080/";
}

// The row follows the server's mapping state, which the router's answers set, and the mapper's
// last complaint; the server stays stopped (or its drop page alone listens), so no router is
// asked.
void ConnectTest::internetRow_showsWhatTheRouterMapped()
{
    QFETCH(bool, opened);
    QFETCH(QString, problem);
    QFETCH(QString, external);
    QFETCH(bool, httpMapped);
    QFETCH(QString, shown);
    QFETCH(QString, ftpUrl);
    QFETCH(QString, httpUrl);
    // Turned on first: the options it applies have no drop page, and would take one away.
    if (opened)
        window_->findChild<QAction *>(QStringLiteral("OpenToInternet"))->trigger();
    server_->setBindAddress(QHostAddress::LocalHost);
    auto *http = new HttpServer(*server_, server_);
    server_->addFrontEnd(http);
    QVERIFY(http->start());
    if (!problem.isEmpty())
        emit window_->findChild<RouterPorts *>()->findChild<PortMapper *>()->problemReported(problem);
    QHash<quint16, quint16> ports{{2121, 40021}};
    if (httpMapped)
        ports.insert(http->port(), 48080);
    server_->setPortMapping(QHostAddress(external), ports);

    ConnectDialog *dialog = open();
    const QString state = shownText(dialog, "internetState");
    QVERIFY2(state.contains(shown), qPrintable(state));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("publicAddress"));
    QCOMPARE(field ? field->text() : QString(), ftpUrl);
    auto *browser = dialog->findChild<QLabel *>(QStringLiteral("publicBrowserLine"));
    QCOMPARE(browser ? browser->text() : QString(),
             httpUrl.isEmpty() ? QString() : "From the internet: " + httpUrl);
    if (field) {
        dialog->findChild<QPushButton *>(QStringLiteral("copyPublic"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), ftpUrl);
    }
#ifdef KESTRUNE_HAVE_QRENCODE
    QCOMPARE(readQrCode(dialog, "publicQrCode"), ftpUrl);
    QCOMPARE(readQrCode(dialog, "publicBrowserQrCode"), httpUrl);
#endif
}

// Turned off, the router's mappings go in the background; turned on again before they are gone,
// what the new mapping brings stays when the old one finally goes.
void ConnectTest::openToInternet_offAndOnAgain_theOldMappingGoesAlone()
{
    auto *item = window_->findChild<QAction *>(QStringLiteral("OpenToInternet"));
    item->trigger();
    QPointer<RouterPorts> old = window_->findChild<RouterPorts *>();
    QVERIFY(old);
    item->trigger();
    item->trigger();
    server_->setPortMapping(QHostAddress("20.77.0.1"), {{2121, 40021}});
    QTRY_VERIFY(!old);
    QCOMPARE(server_->passive().externalPorts.value(2121), quint16(40021));
    QVERIFY(shownText(open(), "internetState").contains("ftp://20.77.0.1:40021/"));
}

#include "ConnectTest.moc"
