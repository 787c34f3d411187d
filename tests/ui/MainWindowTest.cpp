// SPDX-License-Identifier: Apache-2.0
// The main window against a real server core: switch, status panel, folder choice, QUIT, exit.
#include "FtpServer.h"
#include "HttpServer.h"
#include "KeyCheck.h"
#include "MainWindow.h"
#include "StartedWindow.h"
#include "TestFtpClient.h"
#include "TrayIcon.h"
#include "UploadList.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtWidgets>
#include <memory>

namespace {
const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);
const QString StartCaption = QStringLiteral("Click to start Server");
}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUp_showsStoppedServer();
    void controls_fitTheClientArea_data();
    void controls_fitTheClientArea();
    void serverSwitch_startsThenStops_data();
    void serverSwitch_startsThenStops();
    void failedStart_showsErrorAndStaysStopped();
    void clientQuit_followsCheck1_data();
    void clientQuit_followsCheck1();
    void browse_setsRootOrKeepsIt_data();
    void browse_setsRootOrKeepsIt();
    void options_reachTheWindow();
    void noRootOption_showsTheDefaultFolder();
    void clientText_isShownAsPlainText_data();
    void clientText_isShownAsPlainText();
    void exitOrClose_shutsServerDown_data();
    void exitOrClose_shutsServerDown();
    void allowPassive_isRememberedBetweenRuns();
    void serveHttp_isRememberedBetweenRuns();
    void tray_showsTheSwitchAndWhereClientsConnect();
    void closing_whileAnUploadRuns_asks_data();
    void closing_whileAnUploadRuns_asks();

private:
    template <class T>
    T *control(const char *name) const
    {
        T *found = window_->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QString caption() const { return control<QPushButton>("Command1")->text(); }
    QString status() const { return control<QLabel>("info")->text(); }
    QColor bar() const { return control<QFrame>("text1")->palette().color(QPalette::Window); }
    // The status icon shows a copy of one of the hidden pictures.
    bool showsPicture(int number) const
    {
        const QString name = QStringLiteral("Image%1").arg(number);
        return control<QLabel>("infoi")->pixmap().toImage() ==
               control<QLabel>(qPrintable(name))->pixmap().toImage();
    }
    void operate(const QString &how, const char *menuItem)
    {
        if (how == QLatin1String("menu"))
            control<QAction>(menuItem)->trigger();
        else
            QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    }

    // Presses the named button of the question that ending the program asks, once it shows.
    void answerEndQuestion(const QString &button)
    {
        QTimer::singleShot(0, this, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != QLatin1String("endQuestion")) {
                answerEndQuestion(button);  // not up yet
                return;
            }
            asked_ = box->text();
            endKeys_ = KeyCheck::problems(KeyCheck::controlTexts(box));
            QTest::mouseClick(box->findChild<QPushButton *>(button), Qt::LeftButton);
        });
    }
    QString asked_;
    QStringList endKeys_;  // what in the question has no key of its own

    // A run of the program, as the operator starts it: what it remembered, then the options.
    void start(const QStringList &options)
    {
        program_.reset();
        stored_ = std::make_unique<QSettings>();
        program_ = startWindow(options, *stored_);
        server_ = &program_->server();
        window_ = &program_->window();
    }

    QTemporaryDir settings_;  // what the window remembers, for this run of the tests only
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QSettings> stored_;
    std::unique_ptr<WindowProgram> program_;
    FtpServer *server_ = nullptr;
    MainWindow *window_ = nullptr;
};

void MainWindowTest::initTestCase()
{
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
}

void MainWindowTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    start(testOptions(*dir_));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void MainWindowTest::cleanup()
{
    QSettings().clear();
    program_.reset();
    dir_.reset();
}

