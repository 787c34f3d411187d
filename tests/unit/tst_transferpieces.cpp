// SPDX-License-Identifier: Apache-2.0
// Listing lines, ASCII line ends and atomic upload files.
#include "AsciiDecoder.h"
#include "FolderSync.h"
#include "Listing.h"
#include "SocketSplice.h"
#include "StorageGuard.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

class TestTransferPieces : public QObject {
    Q_OBJECT
private slots:
    void listingLine_hasTheFixedFormat()
    {
        const QDateTime when(QDate(2006, 7, 20), QTime(15, 55));
        QCOMPARE(Listing::line("photos", when),
                 QByteArray("drwxrwxrwx  1 anonymou_ftp ftp             0 Jul 20 15:55 photos\r\n"));
    }

    static QList<QByteArray> wholeListing(const QString &folder, const QDateTime &when,
                                          qsizetype chunk, ListingStyle style = ListingStyle::Long)
    {
        ListingStream stream(folder, when, style);
        QList<QByteArray> lines;
        while (true) {
            const QByteArray piece = stream.take(chunk);
            if (piece.isEmpty())
                return lines;
            for (const QByteArray &line : piece.split('\n'))
                if (!line.isEmpty())
                    lines.append(line + '\n');
        }
    }

    void listing_onlySubdirectoriesSortedWithoutLineBreakNames()
    {
        QTemporaryDir dir;
        for (const char *name : {"b", "a", "with\nnewline"})
            QVERIFY(QDir(dir.path()).mkdir(name));
        QFile file(dir.filePath("file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QDateTime when(QDate(2006, 1, 2), QTime(3, 4));
        const QList<QByteArray> expected{Listing::line("a", when), Listing::line("b", when)};
        QCOMPARE(wholeListing(dir.path(), when, 1), expected);
        QCOMPARE(wholeListing(dir.path(), when, 1 << 20), expected);
        QCOMPARE(wholeListing(dir.filePath("missing"), when, 1 << 20), QList<QByteArray>{});
        QCOMPARE(wholeListing(dir.path(), when, 1, ListingStyle::NamesOnly),
                 (QList<QByteArray>{"a\r\n", "b\r\n"}));
    }

    // MLSD's lines: each folder's own facts, read from the disk, before its name.
    void machineListing_givesEachFolderItsFacts()
    {
        QTemporaryDir dir;
        for (const char *name : {"b", "a"})
            QVERIFY(QDir(dir.path()).mkdir(name));
        QFile file(dir.filePath("file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QList<QByteArray> expected;
        for (const char *name : {"a", "b"}) {
            const auto facts = folderFacts(QFile::encodeName(dir.filePath(name)));
            QVERIFY(facts);
            QCOMPARE(facts->modified, QFileInfo(dir.filePath(name)).lastModified().toUTC());
            expected.append(Listing::facts(*facts) + ' ' + name + "\r\n");
        }
        QVERIFY(expected[0] != expected[1]);
        const QDateTime when(QDate(2006, 1, 2), QTime(3, 4));
        QCOMPARE(wholeListing(dir.path(), when, 1, ListingStyle::Machine), expected);
        QVERIFY(!folderFacts(QFile::encodeName(dir.filePath("missing"))));
    }

    void facts_areWrittenAsMachineListingsRead()
    {
        const FolderFacts facts{QDateTime(QDate(2026, 12, 3), QTime(4, 5, 6, 789), Qt::UTC),
                                4096, "803g2a"};
        QCOMPARE(Listing::facts(facts),
                 QByteArray("type=dir;modify=20261203040506;size=4096;unique=803g2a;"));
    }

    // The bytes of a whole listing, in one piece and in pieces of every size: names sorted as
    // Qt's strings sort them (a character beyond U+FFFF before U+FF21), links to folders listed,
    // a name's part before a backslash cut off, a name that is no UTF-8 left out (no client could
    // name it back).
    void listing_bytesOfEveryKindOfName()
    {
#ifdef Q_OS_WIN
        QSKIP("Names with a backslash, and links made without privileges, need a Unix file system");
#endif
        QTemporaryDir dir;
        QDir folder(dir.path());
        for (const QString &name :
             {u"b"_s, u"a"_s, u"B"_s, u".hidden"_s, u"\u00e9"_s, u"\U0001F600"_s, u"\uFF21"_s,
              u"a\\b"_s, u"longname1"_s, u"longname"_s, u"longname0"_s})
            QVERIFY(folder.mkdir(name));
        QVERIFY(QFile::link(folder.filePath("a"), folder.filePath("link")));
        QVERIFY(QFile::link(folder.filePath("missing"), folder.filePath("dangling")));
        QFile file(folder.filePath("file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(file.fileName(), folder.filePath("file link")));
        const QList<QByteArray> names = QByteArray(
                                            ".hidden B a b b link longname longname0 longname1 "
                                            "\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbc\xa1")
                                            .split(' ');
#ifdef Q_OS_UNIX
        // Qt cannot name it, to list it or to remove it with the rest.
        const QByteArray bad = QFile::encodeName(folder.filePath("bad")) + '\xff';
        QCOMPARE(::mkdir(bad.constData(), 0755), 0);
        const auto removeBad = qScopeGuard([&] { ::rmdir(bad.constData()); });
#endif
        const QDateTime when(QDate(2024, 2, 29), QTime(23, 59));
        for (const ListingStyle style : {ListingStyle::Long, ListingStyle::NamesOnly}) {
            const QByteArray start = style == ListingStyle::Long
                                         ? "drwxrwxrwx  1 anonymou_ftp ftp             0 Feb 29 23:59 "
                                         : "";
            QByteArray expected;
            for (const QByteArray &name : names)
                expected += start + name + "\r\n";
            for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(1) << 16}) {
                ListingStream stream(dir.path(), when, style);
                QByteArray listing;
                while (true) {
                    const QByteArray piece = stream.take(chunk);
                    if (piece.isEmpty())
                        break;
                    listing += piece;
                }
                QCOMPARE(listing, expected);
            }
        }
    }

    void listing_ofAFolderTooLargeToSortHasEveryFolderOnce()
    {
        QTemporaryDir dir;
        const qsizetype count = ListingStream::SortedLimit + 5;
        for (qsizetype i = 0; i < count; ++i)
            QVERIFY(QDir(dir.path()).mkdir(QString::number(i)));
        const QDateTime when(QDate(2006, 1, 2), QTime(3, 4));
        QList<QByteArray> lines = wholeListing(dir.path(), when, 4096);
        QCOMPARE(lines.size(), count);
        std::sort(lines.begin(), lines.end());
        QCOMPARE(std::adjacent_find(lines.cbegin(), lines.cend()), lines.cend());
    }

    void parsadirlettura_takesTheLastPart()
    {
        const auto last = [](QByteArrayView path) {
            return Listing::parsadirlettura(path).toByteArray();
        };
        QCOMPARE(last("C:\\ftp\\photos"), QByteArray("photos"));
        QCOMPARE(last("/srv/up/a"), QByteArray("a"));
        QCOMPARE(last("/srv/up/\xc3\xa9t\xc3\xa9"), QByteArray("\xc3\xa9t\xc3\xa9"));
    }

    void ascii_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("CR LF becomes LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
        QTest::newRow("bare LF kept") << QByteArray("a\nb") << QByteArray("a\nb");
        QTest::newRow("bare CR kept") << QByteArray("a\rb") << QByteArray("a\rb");
        QTest::newRow("final CR kept") << QByteArray("a\r") << QByteArray("a\r");
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\n") << QByteArray("a\r\n");
        QTest::newRow("nothing added") << QByteArray("abc") << QByteArray("abc");
    }
    void ascii()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, stored);
#ifdef Q_OS_WIN
        stored = input;
#endif
        // Same result whole and split at every offset, since a CR LF can straddle two packets.
        for (qsizetype cut = 0; cut <= input.size(); ++cut) {
            AsciiDecoder decoder;
            QByteArray out = decoder.decode(input.left(cut));
            out += decoder.decode(QByteArray());
            out += decoder.decode(input.mid(cut));
            out += decoder.finish();
            QCOMPARE(out, stored);
        }
    }

    void uploadFile_replacesTargetOnlyOnCommit()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("a.bin");
        QVERIFY(writeFile(target, "earlier content, longer"));
        UploadFile upload;
        QVERIFY(!openUpload(upload, target));
        QVERIFY(!upload.write("new"));
        QCOMPARE(readAll(target), QByteArray("earlier content, longer"));
        upload.close();  // cut short: what arrived waits beside the target
        QCOMPARE(readAll(target), QByteArray("earlier content, longer"));
        QCOMPARE(readAll(dir.filePath(".a.bin.part")), QByteArray("new"));

        QVERIFY(!openUpload(upload, target));
        QVERIFY(!upload.write("new"));
        QVERIFY(!upload.commit());
        QCOMPARE(readAll(target), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});
    }

