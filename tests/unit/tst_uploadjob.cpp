// SPDX-License-Identifier: Apache-2.0
// An upload ended while one of its workers runs: a splice round, or the commit's sync, rename and
// folder sync.
#include "DataConnection.h"
#include "DataEventsLog.h"
#include "PartialFile.h"
#include "SyncWorkers.h"

#include <fcntl.h>
#include <QDir>
#include <QTcpServer>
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
    // Before the rename, an upload ended keeps what arrived for resuming and leaves the earlier
    // file alone; from the rename on, the file is in place whole, though no answer comes.
    void endedWhileAWorkerRuns_data()
    {
        QTest::addColumn<WorkerStage>("stage");
        QTest::addColumn<Ending>("ending");
        const std::pair<const char *, WorkerStage> stages[] = {
            {"splice round", WorkerStage::Round},
            {"file sync", WorkerStage::Sync},
            {"folder sync", WorkerStage::FolderSync}};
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
        const QByteArray earlier("an earlier file of the name");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
        }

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
        if (stage != WorkerStage::Round)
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
            QVERIFY(connection->isStored() && connection->replaced());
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
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        if (stage == WorkerStage::FolderSync) {
            QCOMPARE(contents(target), payload);  // renamed into place before the abort
            QCOMPARE(left, QStringList{"a.bin"});
            if (connection)  // the owner records it as stored, over the earlier file
                QVERIFY(connection->isStored() && connection->replaced());
            return;
        }
        // What arrived is kept for resuming, and the earlier file stays as it was.
        QCOMPARE(contents(target), earlier);
        const QByteArray kept = contents(part);
        QVERIFY(!kept.isEmpty());
        QVERIFY(payload.startsWith(kept));
        if (stage == WorkerStage::Sync)
            QCOMPARE(kept.size(), payload.size());
        if (connection) {  // the count the transfer log reads: the aborted round's bytes are in it
            QCOMPARE(connection->received(), qint64(kept.size()));
            QVERIFY(!connection->isStored());
        }
        QCOMPARE(left.size(), 2);  // no private file stays
    }

    // A client killed outright closes its data connection just as a finished one does: its
    // control connection, closed by the time the data are synced, says the upload did not end.
    void clientGoneByTheRename_keepsThePartialFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("a.bin");
        const QByteArray payload = pattern(300 * 1024, 5);
        QTcpServer controlListener;
        QVERIFY(controlListener.listen(Loopback));
        QTcpSocket clientControl;
        clientControl.connectToHost(Loopback, controlListener.serverPort());
        QVERIFY(controlListener.waitForNewConnection(10000));
        QTcpSocket *control = controlListener.nextPendingConnection();

        DataEventsLog events;
        DataConnection connection(events);
        Gate gate(WorkerStage::Sync);
        connection.setWorkerGate(gate.hook());
        events.onReceived = [&] { connection.commitUpload(control->socketDescriptor()); };
        const auto port = connection.listen(Loopback, Loopback);
        QVERIFY(port);
        connection.startUpload(UploadTarget::at(target), false);
        QTcpSocket client;
        client.connectToHost(Loopback, *port);
        QVERIFY(client.waitForConnected(10000));
        client.write(payload);
        client.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 10000);
        clientControl.abort();
        QTest::qWait(50);  // the close reaches the server's end of the connection
        gate.release();

        QTRY_COMPARE_WITH_TIMEOUT(events.count("uploadUnconfirmed"), 1, 10000);
        QCOMPARE(events.names,
                 QStringList({"uploadOpened", "uploadReceived", "uploadUnconfirmed"}));
        QVERIFY(events.keptPartial);
        QVERIFY(!QFile::exists(target));
        QCOMPARE(contents(dir.filePath(".a.bin.part")), payload);
        QVERIFY(!connection.isStored() && !connection.isBusy());
    }
};

QTEST_GUILESS_MAIN(TestUploadJob)
#include "tst_uploadjob.moc"
