// SPDX-License-Identifier: Apache-2.0
// The server switch and the control connection, driven over loopback with a plain socket.
#include "FtpServer.h"

#include <QFile>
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
        QCOMPARE(server_->lastStatus().text,
                 QStringLiteral("Error - %1, Address already in use - port %2")
                     .arg(int(std::errc::address_in_use))
                     .arg(busy.serverPort()));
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
        QTest::addColumn<bool>("switchedOff");  // by the operator, while the client worked on
        QTest::addColumn<FtpServer::SwitchState>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("option off: listening again") << false << false
                                                     << FtpServer::SwitchState::ListeningAgain
                                                     << "User disconnected: -  bob - ";
        QTest::newRow("option on: stopped")
            << true << false << FtpServer::SwitchState::Stopped << "Server stopped - ";
        QTest::newRow("switched off: stays stopped") << false << true
                                                     << FtpServer::SwitchState::Stopped
                                                     << "User disconnected: -  bob - ";
    }
    void quit()
    {
        QFETCH(bool, stopOnDisconnect);
        QFETCH(bool, switchedOff);
        QFETCH(FtpServer::SwitchState, state);
        QFETCH(QString, status);
        server_->setStopOnDisconnect(stopOnDisconnect);
        start();
        const quint16 port = server_->listeningPort();
        QSignalSpy quits(server_.get(), &FtpServer::clientQuit);
        Client client(port);
        client.login();
        if (switchedOff)
            server_->ServerSwitch();
        QCOMPARE(client.command("QUIT"), QByteArray("221 Goodbye."));
        QTRY_COMPARE_WITH_TIMEOUT(quits.size(), 1, 5000);
        QCOMPARE(server_->switchState(), state);
        QVERIFY(server_->lastStatus().text.startsWith(status));
        if (state == FtpServer::SwitchState::Stopped) {
            QTcpSocket refused;
            refused.connectToHost(QHostAddress::LocalHost, port);
            QTRY_COMPARE_WITH_TIMEOUT(refused.error(), QAbstractSocket::ConnectionRefusedError,
                                      5000);
        } else {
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

    void uploadRecords_data()
    {
        QTest::addColumn<bool>("earlierFile");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<qint64>("resumedFrom");  // the size of a partial file left before
        QTest::addColumn<UploadRecord::Result>("result");
        QTest::newRow("stored") << false << false << 0LL << UploadRecord::Result::Stored;
        QTest::newRow("replaced an earlier file")
            << true << false << 0LL << UploadRecord::Result::Replaced;
        QTest::newRow("cut by the client: discarded, kept for resuming")
            << true << true << 0LL << UploadRecord::Result::Discarded;
        QTest::newRow("resumed") << false << false << 500LL << UploadRecord::Result::Stored;
    }
    void uploadRecords()
    {
        QFETCH(bool, earlierFile);
        QFETCH(bool, cut);
        QFETCH(qint64, resumedFrom);
        QFETCH(UploadRecord::Result, result);
        QFile::remove(dir_.filePath("up.bin"));
        if (earlierFile) {
            QFile earlier(dir_.filePath("up.bin"));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        const QString partialPath = dir_.filePath(".up.bin.part");
        QFile partial(partialPath);
        partial.remove();
        if (resumedFrom > 0) {
            QVERIFY(partial.open(QIODevice::WriteOnly));
            partial.write(QByteArray(resumedFrom, 'p'));
            partial.close();
        }
        start();
        QSignalSpy started(server_.get(), &FtpServer::uploadStarted);
        QSignalSpy ended(server_.get(), &FtpServer::uploadEnded);
        Client client(server_->listeningPort());
        client.login();
        QTcpServer dataPort;
        QVERIFY(dataPort.listen(QHostAddress::LocalHost));
        const quint16 port = dataPort.serverPort();
        QVERIFY(
            client
                .command(
                    QStringLiteral("PORT 127,0,0,1,%1,%2").arg(port >> 8).arg(port & 255).toUtf8())
                .startsWith("200 "));
        if (resumedFrom > 0)
            QVERIFY(client.command("REST " + QByteArray::number(resumedFrom)).startsWith("350 "));
        QCOMPARE(client.command("STOR up.bin"), QByteArray("150 Prepare to upload..."));
        // The server runs in this thread: wait with its events running.
        QTRY_VERIFY_WITH_TIMEOUT(dataPort.hasPendingConnections(), 5000);
        QTcpSocket *data = dataPort.nextPendingConnection();
        const QByteArray content(100000, 'x');
        data->write(content);
        QTRY_COMPARE_WITH_TIMEOUT(data->bytesToWrite(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 5000);
        if (cut) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partialPath).size() > 0, 5000);
            client.socket.abort();  // the client vanishes before its upload ends
        } else {
            data->disconnectFromHost();
            QCOMPARE(client.line(), QByteArray("226 Completed..."));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
        const auto record = ended.at(0).at(0).value<UploadRecord>();
        QCOMPARE(record.id, started.at(0).at(0).value<UploadRecord>().id);
        QCOMPARE(record.result, result);
        QCOMPARE(record.path, QStringLiteral("/up.bin"));
        QCOMPARE(record.user, QStringLiteral("bob"));
        QVERIFY(record.client.startsWith("127.0.0.1:"));
        QCOMPARE(record.resumedFrom, resumedFrom);
        if (cut) {
            QCOMPARE(record.reason, QStringLiteral("the client went away - kept for resuming"));
            const qint64 kept = QFileInfo(partialPath).size();
            QVERIFY(kept > 0 && kept <= content.size());
        } else {
            QCOMPARE(record.bytes, content.size());
            QCOMPARE(QFileInfo(dir_.filePath("up.bin")).size(), resumedFrom + content.size());
        }
    }
};

QTEST_GUILESS_MAIN(TestFtpServer)
#include "tst_ftpserver.moc"
