// SPDX-License-Identifier: Apache-2.0
// The balancer's header: good and bad headers of both forms, whole and split at every offset,
// the list of balancers, and a server that takes its clients' addresses from the header.
#include "FtpServer.h"
#include "ProxyHeader.h"
#include "ProxySources.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A binary header: version and command byte, family byte, then the address block as given.
QByteArray binary(quint8 versionCommand, quint8 family, const QByteArray &addresses)
{
    QByteArray header("\r\n\r\n\0\r\nQUIT\n", 12);
    header.append(char(versionCommand)).append(char(family));
    const quint16 length = qToBigEndian<quint16>(quint16(addresses.size()));
    header.append(reinterpret_cast<const char *>(&length), 2);
    return header + addresses;
}

QByteArray ipv4Block(quint32 source, quint16 sourcePort)
{
    QByteArray block(12, '\0');
    qToBigEndian(source, block.data());
    qToBigEndian(quint32(0x7f000001), block.data() + 4);
    qToBigEndian(sourcePort, block.data() + 8);
    qToBigEndian(quint16(21), block.data() + 10);
    return block;
}

QByteArray ipv6Block()
{
    QByteArray block(36, '\0');
    const Q_IPV6ADDR source = QHostAddress(QStringLiteral("2001:db8::7")).toIPv6Address();
    memcpy(block.data(), source.c, 16);
    qToBigEndian(quint16(40112), block.data() + 32);
    return block;
}

// What a parse found, as one comparable line: "partial", "invalid", or "N address port".
QString verdict(const ProxyHeader &header)
{
    switch (header.status) {
    case ProxyHeader::Status::Partial:
        return QStringLiteral("partial");
    case ProxyHeader::Status::Invalid:
        return QStringLiteral("invalid");
    case ProxyHeader::Status::Complete:
        break;
    }
    if (!header.address)
        return QStringLiteral("%1 own").arg(header.length);
    return QStringLiteral("%1 %2 %3")
        .arg(header.length)
        .arg(header.address->toString())
        .arg(header.port);
}

}  // namespace

