// SPDX-License-Identifier: Apache-2.0
// Port mapping without a router: PCP's messages as bytes, and the mapper's threads against a
// stand-in router that answers when the test lets it.
#include "PcpGateway.h"
#include "PortMapper.h"

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <memory>
#include <thread>

namespace {
const QByteArray Nonce = QByteArray::fromHex("0102030405060708090a0b0c");

// The router's answer to a MAP request for TCP port internal, as RFC 6887 lays it out.
QByteArray answer(int result, quint16 internal, quint16 external, quint32 lifetime,
                  const QByteArray &nonce = Nonce)
{
    QByteArray bytes(60, '\0');
    auto *at = reinterpret_cast<uchar *>(bytes.data());
    at[0] = 2;
    at[1] = 0x81;
    at[3] = uchar(result);
    qToBigEndian(lifetime, at + 4);
    std::copy(nonce.cbegin(), nonce.cend(), bytes.data() + 24);
    at[36] = 6;
    qToBigEndian(internal, at + 40);
    qToBigEndian(external, at + 42);
    const Q_IPV6ADDR address = QHostAddress(QStringLiteral("::ffff:20.77.0.1")).toIPv6Address();
    std::copy(std::begin(address.c), std::end(address.c), at + 44);
    return bytes;
}

// What the stand-in router was asked, shared with the test, which outlives the mapper's threads.
struct Router {
    QSemaphore removals{1000};  // the test takes them all to hold removals back
    QList<quint16> removedPorts()
    {
        const QMutexLocker lock(&mutex);
        return removed;
    }
    QMutex mutex;
    QList<quint16> removed;
};

class StandInGateway : public Gateway {
public:
    explicit StandInGateway(std::shared_ptr<Router> router) : router_(std::move(router)) {}
    QHostAddress discover(int, QString &) override { return QHostAddress("192.168.1.1"); }
    QHostAddress externalAddress(QString &) override { return QHostAddress("20.77.0.1"); }
    Mapped map(quint16, quint16 external, int lease) override
    {
        return Mapped{true, external, lease, false, {}};
    }
    bool unmap(quint16 internal, quint16) override
    {
        router_->removals.acquire();
        router_->removals.release();
        const QMutexLocker lock(&router_->mutex);
        router_->removed.append(internal);
        return true;
    }

private:
    std::shared_ptr<Router> router_;
};
}  // namespace

class PortMapTest : public QObject {
    Q_OBJECT
private slots:
    void pcpRequest_laysOutTheMapRequest();
    void pcpAnswer_readsOnlyTheAnswerToItsRequest_data();
    void pcpAnswer_readsOnlyTheAnswerToItsRequest();
    void stop_removesOnTheWorkerWhileTheLoopGoesOn();
    void destruction_waitsUntilEveryMappingIsRemoved();
    void removePort_removesThatMappingAlone();

private:
    std::unique_ptr<PortMapper> mappedMapper(const std::shared_ptr<Router> &router,
                                             const QList<quint16> &ports)
    {
        auto mapper = std::make_unique<PortMapper>(
            QList<PortMapper::Protocol>{
                {QStringLiteral("stand-in"), [router] { return std::make_unique<StandInGateway>(router); }}},
            nullptr);
        mapper->start();
        for (const quint16 port : ports)
            mapper->addPort(port, port == ports.first() ? PortMapper::Purpose::Control
                                                        : PortMapper::Purpose::Passive);
        if (!QTest::qWaitFor([&] { return mapper->externalPorts().size() == ports.size(); }, 10000))
            return nullptr;
        return mapper;
    }
};

void PortMapTest::pcpRequest_laysOutTheMapRequest()
{
    const QByteArray request =
        Pcp::mapRequest(QHostAddress("192.168.77.2"), Nonce, 2121, 40021, 3600);
    QCOMPARE(request.size(), 60);
    QCOMPARE(request.left(4).toHex(), QByteArray("02010000"));  // version 2, MAP
    QCOMPARE(qFromBigEndian<quint32>(request.constData() + 4), 3600u);
    QCOMPARE(QHostAddress(reinterpret_cast<const quint8 *>(request.constData() + 8)),
             QHostAddress("::ffff:192.168.77.2"));
    QCOMPARE(request.mid(24, 12), Nonce);
    QCOMPARE(request.at(36), char(6));  // TCP
    QCOMPARE(qFromBigEndian<quint16>(request.constData() + 40), quint16(2121));
    QCOMPARE(qFromBigEndian<quint16>(request.constData() + 42), quint16(40021));
    QCOMPARE(QHostAddress(reinterpret_cast<const quint8 *>(request.constData() + 44)),
             QHostAddress("::ffff:0.0.0.0"));
}

