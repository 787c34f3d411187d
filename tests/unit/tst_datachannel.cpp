// The data channel's passive ports: who may connect, how long they wait, and what replaces them.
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
        QSignalSpy failed(&channel, &DataChannel::connectFailed);
        const auto port = channel.listen(Loopback, Loopback);
        QVERIFY(port);
        channel.startUpload(root.filePath("a.bin"), false);
        QTRY_COMPARE(failed.size(), 1);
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
        if (passiveAgain)
            QVERIFY(channel.listen(Loopback, Loopback));
        else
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
};

QTEST_GUILESS_MAIN(TestDataChannel)
#include "tst_datachannel.moc"