void MainWindowTest::startUp_showsStoppedServer()
{
    QCOMPARE(window_->objectName(), QStringLiteral("ftpkes1"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Kftp - Light:"));
    QCOMPARE(window_->centralWidget()->size(), QSize(351, 157));
    QCOMPARE(status(), QStringLiteral("KESTRUNE FTP - IDLE"));
    QVERIFY(showsPicture(6));
    QCOMPARE(caption(), StartCaption);
    QCOMPARE(bar(), Red);
    QVERIFY(control<QAction>("StartS")->isEnabled());
    QVERIFY(!control<QAction>("StopS")->isEnabled());
    QVERIFY(control<QAction>("Exit")->isEnabled());
    QVERIFY(control<QAction>("AbInfo")->isEnabled());
    QVERIFY(!control<QCheckBox>("Check1")->isChecked());
    QCOMPARE(control<QCheckBox>("Check1")->toolTip(),
             QStringLiteral("Chiusa la connessione o l'upload di un file si ferma."));
    QVERIFY(control<QLineEdit>("Text2")->isReadOnly());
    QCOMPARE(control<QLineEdit>("Text2")->text(), QDir::toNativeSeparators(dir_->path()));
    for (int i = 1; i <= 6; ++i)
        QVERIFY(!control<QLabel>(qPrintable(QStringLiteral("Image%1").arg(i)))->isVisible());
}

void MainWindowTest::controls_fitTheClientArea_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label2") << "Label2"
                            << "Server state:";
    QTest::newRow("Check1") << "Check1"
                            << "Stop server when client disconnect...";
    QTest::newRow("Label1") << "Label1"
                            << "Default upload folder:";
    QTest::newRow("Command2") << "Command2"
                              << "...";
    QTest::newRow("Command1") << "Command1"
                              << "Click to start Server";
    QTest::newRow("info") << "info"
                          << "KESTRUNE FTP - IDLE";
    QTest::newRow("infoi") << "infoi"
                           << "";
    QTest::newRow("Text2") << "Text2"
                           << "";
    QTest::newRow("text1") << "text1"
                           << "";
}

// Fonts differ between systems; whatever the font, no caption may be cut off.
void MainWindowTest::controls_fitTheClientArea()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QWidget *widget = control<QWidget>(qPrintable(name));
    QVERIFY(widget->isVisible());
    QVERIFY(QRect(QPoint(), window_->centralWidget()->size()).contains(widget->geometry()));
    if (!text.isEmpty()) {
        QCOMPARE(widget->property("text").toString(), text);
        // A push button asks for a style's minimum width whatever its text; a label or a check
        // box asks for exactly what its text needs.
        const int needed = qobject_cast<QPushButton *>(widget)
                               ? widget->fontMetrics().horizontalAdvance(text) + 4
                               : widget->sizeHint().width();
        QVERIFY2(needed <= widget->width(), qPrintable(name));
    }
}

void MainWindowTest::serverSwitch_startsThenStops_data()
{
    QTest::addColumn<QString>("startWith");
    QTest::addColumn<QString>("stopWith");
    QTest::newRow("button twice") << "button"
                                  << "button";
    QTest::newRow("Start menu, then button") << "menu"
                                             << "button";
    QTest::newRow("button, then Stop menu") << "button"
                                            << "menu";
    QTest::newRow("Start then Stop menu") << "menu"
                                          << "menu";
}

void MainWindowTest::serverSwitch_startsThenStops()
{
    QFETCH(QString, startWith);
    QFETCH(QString, stopWith);

    operate(startWith, "StartS");
    QCOMPARE(caption(), QStringLiteral("Stop SERVER"));
    QCOMPARE(bar(), Green);
    QVERIFY(!control<QAction>("StartS")->isEnabled());
    QVERIFY(control<QAction>("StopS")->isEnabled());
    QVERIFY(status().startsWith(QStringLiteral("Server started - ")));
    QVERIFY(status().size() > int(strlen("Server started - ")));  // the time follows
    QVERIFY(showsPicture(4));
    TestFtpClient client;
    QVERIFY(client.logIn(server_->listeningPort()));

    operate(stopWith, "StopS");
    QCOMPARE(caption(), StartCaption);
    QCOMPARE(bar(), Red);
    QVERIFY(control<QAction>("StartS")->isEnabled());
    QVERIFY(!control<QAction>("StopS")->isEnabled());
    QVERIFY(status().startsWith(QStringLiteral("Server Stopped - ")));
    QVERIFY(showsPicture(6));
    QVERIFY(!server_->isListening());
    // Only the listener is off: the connected client goes on.
    QCOMPARE(client.command("SYST").left(4), QByteArray("215 "));
}

