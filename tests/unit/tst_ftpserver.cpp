// The server switch and the control connection, driven over loopback with a plain socket.
#include "FtpServer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// A control-connection client that reads whole reply lines.
class Client {
public:
    explicit Client(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        greeting = line();
    }
    QByteArray line()
    {
        QElapsedTimer timer;
        timer.start();
        while (!socket.canReadLine() && timer.elapsed() < 5000)
            QTest::qWait(5);
        return socket.readLine().trimmed();
    }
    QByteArray command(const QByteArray &text)
    {
        socket.write(text + "\r\n");
        return line();
    }
    void login()
    {
        command("USER bob");
        command("PASS x");
    }
    QTcpSocket socket;
    QByteArray greeting;
};

class TestFtpServer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    std::unique_ptr<FtpServer> server_;

    void start()
    {
        server_->ServerSwitch();
        QVERIFY(server_->isListening());
    }

private slots:
    void init()
    {
        server_ = std::make_unique<FtpServer>();
        server_->setPort(0);
        server_->setBindAddress(QHostAddress::LocalHost);
        server_->setUploadRoot(dir_.path());
        QVERIFY(server_->openCommandLog(dir_.filePath("log.txt")));
    }
    void cleanup() { server_.reset(); }

    void switch_startsAndStops()
    {
        QSignalSpy states(server_.get(), &FtpServer::switchChanged);
        QCOMPARE(server_->lastStatus().text, QStringLiteral("KESTRUNE FTP - IDLE"));
        start();
        QVERIFY(server_->lastStatus().text.startsWith("Server started - "));
        QCOMPARE(server_->lastStatus().picture, StatusPicture::Image4);
        server_->ServerSwitch();
        QVERIFY(server_->lastStatus().text.startsWith("Server Stopped - "));
        QCOMPARE(server_->lastStatus().picture, StatusPicture::Image6);
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.at(1).at(0).value<FtpServer::SwitchState>(),
                 FtpServer::SwitchState::Stopped);
    }

    void startOnABusyPort_reportsTheErrorAndStaysStopped()
    {
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        server_->setPort(busy.serverPort());
        server_->ServerSwitch();
        QVERIFY(!server_->isListening());
        QCOMPARE(server_->lastStatus().text, QStringLiteral("Error - %1, Address already in use")
                                                 .arg(int(std::errc::address_in_use)));
        QCOMPARE(server_->lastStatus().picture, StatusPicture::Image5);
    }

    void switchingOff_leavesTheConnectedClientWorking()
    {
        start();
        const quint16 port = server_->listeningPort();
        Client client(port);
        QVERIFY(client.greeting.startsWith("220 KESTRUNE FTP SERVER - by "));
        server_->ServerSwitch();
        QVERIFY(client.command("SYST").startsWith("215 UNIX Type: L8 - KestruneFTP - Version: "));
        // The server runs in this thread: wait with its events running, or a greeting could not
        // come.
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(refused.error(), QAbstractSocket::ConnectionRefusedError, 5000);
    }

    void quit_data()
    {
        QTest::addColumn<bool>("stopOnDisconnect");
        QTest::addColumn<FtpServer::SwitchState>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("option off: listening again")
            << false << FtpServer::SwitchState::ListeningAgain << "User disconnected: -  bob - ";
        QTest::newRow("option on: stopped")
            << true << FtpServer::SwitchState::Stopped << "Server stopped - ";
    }
    void quit()
    {
        QFETCH(bool, stopOnDisconnect);
        QFETCH(FtpServer::SwitchState, state);
        QFETCH(QString, status);
        server_->setStopOnDisconnect(stopOnDisconnect);
        start();
        const quint16 port = server_->listeningPort();
        QSignalSpy quits(server_.get(), &FtpServer::clientQuit);
        Client client(port);
        client.login();
        QCOMPARE(client.command("QUIT"), QByteArray("221 Goodbye."));
        QTRY_COMPARE_WITH_TIMEOUT(quits.size(), 1, 5000);
        QCOMPARE(server_->switchState(), state);
        QVERIFY(server_->lastStatus().text.startsWith(status));
        if (!stopOnDisconnect) {
            Client next(port);
            QVERIFY(next.greeting.startsWith("220 "));
        }
    }

    void clientDroppingWithoutQuit_changesNothingButTheConnection()
    {
        start();
        QSignalSpy quits(server_.get(), &FtpServer::clientQuit);
        Client client(server_->listeningPort());
        client.login();
        const StatusReport before = server_->lastStatus();
        QPointer<QTcpSocket> ftp = server_->findChild<QTcpSocket *>(QStringLiteral("ftp"));
        QVERIFY(ftp);
        client.socket.abort();
        // The server has seen the drop once it lets go of its end of the connection.
        QTRY_VERIFY_WITH_TIMEOUT(ftp.isNull(), 5000);
        QCOMPARE(server_->lastStatus(), before);
        QCOMPARE(server_->switchState(), FtpServer::SwitchState::Listening);
        QCOMPARE(quits.size(), 0);
        Client next(server_->listeningPort());
        QVERIFY(next.greeting.startsWith("220 "));
        QCOMPARE(next.command("PWD"), QByteArray("530 Please login with USER and PASS."));
    }
};

QTEST_GUILESS_MAIN(TestFtpServer)
#include "tst_ftpserver.moc"