class TestProxyHeader : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        const QByteArray v4 = "PROXY TCP4 192.0.2.7 127.0.0.1 40112 21\r\n";
        QTest::newRow("text IPv4") << v4 << "41 192.0.2.7 40112";
        QTest::newRow("text IPv4, the client's first bytes behind it")
            << v4 + "\x16\x03\x01" << "41 192.0.2.7 40112";
        QTest::newRow("text IPv6") << QByteArray("PROXY TCP6 2001:db8::7 ::1 40112 21\r\n")
                                   << "37 2001:db8::7 40112";
        QTest::newRow("text UNKNOWN keeps the connection's own")
            << QByteArray("PROXY UNKNOWN ffff::1 ::1 1 2\r\n") << "31 own";
        QTest::newRow("text not ended yet") << QByteArray("PROXY TCP4 192.0.2.7") << "partial";
        QTest::newRow("text without CR") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 1 2\n")
                                         << "invalid";
        QTest::newRow("text past 107 bytes") << "PROXY TCP4 " + QByteArray(100, '1') << "invalid";
        QTest::newRow("text lower case") << QByteArray("proxy TCP4 1.2.3.4 1.2.3.4 1 2\r\n")
                                         << "invalid";
        QTest::newRow("text double space")
            << QByteArray("PROXY TCP4  1.2.3.4 1.2.3.4 1 2\r\n") << "invalid";
        QTest::newRow("text short IPv4") << QByteArray("PROXY TCP4 1.2.3 1.2.3.4 1 2\r\n")
                                         << "invalid";
        QTest::newRow("text octet over 255")
            << QByteArray("PROXY TCP4 1.2.3.256 1.2.3.4 1 2\r\n") << "invalid";
        QTest::newRow("text leading zero octet")
            << QByteArray("PROXY TCP4 1.2.3.04 1.2.3.4 1 2\r\n") << "invalid";
        QTest::newRow("text IPv6 under TCP4")
            << QByteArray("PROXY TCP4 ::1 1.2.3.4 1 2\r\n") << "invalid";
        QTest::newRow("text IPv4 under TCP6")
            << QByteArray("PROXY TCP6 1.2.3.4 ::1 1 2\r\n") << "invalid";
        QTest::newRow("text IPv6 with a scope")
            << QByteArray("PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n") << "invalid";
        QTest::newRow("text port over 65535")
            << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 65536 2\r\n") << "invalid";
        QTest::newRow("text signed port") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 +1 2\r\n")
                                          << "invalid";
        QTest::newRow("text missing port") << QByteArray("PROXY TCP4 1.2.3.4 1.2.3.4 1\r\n")
                                           << "invalid";
        QTest::newRow("text unknown protocol")
            << QByteArray("PROXY UDP4 1.2.3.4 1.2.3.4 1 2\r\n") << "invalid";
        QTest::newRow("NUL in a text header") << QByteArray("PROXY TCP4 1\0", 13) << "invalid";

        QTest::newRow("binary IPv4") << binary(0x21, 0x11, ipv4Block(0xc0000207, 40112))
                                     << "28 192.0.2.7 40112";
        QTest::newRow("binary IPv6") << binary(0x21, 0x21, ipv6Block()) << "52 2001:db8::7 40112";
        QTest::newRow("binary IPv4 with an extension after the addresses")
            << binary(0x21, 0x11, ipv4Block(0xc0000207, 1) + QByteArray("\x04\x00\x01x", 4))
            << "32 192.0.2.7 1";
        QTest::newRow("binary LOCAL: a health check")
            << binary(0x20, 0x00, QByteArray()) << "16 own";
        QTest::newRow("binary unspecified family") << binary(0x21, 0x00, QByteArray(4, 'x'))
                                                   << "20 own";
        QTest::newRow("binary not all there yet")
            << binary(0x21, 0x11, ipv4Block(1, 1)).left(20) << "partial";
        QTest::newRow("binary signature only") << QByteArray("\r\n\r\n\0\r\nQUIT\n", 12)
                                               << "partial";
        QTest::newRow("binary version 1") << binary(0x11, 0x11, ipv4Block(1, 1)) << "invalid";
        QTest::newRow("binary unknown command") << binary(0x22, 0x11, ipv4Block(1, 1))
                                                << "invalid";
        QTest::newRow("binary datagram") << binary(0x21, 0x12, ipv4Block(1, 1)) << "invalid";
        QTest::newRow("binary unknown family") << binary(0x21, 0x41, ipv4Block(1, 1))
                                               << "invalid";
        QTest::newRow("binary IPv4 block too short")
            << binary(0x21, 0x11, QByteArray(8, '\0')) << "invalid";
        QTest::newRow("binary IPv6 block too short")
            << binary(0x21, 0x21, QByteArray(12, '\0')) << "invalid";
        QTest::newRow("binary longer than the server takes")
            << binary(0x21, 0x11, QByteArray(ProxyHeader::MaxBinaryPayload + 1, '\0'))
            << "invalid";
        QTest::newRow("binary signature broken")
            << QByteArray("\r\n\r\n\0\r\nQUIT\r", 12) << "invalid";

        QTest::newRow("an FTP command") << QByteArray("USER bob\r\n") << "invalid";
        QTest::newRow("a TLS hello") << QByteArray("\x16\x03\x01\x00", 4) << "invalid";
        QTest::newRow("nothing yet") << QByteArray() << "partial";
    }
    void parse()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(verdict(ProxyHeader::parse(input)), expected);
        // Every byte that arrives on its own, up to the header's end, gives a first answer that
        // the rest never contradicts: partial until then, and the whole verdict from there on.
        const ProxyHeader whole = ProxyHeader::parse(input);
        const qsizetype end = whole.status == ProxyHeader::Status::Complete ? whole.length
                                                                            : input.size();
        for (qsizetype cut = 0; cut < end; ++cut) {
            const QString early = verdict(ProxyHeader::parse(input.left(cut)));
            QVERIFY2(early == QLatin1String("partial") || early == expected,
                     qPrintable(QStringLiteral("at %1: %2").arg(cut).arg(early)));
        }
    }

    void sources_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("listed");
        QTest::newRow("one address") << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("not that address") << "127.0.0.1" << "127.0.0.2" << false;
        QTest::newRow("a network, spaces around") << "192.0.2.1, 10.1.0.0/16" << "10.1.200.3"
                                                  << true;
        QTest::newRow("mapped IPv4 from a dual listener") << "10.1.0.0/16" << "::ffff:10.1.0.9"
                                                          << true;
        QTest::newRow("IPv6 network") << "2001:db8::/32" << "2001:db8:1::5" << true;
    }
    void sources()
    {
        QFETCH(QString, list);
        QFETCH(QString, address);
        QFETCH(bool, listed);
        const auto sources = ProxySources::parse(list);
        QVERIFY(sources);
        QCOMPARE(sources->contains(QHostAddress(address)), listed);
    }

    void sources_refused_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("empty") << "";
        QTest::newRow("empty item") << "127.0.0.1,,10.0.0.1";
        QTest::newRow("host name") << "balancer.example";
        QTest::newRow("prefix too long") << "10.0.0.0/33";
        QTest::newRow("no prefix") << "10.0.0.0/";
    }
    void sources_refused()
    {
        QFETCH(QString, list);
        QVERIFY(!ProxySources::parse(list));
    }
};