void PortMapTest::pcpAnswer_readsOnlyTheAnswerToItsRequest_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("result");  // -1: not an answer to the request
    QTest::addColumn<quint16>("external");
    QTest::newRow("mapped") << answer(0, 2121, 40021, 3600) << 0 << quint16(40021);
    QTest::newRow("refused") << answer(2, 2121, 0, 0) << 2 << quint16(0);
    QTest::newRow("another mapping's nonce")
        << answer(0, 2121, 40021, 3600, QByteArray(12, 'x')) << -1 << quint16(0);
    QTest::newRow("another internal port") << answer(0, 2122, 40021, 3600) << -1 << quint16(0);
    QTest::newRow("cut short") << answer(0, 2121, 40021, 3600).left(59) << -1 << quint16(0);
    QTest::newRow("empty") << QByteArray() << -1 << quint16(0);
    QByteArray request = answer(0, 2121, 40021, 3600);
    request[1] = 0x01;
    QTest::newRow("a request, not an answer") << request << -1 << quint16(0);
    // A NAT-PMP router answers PCP with its own version and "unsupported version".
    QTest::newRow("NAT-PMP's refusal") << QByteArray::fromHex("0081000100000000") << 1
                                       << quint16(0);
}

void PortMapTest::pcpAnswer_readsOnlyTheAnswerToItsRequest()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, result);
    QFETCH(quint16, external);
    const auto read = Pcp::mapAnswer(datagram, Nonce, 2121);
    QCOMPARE(read.has_value(), result >= 0);
    if (!read)
        return;
    QCOMPARE(read->result, result);
    if (result == 0) {
        QCOMPARE(read->externalPort, external);
        QCOMPARE(read->lifetime, 3600u);
        QCOMPARE(read->externalAddress, QHostAddress("20.77.0.1"));
    }
}

// A router slow to remove the mappings holds up its worker thread, never the caller's loop; idle()
// says when the mapper may go without waiting.
void PortMapTest::stop_removesOnTheWorkerWhileTheLoopGoesOn()
{
    auto router = std::make_shared<Router>();
    auto mapper = mappedMapper(router, {2121, 50000});
    QVERIFY(mapper);
    QSignalSpy idle(mapper.get(), &PortMapper::idle);
    QSignalSpy reported(mapper.get(), &PortMapper::reported);
    router->removals.acquire(1000);
    mapper->stop();
    QVERIFY(mapper->externalPorts().isEmpty());
    QTest::qWait(200);  // the loop runs on while the router holds the removals back
    QVERIFY(!mapper->isIdle());
    QCOMPARE(idle.count(), 0);
    router->removals.release(1000);
    QVERIFY(idle.wait(10000));
    QVERIFY(mapper->isIdle());
    const QList<quint16> removed = router->removedPorts();
    QCOMPARE(QSet<quint16>(removed.cbegin(), removed.cend()), QSet<quint16>({2121, 50000}));
    QCOMPARE(reported.last().at(0).toString(),
             QStringLiteral("Port mapping: 2 mappings removed from the router"));
}

// The program's end waits for the router, so that nothing is left open on it.
void PortMapTest::destruction_waitsUntilEveryMappingIsRemoved()
{
    auto router = std::make_shared<Router>();
    auto mapper = mappedMapper(router, {2121, 50000, 50001});
    QVERIFY(mapper);
    router->removals.acquire(1000);
    // Lets the removals go while the destructor waits for them.
    std::thread release([router] {
        QThread::msleep(300);
        router->removals.release(1000);
    });
    mapper.reset();
    release.join();
    QCOMPARE(router->removedPorts().size(), 3);
}

void PortMapTest::removePort_removesThatMappingAlone()
{
    auto router = std::make_shared<Router>();
    auto mapper = mappedMapper(router, {2121, 8080});
    QVERIFY(mapper);
    mapper->removePort(8080);
    QCOMPARE(mapper->externalPorts().keys(), QList<quint16>{2121});
    QTRY_COMPARE_WITH_TIMEOUT(router->removedPorts(), QList<quint16>{8080}, 10000);
}

QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_portmap.moc"