void MainWindowTest::failedStart_showsErrorAndStaysStopped()
{
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
    server_->setPort(occupier.serverPort());

    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY2(status().startsWith(QStringLiteral("Error - ")), qPrintable(status()));
    QVERIFY2(status().endsWith(
                 QStringLiteral(", Address already in use - port %1").arg(occupier.serverPort())),
             qPrintable(status()));
    QVERIFY(showsPicture(5));
    QCOMPARE(caption(), StartCaption);
    QCOMPARE(bar(), Red);
    QVERIFY(control<QAction>("StartS")->isEnabled());
    QVERIFY(!control<QAction>("StopS")->isEnabled());
}

void MainWindowTest::clientQuit_followsCheck1_data()
{
    QTest::addColumn<bool>("stopOnDisconnect");
    QTest::addColumn<QString>("expectedCaption");
    QTest::addColumn<QColor>("expectedBar");
    QTest::addColumn<QString>("statusStart");
    QTest::addColumn<int>("picture");
    QTest::newRow("Check1 off: listens again")
        << false << "Stop server" << Green << "User disconnected: -  bob - " << 2;
    QTest::newRow("Check1 on: stops") << true << StartCaption << Red << "Server stopped - " << 6;
}

void MainWindowTest::clientQuit_followsCheck1()
{
    QFETCH(bool, stopOnDisconnect);
    QFETCH(QString, expectedCaption);
    QFETCH(QColor, expectedBar);
    QFETCH(QString, statusStart);
    QFETCH(int, picture);

    if (stopOnDisconnect)
        QTest::mouseClick(control<QCheckBox>("Check1"), Qt::LeftButton);
    QCOMPARE(server_->stopOnDisconnect(), stopOnDisconnect);
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    TestFtpClient client;
    QVERIFY(client.logIn(server_->listeningPort()));
    QCOMPARE(client.command("QUIT"), QByteArray("221 Goodbye."));
    QVERIFY(client.waitForClose());

    QTRY_COMPARE(caption(), expectedCaption);
    QCOMPARE(bar(), expectedBar);
    QVERIFY2(status().startsWith(statusStart), qPrintable(status()));
    QVERIFY(showsPicture(picture));
    QCOMPARE(control<QAction>("StartS")->isEnabled(), stopOnDisconnect);
    QCOMPARE(control<QAction>("StopS")->isEnabled(), !stopOnDisconnect);
    QCOMPARE(server_->isListening(), !stopOnDisconnect);
    if (!stopOnDisconnect) {
        TestFtpClient next;
        QVERIFY(next.connectTo(server_->listeningPort()));
    }
}

void MainWindowTest::browse_setsRootOrKeepsIt_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("folder chosen") << true;
    QTest::newRow("picker cancelled") << false;
}

void MainWindowTest::browse_setsRootOrKeepsIt()
{
    QFETCH(bool, choose);
    QTemporaryDir other;
    QString askedTitle;
    window_->setFolderPicker([&](QWidget *, const QString &title) {
        askedTitle = title;
        return choose ? other.path() : QString();
    });
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    TestFtpClient client;
    QVERIFY(client.logIn(server_->listeningPort()));
    QVERIFY(client.command("MKD sub").startsWith("257 "));
    QVERIFY(client.command("CWD sub").startsWith("250 "));
    const QByteArray inSub = client.command("PWD");
    QVERIFY2(inSub.startsWith("257 ") && !inSub.startsWith("257 \"/\""), inSub.constData());

    QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
    QCOMPARE(askedTitle, QStringLiteral("Select Upload folder:"));
    const QString root = QDir::toNativeSeparators(choose ? other.path() : dir_->path());
    QCOMPARE(control<QLineEdit>("Text2")->text(), root);
    QCOMPARE(server_->uploadRoot(), root);
    const QByteArray pwd = client.command("PWD");
    if (choose)
        QCOMPARE(pwd, QByteArray("257 \"/\" is current directory."));
    else
        QCOMPARE(pwd, inSub);
}

void MainWindowTest::options_reachTheWindow()
{
    const QString log = dir_->filePath(QStringLiteral("other-log.txt"));
    start({"--port", "0", "--bind", "127.0.0.1", "--root", dir_->path(), "--log", log,
           "--stop-on-disconnect", "--passive", "--tls", "off"});

    QCOMPARE(control<QLineEdit>("Text2")->text(), QDir::toNativeSeparators(dir_->path()));
    QVERIFY(control<QCheckBox>("Check1")->isChecked());
    QVERIFY(QFile::exists(log));
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(server_->listeningPort() != 0);
    QCOMPARE(server_->bindAddress(), QHostAddress(QHostAddress::LocalHost));
    // On for this run; remembered only when the operator chooses it.
    QVERIFY(control<QAction>("AllowPassive")->isChecked());
    QVERIFY(!QSettings().contains(QStringLiteral("passive")));
}

