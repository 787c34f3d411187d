// SPDX-License-Identifier: Apache-2.0
// The transfer log's xferlog lines, and that the file is only ever appended to.
#include "TransferLog.h"

#include <QTemporaryDir>
#include <QTest>

class TransferLogTest : public QObject {
    Q_OBJECT

    static UploadRecord record(qint64 ms, UploadRecord::Result result)
    {
        UploadRecord r;
        r.started = QDateTime(QDate(2026, 12, 6), QTime(4, 5, 1));
        r.ended = r.started.addMSecs(ms);
        r.client = QStringLiteral("192.0.2.7:40112");
        r.user = QStringLiteral("bob");
        r.path = QStringLiteral("/photos/a.jpg");
        r.hostPath = QStringLiteral("/srv/drop/photos/a.jpg");
        r.bytes = 1048576;
        r.result = result;
        return r;
    }

private slots:
    void line_data()
    {
        using R = UploadRecord::Result;
        QTest::addColumn<UploadRecord>("record");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray tail = " b _ i a bob ftp 0 * c\n";
        QTest::newRow("stored, 8 s, the client's path")
            << record(8000, R::Stored)
            << "Sun Dec  6 04:05:09 2026 8 192.0.2.7 1048576 /photos/a.jpg" + tail;
        QTest::newRow("replaced counts as complete")
            << record(8000, R::Replaced)
            << "Sun Dec  6 04:05:09 2026 8 192.0.2.7 1048576 /photos/a.jpg" + tail;
        QTest::newRow("under a second is 1, not 0")
            << record(200, R::Stored)
            << "Sun Dec  6 04:05:01 2026 1 192.0.2.7 1048576 /photos/a.jpg" + tail;
        QTest::newRow("part of a second rounds up")
            << record(2001, R::Stored)
            << "Sun Dec  6 04:05:03 2026 3 192.0.2.7 1048576 /photos/a.jpg" + tail;

        UploadRecord cut = record(61000, R::Discarded);
        cut.client = QStringLiteral("[2001:db8::7]:40112");
        cut.ascii = true;
        cut.bytes = 12;
        cut.reason = QStringLiteral("the client went away");
        QTest::newRow("discarded, ascii, IPv6")
            << cut
            << QByteArray(
                   "Sun Dec  6 04:06:02 2026 61 2001:db8::7 12 /photos/a.jpg "
                   "a _ i a bob ftp 0 * i\n");

        UploadRecord odd = record(1000, R::Stored);
        odd.path = QString::fromUtf8("/my photo\t\x1b[2J\u2028\u00e9t\u00e9.jpg");
        odd.user = QStringLiteral("Bob Smith");
        QTest::newRow("spaces and controls become _, other text stays")
            << odd
            << QByteArray(
                   "Sun Dec  6 04:05:02 2026 1 192.0.2.7 1048576 "
                   "/my_photo__[2J_\xc3\xa9t\xc3\xa9.jpg b _ i a Bob_Smith ftp 0 * c\n");

        UploadRecord nameless = record(1000, R::Stored);
        nameless.user.clear();
        QTest::newRow("an empty field still takes its place")
            << nameless
            << QByteArray(
                   "Sun Dec  6 04:05:02 2026 1 192.0.2.7 1048576 /photos/a.jpg "
                   "b _ i a _ ftp 0 * c\n");
    }

    void line()
    {
        QFETCH(UploadRecord, record);
        QFETCH(QByteArray, expected);
        QCOMPARE(TransferLog::line(record), expected);
    }

    void open_appendsToWhatEarlierRunsWrote()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("xferlog"));
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run's line\n");
        earlier.close();

        const UploadRecord one = record(1000, UploadRecord::Result::Stored);
        const UploadRecord two = record(1000, UploadRecord::Result::Discarded);
        for (const UploadRecord &r : {one, two}) {
            TransferLog log;  // opened again for each, as by two runs of the program
            QVERIFY(log.open(path));
            QVERIFY(!log.write(r));
            // On disk at once, before the log is closed: a reader following the file sees it.
            QFile reader(path);
            QVERIFY(reader.open(QIODevice::ReadOnly));
            QVERIFY(reader.readAll().endsWith(TransferLog::line(r)));
        }
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.readAll(),
                 "an earlier run's line\n" + TransferLog::line(one) + TransferLog::line(two));
    }

    void open_failsWhereNoFileCanBe()
    {
        QTemporaryDir dir;
        TransferLog log;
        QVERIFY(!log.open(dir.filePath(QStringLiteral("missing/xferlog"))));
        QVERIFY(!log.errorString().isEmpty());
        QVERIFY(!log.write(record(1000, UploadRecord::Result::Stored)));  // closed: nothing to do
    }
};

QTEST_GUILESS_MAIN(TransferLogTest)
#include "tst_transferlog.moc"