    void uploadFile_getsTheModeOfANewFileNotThatOfTheFileItReplaces()
    {
        QTemporaryDir dir;
        // What this process gives a file it creates: the mode every upload must have.
        QFile fresh(dir.filePath("fresh"));
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        const QFileDevice::Permissions newFile = fresh.permissions();
        using P = QFileDevice::Permission;
        const QFileDevice::Permissions executable =
            P::ExeOwner | P::ExeUser | P::ExeGroup | P::ExeOther;
        const QString target = dir.filePath("tool.sh");
        for (const QFileDevice::Permissions earlier :
             {newFile | executable, QFileDevice::Permissions(P::ReadOwner | P::ReadUser),
              QFileDevice::Permissions()}) {
            QFile::remove(target);
            if (earlier) {
                QFile old(target);
                QVERIFY(old.open(QIODevice::WriteOnly));
                QVERIFY(old.setPermissions(earlier));
            }
            UploadFile upload;
            QVERIFY(!openUpload(upload, target));
            QVERIFY(!upload.write("#!/bin/sh\n"));
            QVERIFY(!upload.commit());
            QCOMPARE(QFile::permissions(target), newFile);
        }
    }

    void uploadFile_errors()
    {
        QTemporaryDir dir;
        UploadFile upload;
        QCOMPARE(openUpload(upload, dir.filePath("missing/a.bin"))->number,
                 SystemError::PathNotFound);
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const auto intoFolder = openUpload(upload, dir.filePath("sub"));
        QVERIFY(intoFolder && intoFolder->number != SystemError::PathNotFound);
        QVERIFY(!upload.isOpen());
    }