void MainWindowTest::noRootOption_showsTheDefaultFolder()
{
    program_.reset();
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(dir_->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath(QStringLiteral(".config"))));
    start({"--port", "0", "--log", dir_->filePath(QStringLiteral("log.txt")), "--tls", "off"});
    qputenv("HOME", home);
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);

    const QString expected = dir_->filePath(QStringLiteral("Downloads/KestruneFTP"));
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(control<QLineEdit>("Text2")->text(), QDir::toNativeSeparators(expected));
}

void MainWindowTest::clientText_isShownAsPlainText_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("shown");
    QTest::newRow("image tag") << "<img src=\"file:///etc/x.png\">"
                               << "<img src=\"file:///etc/x.png\">";
    QTest::newRow("link") << "<a href=\"http://example.org\">ok</a>"
                          << "<a href=\"http://example.org\">ok</a>";
    QTest::newRow("entity") << "&lt;b&gt; & more"
                            << "&lt;b&gt; & more";
    QTest::newRow("terminal escape and NUL") << QStringLiteral("\x1b[2Kbob") + QChar(0) + "x"
                                             << "\\x1b[2Kbob\\x00x";
}

// A user name is the client's text: whatever it looks like, the operator sees it as sent, in the
// status line and in the tooltip that shows the status line whole.
void MainWindowTest::clientText_isShownAsPlainText()
{
    QFETCH(QString, user);
    QFETCH(QString, shown);
    const QString padding(200, u'-');  // long enough to be cut, so that the tooltip is shown
    window_->ReportStatus({"User logged -  " + user + padding, StatusPicture::Image2});
    auto *info = control<QLabel>("info");
    QCOMPARE(info->textFormat(), Qt::PlainText);
    const QString expected = "User logged -  " + shown + padding;
    QCOMPARE(info->text(), expected);
    // What a tooltip shows: markup is rendered when the text looks like markup.
    const QString tip = info->toolTip();
    QVERIFY(!tip.isEmpty());
    const QString tipShows =
        Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
    QCOMPARE(tipShows, expected);
}

void MainWindowTest::exitOrClose_shutsServerDown_data()
{
    QTest::addColumn<bool>("viaExit");
    QTest::newRow("File > Exit") << true;
    QTest::newRow("window closed") << false;
}

void MainWindowTest::exitOrClose_shutsServerDown()
{
    QFETCH(bool, viaExit);
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    TestFtpClient client;
    QVERIFY(client.logIn(server_->listeningPort()));

    if (viaExit)
        control<QAction>("Exit")->trigger();
    else
        window_->close();
    QVERIFY(!window_->isVisible());
    QCOMPARE(server_->listeningPort(), quint16(0));
    QVERIFY(client.waitForClose());
}

void MainWindowTest::allowPassive_isRememberedBetweenRuns()
{
    auto *AllowPassive = control<QAction>("AllowPassive");
    QCOMPARE(AllowPassive->text(), QStringLiteral("&Allow passive mode"));
    QVERIFY(AllowPassive->isCheckable());
    QVERIFY(!AllowPassive->isChecked());
    QVERIFY(!server_->passive().enabled);

    AllowPassive->trigger();
    QVERIFY(server_->passive().enabled);
    QCOMPARE(QSettings().value(QStringLiteral("passive")).toString(), QStringLiteral("true"));

    // The next run: a new server and window, the same options.
    start(testOptions(*dir_));
    QVERIFY(server_->passive().enabled);
    QVERIFY(control<QAction>("AllowPassive")->isChecked());
    control<QAction>("AllowPassive")->trigger();
    QVERIFY(!server_->passive().enabled);
    QCOMPARE(QSettings().value(QStringLiteral("passive")).toString(), QStringLiteral("false"));
}

