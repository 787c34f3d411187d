// The data channel's timeout on passive connections, which no client command reaches yet.
#include "DataChannel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class TestDataChannel : public QObject {
    Q_OBJECT
private slots:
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