// A server on loopback whose balancer is 127.0.0.1: its connections must carry the header.
class TestProxyServer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    std::unique_ptr<FtpServer> server_;
    QStringList statuses_;

    // The server runs on this thread: waiting spins the event loop, never blocks it.
    static QByteArray readLine(QTcpSocket &socket)
    {
        QElapsedTimer timer;
        timer.start();
        while (!socket.canReadLine() && socket.state() != QAbstractSocket::UnconnectedState &&
               timer.elapsed() < 20000)
            QTest::qWait(5);
        return socket.readLine().trimmed();
    }
    static bool closedByServer(QTcpSocket &socket)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 20000)
            QTest::qWait(5);
        return socket.state() == QAbstractSocket::UnconnectedState;
    }

private slots:
    void init()
    {
        statuses_.clear();
        server_ = std::make_unique<FtpServer>();
        server_->setPort(0);
        server_->setBindAddress(QHostAddress::LocalHost);
        server_->setUploadRoot(dir_.path());
        server_->setMaxClients(4);
        server_->setMaxPerAddress(1);
        server_->setProxySources(*ProxySources::parse(u"127.0.0.1"));
        server_->setProxyDeadline(300);
        QVERIFY(server_->openCommandLog(dir_.filePath("log.txt")));
        connect(server_.get(), &FtpServer::statusReported, this,
                [this](const StatusReport &status) { statuses_.append(status.text); });
        server_->ServerSwitch();
        QVERIFY(server_->isListening());
    }
    void cleanup() { server_.reset(); }

    // The carried address is the one every limit counts: two clients behind one balancer are
    // two addresses, and a second session of one of them is over --max-per-address.
    void header_namesTheClientForTheLimits()
    {
        QTcpSocket first, second, again;
        const QList<std::pair<QTcpSocket *, QByteArray>> clients = {
            {&first, "PROXY TCP4 192.0.2.7 127.0.0.1 40000 21\r\n"},
            {&second, binary(0x21, 0x11, ipv4Block(0xc0000208, 40001))},
            {&again, "PROXY TCP4 192.0.2.7 127.0.0.1 40002 21\r\n"},
        };
        for (auto [socket, header] : clients) {
            socket->connectToHost(QHostAddress::LocalHost, server_->listeningPort());
            socket->write(header);
        }
        QVERIFY(readLine(first).startsWith("220"));
        QVERIFY(readLine(second).startsWith("220"));
        QVERIFY(readLine(again).startsWith("421"));
        first.write("USER bob\r\n");
        QVERIFY(readLine(first).startsWith("331"));
        QFile log(dir_.filePath("log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("192.0.2.7:40000 - USER bob"));
    }

    void badOrMissingHeader_closesAtOnce_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a command instead") << QByteArray("USER bob\r\n") << "no load balancer header";
        QTest::newRow("a header that never ends")
            << QByteArray("PROXY TCP4 192.0.2.7 127.0.0.1 40000") << "no whole header in time";
        QTest::newRow("nothing at all") << QByteArray() << "no whole header in time";
    }
    void badOrMissingHeader_closesAtOnce()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, reason);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server_->listeningPort());
        socket.write(sent);
        QVERIFY(closedByServer(socket));
        QVERIFY(!socket.readAll().startsWith("220"));
        QTRY_VERIFY_WITH_TIMEOUT(statuses_.join('\n').contains(
                                     "Closed connection from 127.0.0.1 without a valid PROXY "
                                     "header: " + reason),
                                 20000);
        QCOMPARE(server_->sessionCount(), 0);
    }

    // Straight from a client, not through the balancer: a header there is someone naming an
    // address of their choosing.
    void headerFromAnAddressNotListed_isClosed()
    {
        server_->setProxySources(*ProxySources::parse(u"192.0.2.1"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server_->listeningPort());
        QVERIFY(readLine(socket).startsWith("220"));
        socket.write("PROXY TCP4 192.0.2.7 127.0.0.1 40000 21\r\n");
        QVERIFY(closedByServer(socket));
        QTRY_VERIFY_WITH_TIMEOUT(
            statuses_.join('\n').contains("with a PROXY header from an address not listed"),
            20000);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestProxyHeader header;
    TestProxyServer server;
    return QTest::qExec(&header, argc, argv) | QTest::qExec(&server, argc, argv);
}

#include "tst_proxyheader.moc"
