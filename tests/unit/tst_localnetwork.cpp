// SPDX-License-Identifier: Apache-2.0
// Which clients are on a local network, and which router addresses are no public address.
#include "LocalNetwork.h"

#include <QTest>

class TestLocalNetwork : public QObject {
    Q_OBJECT
private slots:
    void isLocalPeer_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("privateAddress");
        QTest::newRow("RFC 1918, 10/8") << "10.1.2.3" << true << true;
        QTest::newRow("RFC 1918, 172.16/12") << "172.31.255.1" << true << true;
        QTest::newRow("just past 172.16/12") << "172.32.0.1" << false << false;
        QTest::newRow("RFC 1918, 192.168/16") << "192.168.77.9" << true << true;
        QTest::newRow("carrier-grade NAT") << "100.64.0.7" << true << true;
        QTest::newRow("just past carrier-grade NAT") << "100.128.0.1" << false << false;
        QTest::newRow("loopback") << "127.0.0.1" << true << true;
        QTest::newRow("link-local") << "169.254.3.4" << true << true;
        QTest::newRow("IPv4 mapped into IPv6") << "::ffff:192.168.1.5" << true << true;
        QTest::newRow("IPv6 unique-local") << "fd00::5" << true << true;
        QTest::newRow("public, on this machine's subnet") << "20.77.0.9" << true << false;
        QTest::newRow("public, elsewhere") << "20.78.0.9" << false << false;
        QTest::newRow("public, mapped, on this machine's subnet")
            << "::ffff:20.77.0.200" << true << false;
    }

    void isLocalPeer()
    {
        QFETCH(QString, peer);
        QFETCH(bool, local);
        QFETCH(bool, privateAddress);
        const QList<LocalNetwork::Subnet> own = {
            QHostAddress::parseSubnet(QStringLiteral("20.77.0.1/24"))};
        QCOMPARE(LocalNetwork::isLocalPeer(QHostAddress(peer), own), local);
        QCOMPARE(LocalNetwork::isPrivate(QHostAddress(peer)), privateAddress);
    }
};

QTEST_GUILESS_MAIN(TestLocalNetwork)
#include "tst_localnetwork.moc"
