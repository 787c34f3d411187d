// SPDX-License-Identifier: Apache-2.0
// An upload ended while one of its workers runs: a resume's copy, a splice round, a file sync.
#include "DataConnection.h"
#include "DataEventsLog.h"
#include "PartialFile.h"
#include "SyncWorkers.h"

#include <fcntl.h>
#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
const QHostAddress Loopback(QHostAddress::LocalHost);

enum class Ending { Abort, Shutdown, Finish };

void waitForWorkers()
{
    QThreadPool::globalInstance()->waitForDone();
    receiveWorkers().waitForDone();
    syncWorkers().waitForDone();
    // The workers' answers are posted by now: deliver them, so that one that should not come would.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Holds the first worker of one stage until the test releases it, and then looks whether a
// descriptor it was told of is still open: the job must not close it under the worker.
class Gate {
public:
    explicit Gate(WorkerStage stage) : stage_(stage) {}
    ~Gate()
    {
        release();  // a test that failed early must not leave a worker waiting
        waitForWorkers();
    }

    WorkerGate hook()
    {
        return [this](WorkerStage stage) {
            if (stage == stage_)
                hold();
        };
    }
    bool entered() const { return entered_; }
    void watch(qintptr descriptor) { watched_ = descriptor; }
    bool watchedWasOpen() const { return watchedWasOpen_; }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        wake_.notify_all();
    }
    // From another thread, a moment from now: the test's own thread may be blocked on the worker.
    std::thread releaseSoon()
    {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release();
        });
    }

private:
    void hold()
    {
        std::unique_lock lock(mutex_);
        if (open_)
            return;
        entered_ = true;
        wake_.wait(lock, [this] { return open_; });
        if (watched_ >= 0)
            watchedWasOpen_ = ::fcntl(int(watched_), F_GETFD) != -1;
    }

    const WorkerStage stage_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
    std::atomic<bool> entered_{false};
    std::atomic<qintptr> watched_{-1};
    std::atomic<bool> watchedWasOpen_{false};
};

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * seed + i / 4096);
    return bytes;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}
}  // namespace

class TestUploadJob : public QObject {
    Q_OBJECT
private slots:
    void endedWhileAWorkerRuns_data()
    {
        QTest::addColumn<WorkerStage>("stage");
        QTest::addColumn<Ending>("ending");
        const std::pair<const char *, WorkerStage> stages[] = {{"splice round", WorkerStage::Round},
                                                               {"file sync", WorkerStage::Sync}};
        const std::pair<const char *, Ending> endings[] = {{"aborted", Ending::Abort},
                                                           {"shut down", Ending::Shutdown},
                                                           {"let go", Ending::Finish}};
        for (const auto &[stageName, stage] : stages)
            for (const auto &[endingName, ending] : endings)
                QTest::addRow("%s, %s", stageName, endingName) << stage << ending;
    }
    void endedWhileAWorkerRuns()
    {
        QFETCH(WorkerStage, stage);
        QFETCH(Ending, ending);
        QTemporaryDir dir;
        const QString target = dir.filePath("a.bin");
        const QString part = dir.filePath(".a.bin.part");
        const QByteArray payload = pattern(2 * 1024 * 1024 + 5, 7);

        DataEventsLog events;
        auto connection = std::make_unique<DataConnection>(events);
        Gate gate(stage);
        connection->setWorkerGate(gate.hook());
        events.onReceived = [&] { connection->commitUpload(); };
        const auto port = connection->listen(Loopback, Loopback);
        QVERIFY(port);
        connection->startUpload(UploadTarget::at(target), false);
        QTcpSocket client;
        client.connectToHost(Loopback, *port);
        QVERIFY(client.waitForConnected(10000));
        client.write(payload);
        if (stage == WorkerStage::Sync)
            client.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 10000);
        if (stage == WorkerStage::Round)
            gate.watch(connection->findChild<QTcpSocket *>("dati")->socketDescriptor());

        const QStringList before = events.names;
        if (ending == Ending::Finish) {
            gate.release();
            client.disconnectFromHost();
            QTRY_COMPARE_WITH_TIMEOUT(events.count("uploadFinished"), 1, 20000);
            QCOMPARE(events.names,
                     QStringList({"uploadOpened", "uploadReceived", "uploadFinished"}));
            QCOMPARE(contents(target), payload);
            QVERIFY(!QFile::exists(part));
            return;
        }
        std::thread releaser = gate.releaseSoon();
        if (ending == Ending::Abort)
            connection->abort();
        else
            connection.reset();
        releaser.join();
        waitForWorkers();

        QCOMPARE(events.names, before);  // an ended upload reports nothing more
        if (connection)
            QVERIFY(!connection->isBusy());
        if (stage == WorkerStage::Round)
            QVERIFY2(gate.watchedWasOpen(), "the socket was closed under the splice round");
        QVERIFY(!PartialFile::isClaimed(UploadTarget::at(target)));
        // What arrived is kept for resuming.
        const QByteArray kept = contents(part);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!kept.isEmpty());
        QVERIFY(payload.startsWith(kept));
        if (stage == WorkerStage::Sync)
            QCOMPARE(kept.size(), payload.size());
        if (connection)  // the count the transfer log reads: the aborted round's bytes are in it
            QCOMPARE(connection->received(), qint64(kept.size()));
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 1);  // no private file stays
    }

    // The file is in place and only its folder's sync is awaited when the owner lets the upload
    // go: the sync's answer must not reach the job, nor the owner, any more.
    void abortedWhileItsFolderSyncs_hearsNoMore()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("a.bin");
        const QByteArray payload = pattern(300 * 1024, 5);
        DataEventsLog events;
        DataConnection connection(events);
        events.onReceived = [&] {
            connection.commitUpload();
            QVERIFY(connection.isStored());
            connection.abort();
        };
        const auto port = connection.listen(Loopback, Loopback);
        QVERIFY(port);
        connection.startUpload(UploadTarget::at(target), false);
        QTcpSocket client;
        client.connectToHost(Loopback, *port);
        QVERIFY(client.waitForConnected(10000));
        client.write(payload);
        client.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(events.count("uploadReceived"), 1, 10000);
        waitForWorkers();

        QCOMPARE(events.names, QStringList({"uploadOpened", "uploadReceived"}));
        QVERIFY(!connection.isBusy());
        QCOMPARE(contents(target), payload);  // renamed into place before the abort
        QVERIFY(!QFile::exists(dir.filePath(".a.bin.part")));
    }
};

QTEST_GUILESS_MAIN(TestUploadJob)
#include "tst_uploadjob.moc"