    void uploadFile_takesSplicedBytesAfterWrittenOnes_data()
    {
        QTest::addColumn<QByteArray>("earlier");  // in the partial file, resumed from
        QTest::addColumn<QByteArray>("written");  // through write(), still in the file's buffer
        QTest::addColumn<int>("sent");            // through the socket
        constexpr int MiB = 1 << 20;
        QTest::newRow("fresh, several pipes full") << QByteArray() << QByteArray() << 3 * MiB + 5;
        QTest::newRow("after written bytes") << QByteArray() << QByteArray("head") << 100000;
        QTest::newRow("resumed: after the partial file's bytes")
            << QByteArray(1000, 'e') << QByteArray("h") << 3 * MiB + 5;
        QTest::newRow("nothing sent") << QByteArray(10, 'e') << QByteArray("h") << 0;
    }
    void uploadFile_takesSplicedBytesAfterWrittenOnes()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, written);
        QFETCH(int, sent);
        QTemporaryDir dir;
        const QString target = dir.filePath("a.bin");
        if (!earlier.isEmpty())
            QVERIFY(writeFile(dir.filePath(".a.bin.part"), earlier));
        UploadFile upload;
        QVERIFY(!openUpload(upload, target, earlier.size()));
        QVERIFY(!upload.write(written));
        SocketSplice splice;
        if (!splice.open(upload.appendHandle()))
            QSKIP("no splicing on this platform");

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();
        QVERIFY(client.waitForConnected(5000));
        // No event loop runs, so Qt reads nothing of peer: every byte goes through the splice.
        QByteArray data(sent, 0);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(data.data()), sent / 4);
        qsizetype queued = 0;
        QElapsedTimer waited;
        waited.start();
        SocketSplice::Result result;
        do {
            QVERIFY2(waited.elapsed() < 20000, "the splice never saw the end");
            if (queued < data.size()) {
                queued += client.write(data.mid(queued, 256 * 1024));
            } else if (client.bytesToWrite() == 0 &&
                       client.state() == QAbstractSocket::ConnectedState) {
                client.disconnectFromHost();
            }
            if (client.state() == QAbstractSocket::ConnectedState)
                client.waitForBytesWritten(10);
            result = splice.move(peer->socketDescriptor(), 1 << 20);
            QVERIFY(result.status != SocketSplice::Status::SocketFailed);
            QVERIFY(result.status != SocketSplice::Status::FileFailed);
            upload.appended(result.moved);
        } while (result.status != SocketSplice::Status::Ended);
        QCOMPARE(upload.size(), earlier.size() + written.size() + sent);
        QVERIFY(!upload.commit());
        QCOMPARE(readAll(target), earlier + written + data);
    }

    void storageGuard_spaceToKeep_data()
    {
        QTest::addColumn<qint64>("minFreeSpace");
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<qint64>("kept");
        constexpr qint64 GiB = qint64(1) << 30;
        QTest::newRow("default on a large disk: 1 GiB") << qint64(-1) << 100 * GiB << GiB;
        QTest::newRow("default on a small disk: 5 %") << qint64(-1) << 10 * GiB << GiB / 2;
        QTest::newRow("given") << qint64(4096) << 100 * GiB << qint64(4096);
        QTest::newRow("zero: none") << qint64(0) << 100 * GiB << qint64(0);
    }
    void storageGuard_spaceToKeep()
    {
        QFETCH(qint64, minFreeSpace);
        QFETCH(qint64, diskSize);
        QFETCH(qint64, kept);
        QCOMPARE(StorageGuard::spaceToKeep(minFreeSpace, diskSize), kept);
    }

    void storageGuard_checksSizeEveryWriteAndSpaceEveryStep()
    {
        QTemporaryDir dir;
        const qint64 allOfIt = QStorageInfo(dir.path()).bytesTotal();
        StorageGuard guard;
        guard.setLimits(0, 3 * StorageGuard::CheckStep);
        QVERIFY(guard.hasRoom(dir.path()));
        guard.begin(dir.path());
        QCOMPARE(guard.check(3 * StorageGuard::CheckStep), StorageVerdict::Fits);
        QCOMPARE(guard.check(3 * StorageGuard::CheckStep + 1), StorageVerdict::TooLarge);

        guard.setLimits(allOfIt, 0);  // no disk has all of itself free
        QVERIFY(!guard.hasRoom(dir.path()));
        guard.begin(dir.path());
        QCOMPARE(guard.check(StorageGuard::CheckStep - 1), StorageVerdict::Fits);
        QCOMPARE(guard.check(StorageGuard::CheckStep), StorageVerdict::NoSpace);
        QVERIFY(StorageGuard().hasRoom(dir.filePath("missing")));  // the write will tell
    }

    // A sync that was already running when a file was renamed may have read the folder before
    // the rename: the files renamed meanwhile all wait for the next one, and share it.
    void folderSync_requestsMadeDuringASyncShareTheNextOne()
    {
        QTemporaryDir dir, other;
        FolderSync &sync = FolderSync::shared();
        const quint64 before = sync.started();
        QStringList answers;
        QObject receiver;
        const auto answer = [&](const char *name) {
            return [&answers, name](int error) { answers << name + QString::number(error); };
        };
        sync.request(dir.path(), &receiver, answer("first"));
        sync.request(dir.path(), &receiver, answer("second"));
        sync.request(other.path(), &receiver, answer("elsewhere"));
        {
            QObject gone;  // an upload ended before its sync did
            sync.request(dir.path(), &gone, answer("gone"));
        }
        sync.request(dir.path(), &receiver, answer("third"));
        QTRY_COMPARE(answers.size(), 4);
        QCOMPARE(sync.started() - before, quint64(3));
        answers.removeOne(QStringLiteral("elsewhere0"));  // its own folder, its own sync
        QCOMPARE(answers, (QStringList{"first0", "second0", "third0"}));
        QTest::qWait(50);
        QCOMPARE(answers.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestTransferPieces)
#include "tst_transferpieces.moc"
