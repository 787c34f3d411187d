// SPDX-License-Identifier: Apache-2.0
// What a client is shown of its own uploads: only while they are as it left them, and within
// bounds.
#include "OwnUploads.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestOwnUploads : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    static QStringList names(const QList<ListedFile> &files)
    {
        QStringList listed;
        for (const ListedFile &file : files)
            listed.append(QString::fromUtf8(file.name));
        return listed;
    }

private slots:
    void init() { QVERIFY(dir.isValid()); }

    void shownOnlyToItsClientWhileUnchanged()
    {
        OwnUploads own;
        own.add("127.0.0.1", "bob", "/", "b.bin", write("b.bin", "bb"));
        own.add("127.0.0.1", " bob", "/", "a.bin", write("a.bin", "a"));
        own.add("127.0.0.1", "bob", "/", "gone.bin", write("gone.bin", "g"));
        own.add("127.0.0.1", "bob", "/", "never.bin", dir.filePath("never.bin"));
        QVERIFY(QFile::remove(dir.filePath("gone.bin")));
        QCOMPARE(names(own.filesIn("127.0.0.1", "bob", "/")), QStringList({"a.bin", "b.bin"}));
        QCOMPARE(names(own.filesIn("127.0.0.2", "bob", "/")), QStringList());
        QCOMPARE(names(own.filesIn("127.0.0.1", "alice", "/")), QStringList());
        QCOMPARE(names(own.filesIn("127.0.0.1", "bob", "/other")), QStringList());
        QCOMPARE(own.file("127.0.0.1", "bob", "/", "b.bin")->facts.size, 2);

        // Replaced by another upload: a new file under the same name.
        QVERIFY(QFile::remove(dir.filePath("b.bin")));
        write("b.bin", "bbb");
        QVERIFY(!own.file("127.0.0.1", "bob", "/", "b.bin"));
        write("a.bin", "longer");
        QCOMPARE(names(own.filesIn("127.0.0.1", "bob", "/")), QStringList());
    }

    // A digest read while the name was stored again, or the file changed, belongs to neither.
    void digestReadLaterKeptOnlyForTheRecordItWasReadFrom()
    {
        OwnUploads own;
        own.add("::1", "bob", "/", "d.bin", write("d.bin", "dd"));
        const auto before = own.digest("::1", "bob", "/", "d.bin");
        QVERIFY(before && before->sha256.isEmpty());
        QCOMPARE(before->file, dir.filePath("d.bin"));
        QVERIFY(own.keepDigest("::1", "bob", "/", "d.bin", before->order, "aa"));
        QCOMPARE(own.digest("::1", "bob", "/", "d.bin")->sha256, QByteArray("aa"));

        own.add("::1", "bob", "/", "d.bin", write("d.bin", "ddd"));
        QVERIFY(!own.keepDigest("::1", "bob", "/", "d.bin", before->order, "bb"));
        const auto again = own.digest("::1", "bob", "/", "d.bin");
        QVERIFY(again && again->sha256.isEmpty());
        write("d.bin", "changed");
        QVERIFY(!own.keepDigest("::1", "bob", "/", "d.bin", again->order, "cc"));
        QVERIFY(!own.digest("::1", "bob", "/", "d.bin"));

        own.add("::1", "bob", "/", "p.bin", write(".p.bin.part", "p"),
                QDateTime::currentDateTime());
        QVERIFY(!own.digest("::1", "bob", "/", "p.bin"));
    }

    void partialFileShownWithTheTimeGiven()
    {
        OwnUploads own;
        const QDateTime began = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
        own.add("::1", "bob", "/", "c.bin", write(".c.bin.part", "ccc"), began);
        const auto file = own.file("::1", "bob", "/", "c.bin");
        QVERIFY(file);
        QCOMPARE(file->facts.size, 3);
        QCOMPARE(file->facts.modified, began);
    }

    void oldestFilesAndClientsForgottenPastTheBounds()
    {
        OwnUploads own;
        const QString path = write("x.bin", "x");
        for (qsizetype i = 0; i <= OwnUploads::PerClient; ++i)
            own.add("10.0.0.1", "bob", "/", QString::number(i), path);
        QVERIFY(!own.file("10.0.0.1", "bob", "/", "0"));
        QVERIFY(own.file("10.0.0.1", "bob", "/", "1"));
        QCOMPARE(own.filesIn("10.0.0.1", "bob", "/").size(), OwnUploads::PerClient);

        for (qsizetype i = 0; i < OwnUploads::Clients; ++i)
            own.add("10.0.1.1", QString::number(i), "/", "x.bin", path);
        QVERIFY(!own.file("10.0.0.1", "bob", "/", "1"));
        QVERIFY(own.file("10.0.1.1", "0", "/", "x.bin"));
    }
};

QTEST_GUILESS_MAIN(TestOwnUploads)
#include "tst_ownuploads.moc"
