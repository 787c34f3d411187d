// SPDX-License-Identifier: Apache-2.0
// The epoll event loop as the whole program's loop: timers, sockets, wake-ups from other threads,
// and notifiers that go away while a pass is under way.
#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

namespace {
constexpr int Patience = 20'000;  // ms: a loaded machine under a sanitizer is slow, never this slow

// A connected pair of loopback sockets, both in this thread.
struct Pair {
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> client = std::make_unique<QTcpSocket>();
    std::unique_ptr<QTcpSocket> server;

    bool open()
    {
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return false;
        client->connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!listener.waitForNewConnection(Patience) || !client->waitForConnected(Patience))
            return false;
        server.reset(listener.nextPendingConnection());
        server->setParent(nullptr);
        return true;
    }
};
}  // namespace

class EpollDispatcherTest : public QObject {
    Q_OBJECT
private slots:
    void isTheLoop();
    void timers_fireOnTimeAndStopWhenStopped();
    void sockets_carryBytesBothWaysAndSeeTheClose();
    void otherThreads_wakeTheLoop();
    void notifierRemovedInTheSamePass_isNotDelivered();
};

void EpollDispatcherTest::isTheLoop()
{
    QVERIFY(qobject_cast<EpollDispatcher *>(QCoreApplication::eventDispatcher()));
}

void EpollDispatcherTest::timers_fireOnTimeAndStopWhenStopped()
{
    QElapsedTimer clock;
    clock.start();
    QTimer once;
    once.setSingleShot(true);
    once.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&once, &QTimer::timeout);
    once.start(100);
    QVERIFY(once.remainingTime() > 0 && once.remainingTime() <= 100);
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, Patience);
    QVERIFY2(clock.elapsed() >= 100, "a timer never fires before its time");

    // A repeating timer stopped from its own handler fires no more.
    QTimer repeating;
    int ticks = 0;
    connect(&repeating, &QTimer::timeout, this, [&] {
        if (++ticks == 3)
            repeating.stop();
    });
    repeating.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 3, Patience);
    QTest::qWait(50);
    QCOMPARE(ticks, 3);
    QVERIFY(!repeating.isActive());
}

void EpollDispatcherTest::sockets_carryBytesBothWaysAndSeeTheClose()
{
    Pair pair;
    QVERIFY(pair.open());
    QSignalSpy arrived(pair.server.get(), &QTcpSocket::readyRead);
    // More than a socket buffer takes at once: the writer has to wait for room, and be woken.
    const QByteArray payload(4 * 1024 * 1024, 'x');
    pair.client->write(payload);
    QByteArray got;
    connect(pair.server.get(), &QTcpSocket::readyRead, this, [&] { got += pair.server->readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), payload.size(), Patience);
    QVERIFY(got == payload);
    QVERIFY(arrived.count() > 0);

    pair.server->write("reply\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(pair.client->canReadLine(), Patience);
    QCOMPARE(pair.client->readLine(), QByteArray("reply\r\n"));

    QSignalSpy gone(pair.server.get(), &QTcpSocket::disconnected);
    pair.client->close();
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, Patience);
}

void EpollDispatcherTest::otherThreads_wakeTheLoop()
{
    bool ran = false;
    std::thread other([&] {
        QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    });
    other.join();
    // Nothing else is due: without the wake-up this wait would never end.
    QVERIFY(QCoreApplication::eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents));
    QCoreApplication::sendPostedEvents();
    QVERIFY(ran);
}

// Two sockets ready in one pass, and whichever is handled first deletes the other: the deleted
// one must not be handed its event (a sanitizer build reports the use after free otherwise).
void EpollDispatcherTest::notifierRemovedInTheSamePass_isNotDelivered()
{
    Pair first, second;
    QVERIFY(first.open());
    QVERIFY(second.open());
    int handled = 0;
    for (Pair *pair : {&first, &second}) {
        Pair *other = pair == &first ? &second : &first;
        connect(pair->server.get(), &QTcpSocket::readyRead, this, [&handled, other] {
            ++handled;
            other->server.reset();
        });
    }
    first.client->write("a");
    second.client->write("b");
    QVERIFY(first.client->waitForBytesWritten(Patience));
    QVERIFY(second.client->waitForBytesWritten(Patience));
    QTRY_COMPARE_WITH_TIMEOUT(handled, 1, Patience);
    QTest::qWait(50);
    QCOMPARE(handled, 1);
    QVERIFY(!first.server || !second.server);
}

int main(int argc, char **argv)
{
    EpollDispatcher::installForMainThread();
    QCoreApplication app(argc, argv);
    EpollDispatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolldispatcher.moc"