void MainWindowTest::serveHttp_isRememberedBetweenRuns()
{
    auto *ServeHttp = control<QAction>("ServeHttp");
    QCOMPARE(ServeHttp->text(), QStringLiteral("Serve &uploads over HTTP"));
    QVERIFY(ServeHttp->isCheckable() && !ServeHttp->isChecked());
    QVERIFY(!server_->findChild<HttpServer *>());

    ServeHttp->trigger();
    QVERIFY(server_->findChild<HttpServer *>());
    QCOMPARE(QSettings().value(QStringLiteral("http")).toString(), QStringLiteral("8080"));

    start(testOptions(*dir_));
    QVERIFY(server_->findChild<HttpServer *>());
    QVERIFY(control<QAction>("ServeHttp")->isChecked());
    control<QAction>("ServeHttp")->trigger();
    QVERIFY(!server_->findChild<HttpServer *>());
    QVERIFY(!QSettings().contains(QStringLiteral("http")));
}

// After a client has come and gone the last status picture is a person's, but the tray still
// tells the operator whether the server is on, and on which port it takes clients.
void MainWindowTest::tray_showsTheSwitchAndWhereClientsConnect()
{
    const QSystemTrayIcon *tray = window_->tray()->icon();
    const auto dot = [&] { return tray->icon().pixmap(32, 32).toImage().pixelColor(24, 24); };
    QCOMPARE(dot(), Red);
    QVERIFY2(
        tray->toolTip().contains("Stopped; starts on a free port, 127.0.0.1; passive mode off; "
                                 "TLS off"),
        qPrintable(tray->toolTip()));

    control<QAction>("AllowPassive")->trigger();
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    const quint16 port = server_->listeningPort();
    {
        TestFtpClient client;
        QVERIFY(client.logIn(port));
        QVERIFY(client.command("QUIT").startsWith("221"));
        QVERIFY(client.waitForClose());
    }
    QTRY_VERIFY(showsPicture(2));
    QCOMPARE(dot(), Green);
    QVERIFY2(
        tray->toolTip().contains(
            QStringLiteral("Listening on port %1, 127.0.0.1; passive mode on; TLS off").arg(port)),
        qPrintable(tray->toolTip()));

    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    QCOMPARE(dot(), Red);
}

void MainWindowTest::closing_whileAnUploadRuns_asks_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Finish the uploads first") << "finishUploads";
    QTest::newRow("Quit now") << "quitNow";
    QTest::newRow("Cancel") << "cancelEnd";
}

void MainWindowTest::closing_whileAnUploadRuns_asks()
{
    QFETCH(QString, button);
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
    const quint16 port = server_->listeningPort();
    TestFtpClient client;
    QVERIFY(client.logIn(port));
    QTcpServer dataPort;
    QVERIFY(dataPort.listen(QHostAddress::LocalHost));
    const quint16 dataNumber = dataPort.serverPort();
    QVERIFY(client
                .command(QStringLiteral("PORT 127,0,0,1,%1,%2")
                             .arg(dataNumber >> 8)
                             .arg(dataNumber & 255)
                             .toUtf8())
                .startsWith("200 "));
    QCOMPARE(client.command("STOR big.bin"), QByteArray("150 Prepare to upload..."));
    QTRY_VERIFY_WITH_TIMEOUT(dataPort.hasPendingConnections(), 5000);
    QTcpSocket *data = dataPort.nextPendingConnection();
    const QByteArray first(100000, 'a');
    data->write(first);
    QTRY_COMPARE_WITH_TIMEOUT(window_->uploads()->runningCount(), 1, 5000);

    answerEndQuestion(button);
    window_->close();
    QCOMPARE(asked_, QStringLiteral("An upload is still running."));
    QVERIFY2(endKeys_.isEmpty(), qPrintable(endKeys_.join("; ")));
    if (button == "cancelEnd") {
        QVERIFY(window_->isVisible());
        QVERIFY(server_->isListening());
        QCOMPARE(window_->uploads()->runningCount(), 1);
        return;
    }
    QVERIFY(!window_->isVisible());
    QTcpSocket newcomer;
    newcomer.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(newcomer.error(), QAbstractSocket::ConnectionRefusedError, 5000);
    if (button == "quitNow") {
        QVERIFY(client.waitForClose());
        QVERIFY(!QFile::exists(dir_->filePath("big.bin")));
        return;
    }
    // The upload goes on to its end, and only then does the program end.
    const QByteArray rest(50000, 'b');
    data->write(rest);
    data->disconnectFromHost();
    QCOMPARE(client.readLine(), QByteArray("226 Completed..."));
    QVERIFY(client.waitForClose());
    QFile stored(dir_->filePath("big.bin"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), first + rest);
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
