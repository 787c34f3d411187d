// SPDX-License-Identifier: Apache-2.0
// The data connection under PROT P: TLS uploads over active and passive connections, and the ways
// a protected connection is refused.
#include "DataConnection.h"
#include "DataEventsLog.h"
#include "TlsCredentials.h"
#include "TlsListener.h"
#include "TlsSetup.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

class TestTlsData : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    TlsSetup tls_;

    // The client side of a data connection: connects (passive) or is connected to (active), and
    // is the TLS client either way.
    static void startClient(QSslSocket &client)
    {
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.startClientEncryption();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const TlsCredentials credentials = TlsCredentials::own(dir_.filePath("data"));
        QVERIFY2(credentials.ok(), qPrintable(credentials.error));
        tls_ = TlsSetup::with(TlsMode::On, credentials);
    }

    void upload_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("passive") << false;
        QTest::newRow("active") << true;
    }
    void upload()
    {
        QFETCH(bool, active);
        DataEventsLog events;
        DataConnection channel(events);
        channel.setProtection(tls_.configuration());
        const QString target = dir_.filePath(active ? "active.bin" : "passive.bin");
        QByteArray payload(3 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7 + i / 4096);

        QSslSocket client;
        TlsListener clientSide;  // active: the client listens, the channel connects
        if (active) {
            QVERIFY(clientSide.listen(QHostAddress::LocalHost));
            channel.aim(QHostAddress::LocalHost, clientSide.serverPort());
        } else {
            const auto port = channel.listen(QHostAddress::LocalHost, QHostAddress::LocalHost);
            QVERIFY(port);
            client.connectToHost(QHostAddress::LocalHost, *port);
        }
        channel.startUpload(UploadTarget::at(target), false);
        QSslSocket *peer = &client;
        if (active) {
            QTRY_VERIFY_WITH_TIMEOUT(clientSide.hasPendingConnections(), 10000);
            peer = qobject_cast<QSslSocket *>(clientSide.nextPendingConnection());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 10000);
        }
        startClient(*peer);
        QTRY_VERIFY_WITH_TIMEOUT(peer->isEncrypted(), 10000);
        QCOMPARE(peer->sessionProtocol(), QSsl::TlsV1_3);  // the newest both ends have
        peer->write(payload);
        peer->disconnectFromHost();  // close_notify, then the end of the connection
        QTRY_COMPARE_WITH_TIMEOUT(events.count("uploadReceived"), 1, 20000);
        QCOMPARE(events.count("tlsFailed"), 0);
        channel.commitUpload();
        QTRY_COMPARE_WITH_TIMEOUT(events.count("uploadFinished"), 1, 20000);
        QFile stored(target);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == payload);
    }

    void clearClient_failsTheHandshake()
    {
        DataEventsLog events;
        DataConnection channel(events);
        channel.setProtection(tls_.configuration());
        const auto port = channel.listen(QHostAddress::LocalHost, QHostAddress::LocalHost);
        QVERIFY(port);
        const QString target = dir_.filePath("clear.bin");
        channel.startUpload(UploadTarget::at(target), false);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, *port);
        QVERIFY(client.waitForConnected(10000));
        client.write("plain bytes where a TLS handshake belongs\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(events.count("tlsFailed"), 1, 10000);
        QCOMPARE(events.count("uploadOpened"), 0);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!channel.isBusy());
    }

    void strangerOnThePassivePort_isRefused()
    {
        DataEventsLog events;
        DataConnection channel(events);
        channel.setProtection(tls_.configuration());
        const auto port = channel.listen(QHostAddress::LocalHost, QHostAddress("127.0.0.2"));
        QVERIFY(port);
        QSslSocket stranger;
        stranger.connectToHost(QHostAddress::LocalHost, *port);
        QTRY_COMPARE_WITH_TIMEOUT(events.count("refusedConnection"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(channel.isAimed());  // still waiting for the client itself
    }

    void protectionChange_dropsAConnectionTakenInClear()
    {
        DataEventsLog events;
        DataConnection channel(events);
        const auto port = channel.listen(QHostAddress::LocalHost, QHostAddress::LocalHost);
        QVERIFY(port);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, *port);
        QTRY_VERIFY_WITH_TIMEOUT(
            channel.findChild<QTcpSocket *>("dati")->state() == QAbstractSocket::ConnectedState,
            10000);
        channel.setProtection(tls_.configuration());
        QVERIFY(!channel.isAimed());
    }
};

QTEST_GUILESS_MAIN(TestTlsData)
#include "tst_tlsdata.moc"
