// The data channel's passive ports: who may connect, how long they and a stalled transfer wait,
// and what replaces them.
#include "DataChannel.h"

#include <QDir>
#include <QSignalSpy>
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

class TestDataChannel : public QObject {
    Q_OBJECT
private slots:
    void passivePort_refusesStrangersAndServesTheClient()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkdir("photos"));
        DataChannel channel;
        QSignalSpy refused(&channel, &DataChannel::refusedConnection);
        QSignalSpy finished(&channel, &DataChannel::listingFinished);
        const auto port = channel.listen(Loopback, Loopback);
        QVERIFY(port);
        channel.startListing(root.path(), QDateTime::currentDateTime(), ListingStyle::NamesOnly);

        auto stranger = connectFrom(QHostAddress("127.0.0.2"), *port);
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(refused.first().first().value<QHostAddress>(), QHostAddress("127.0.0.2"));
        QTRY_COMPARE(stranger->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(stranger->readAll(), QByteArray());

        auto client = connectFrom(Loopback, *port);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client->readAll(), QByteArray("photos\r\n"));
    }

    void passivePort_closesAfterItsWait()
    {
        QTemporaryDir root;
        DataChannel channel;
        channel.setPassiveWait(50);
        // A transfer that was waiting for the connection times out; later ones find no port.
        QSignalSpy timedOut(&channel, &DataChannel::transferTimedOut);
        const auto port = channel.listen(Loopback, Loopback);
        QVERIFY(port);
        channel.startUpload(root.filePath("a.bin"), false);
        QTRY_COMPARE(timedOut.size(), 1);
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
        DataChannel channel;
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
        DataChannel channel;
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

        DataChannel channel;
        channel.setTimeout(1);
        const auto port = channel.listen(QHostAddress::LocalHost, QHostAddress::LocalHost);
        QVERIFY(port);
        QTcpSocket client;
        if (connects) {
            client.connectToHost(QHostAddress::LocalHost, *port);
            QVERIFY(client.waitForConnected(5000));
        }
        QSignalSpy timedOut(&channel, &DataChannel::transferTimedOut);
        QSignalSpy otherEnds(&channel, &DataChannel::connectFailed);
        channel.startUpload(earlier.fileName(), false);
        QTRY_COMPARE_WITH_TIMEOUT(timedOut.size(), 1, 10000);
        QCOMPARE(otherEnds.size(), 0);
        QVERIFY(!channel.isBusy());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bin"});
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestDataChannel)
#include "tst_datachannel.moc"
