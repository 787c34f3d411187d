// SPDX-License-Identifier: Apache-2.0
// The data connection's passive ports: who may connect, how long they and a stalled transfer
// wait, and what replaces them.
#include "DataConnection.h"
#include "DataEventsLog.h"
#include "PeerAddress.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QHostAddress Loopback(QHostAddress::LocalHost);

// A socket that connects to port on the loopback from source.
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &source, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(source);
    socket->connectToHost(Loopback, port);
    return socket;
}
}  // namespace

class TestDataConnection : public QObject {
    Q_OBJECT
private slots:
    // The one test of who counts as the client, which the passive port, PORT/EPRT and the count of
    // clients from one address all ask.
    void samePeer_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("mapped IPv4 and plain") << "::ffff:192.0.2.7" << "192.0.2.7" << true;
        QTest::newRow("both mapped") << "::ffff:192.0.2.7" << "::ffff:192.0.2.7" << true;
        QTest::newRow("same IPv6") << "2001:db8::7" << "2001:db8::7" << true;
        QTest::newRow("other IPv4") << "192.0.2.7" << "192.0.2.8" << false;
        QTest::newRow("mapped other IPv4") << "::ffff:192.0.2.7" << "192.0.2.8" << false;
        QTest::newRow("loopbacks of two families") << "::1" << "127.0.0.1" << false;
        QTest::newRow("nothing and an address") << "" << "192.0.2.7" << false;
    }
    void samePeer()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(::samePeer(QHostAddress(a), QHostAddress(b)), same);
        QCOMPARE(::samePeer(QHostAddress(b), QHostAddress(a)), same);
    }

    void passivePort_refusesStrangersAndServesTheClient()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkdir("photos"));
        DataEventsLog events;
        DataConnection channel(events);
        const auto port = channel.listen(Loopback, Loopback);
        QVERIFY(port);
        channel.startListing(root.path(), QDateTime::currentDateTime(), ListingStyle::NamesOnly);

        auto stranger = connectFrom(QHostAddress("127.0.0.2"), *port);
        QTRY_COMPARE(events.count("refusedConnection"), 1);
        QCOMPARE(events.refused.first(), QHostAddress("127.0.0.2"));
        QTRY_COMPARE(stranger->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(stranger->readAll(), QByteArray());

        auto client = connectFrom(Loopback, *port);
        QTRY_COMPARE(events.count("listingFinished"), 1);
        QVERIFY(events.listingComplete);
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client->readAll(), QByteArray("photos\r\n"));
    }

    void passivePort_closesAfterItsWait()
    {
        QTemporaryDir root;
        DataEventsLog events;
        DataConnection channel(events);
        channel.setPassiveWait(50);
        // A transfer that was waiting for the connection times out; later ones find no port.
        const auto port = channel.listen(Loopback, Loopback);
        QVERIFY(port);
        channel.startUpload(UploadTarget::at(root.filePath("a.bin")), false);
        QTRY_COMPARE(events.count("transferTimedOut"), 1);
        QVERIFY(!channel.isAimed());
        QVERIFY(!QFile::exists(root.filePath("a.bin")));
        auto late = connectFrom(Loopback, *port);
        QTRY_COMPARE(late->error(), QAbstractSocket::ConnectionRefusedError);
    }

    void newAim_closesTheEarlierPort_data()
    {
        QTest::addColumn<bool>("passiveAgain");
        QTest::newRow("PASV after PASV") << true;
        QTest::newRow("PORT after PASV") << false;
    }
    void newAim_closesTheEarlierPort()
    {
        QFETCH(bool, passiveAgain);
        DataEventsLog events;
        DataConnection channel(events);
        const auto first = channel.listen(Loopback, Loopback);
        QVERIFY(first);
        if (passiveAgain) {
            const auto second = channel.listen(Loopback, Loopback);
            QVERIFY(second);
            if (*second == *first)
                QSKIP("the system handed out the same port again");
        } else
            channel.aim(Loopback, 1025);
        auto late = connectFrom(Loopback, *first);
        QTRY_COMPARE(late->error(), QAbstractSocket::ConnectionRefusedError);
    }

    void busyRange_givesNoPort()
    {
        QTcpServer occupier;
        QVERIFY(occupier.listen(Loopback));
        const quint16 busy = occupier.serverPort();
        DataEventsLog events;
        DataConnection channel(events);
        QVERIFY(!channel.listen(Loopback, Loopback, busy, busy));
        QVERIFY(!channel.isAimed());
    }

    void passiveUpload_thatStalls_timesOutAndKeepsTheEarlierFile_data()
    {
        QTest::addColumn<bool>("connects");
        QTest::newRow("the client never connects") << false;
        QTest::newRow("the client connects and sends nothing") << true;
    }
    void passiveUpload_thatStalls_timesOutAndKeepsTheEarlierFile()
    {
        QFETCH(bool, connects);
        QTemporaryDir dir;
        QFile earlier(dir.filePath("keep.bin"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        earlier.close();

        DataEventsLog events;
        DataConnection channel(events);
        channel.setTimeout(1);
        const auto port = channel.listen(QHostAddress::LocalHost, QHostAddress::LocalHost);
        QVERIFY(port);
        QTcpSocket client;
        if (connects) {
            client.connectToHost(QHostAddress::LocalHost, *port);
            QVERIFY(client.waitForConnected(5000));
        }
        channel.startUpload(UploadTarget::at(earlier.fileName()), false);
        QTRY_COMPARE_WITH_TIMEOUT(events.count("transferTimedOut"), 1, 10000);
        QCOMPARE(events.count("connectFailed"), 0);
        QVERIFY(!channel.isBusy());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bin"});
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestDataConnection)
#include "tst_dataconnection.moc"
