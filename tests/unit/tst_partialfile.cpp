// Partial files: their names, resuming from them, uploads of one name at once, the weekly sweep.
#include "PartialFile.h"
#include "TestFiles.h"
#include "UploadStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestPartialFile : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString target_;

    QString partialPath() const { return dir_.filePath(".a.bin.part"); }

    QStringList files() const
    {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private slots:
    void init()
    {
        for (const QString &name : files())
            QVERIFY(QFile::remove(dir_.filePath(name)));
        target_ = dir_.filePath("a.bin");
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("partial");
        QTest::newRow("partial file") << ".a.bin.part" << true;
        QTest::newRow("private file") << ".a.bin.part-a1B2c3" << true;
        QTest::newRow("other case") << ".A.BIN.PART" << true;
        QTest::newRow("trailing dot and blank, dropped by some systems") << ".a.bin.part. " << true;
        QTest::newRow("a hidden name's partial file") << "..profile.part" << true;
        QTest::newRow("not hidden") << "a.bin.part" << false;
        QTest::newRow("no name before the suffix") << ".part" << false;
        QTest::newRow("private tag too short") << ".a.bin.part-abc" << false;
        QTest::newRow("suffix in the middle") << ".a.part.bin" << false;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, partial);
        QCOMPARE(PartialFile::isPartialName(name), partial);
    }

    void resume_data()
    {
        QTest::addColumn<QByteArray>("partial");  // "-": none
        QTest::addColumn<QByteArray>("finished");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("stored");  // "-": refused, and nothing changed
        QTest::newRow("from the partial file")
            << QByteArray("12345") << QByteArray("-") << 3LL << QByteArray("123new");
        QTest::newRow("from the end of the partial file")
            << QByteArray("12345") << QByteArray("abcdefgh") << 5LL << QByteArray("12345new");
        // A finished file is never the start of another upload: nothing of it is copied.
        QTest::newRow("past the partial file, within the finished one")
            << QByteArray("12") << QByteArray("abcdefgh") << 6LL << QByteArray("-");
        QTest::newRow("within the finished file, no partial one")
            << QByteArray("-") << QByteArray("abc") << 3LL << QByteArray("-");
        QTest::newRow("past both")
            << QByteArray("12") << QByteArray("abc") << 4LL << QByteArray("-");
        QTest::newRow("nothing to go on from")
            << QByteArray("-") << QByteArray("-") << 1LL << QByteArray("-");
        QTest::newRow("from scratch over a partial file")
            << QByteArray("12345") << QByteArray("abc") << 0LL << QByteArray("new");
    }
    void resume()
    {
        QFETCH(QByteArray, partial);
        QFETCH(QByteArray, finished);
        QFETCH(qint64, offset);
        QFETCH(QByteArray, stored);
        const QString partialPath = this->partialPath();
        if (partial != "-")
            QVERIFY(writeFile(partialPath, partial));
        if (finished != "-")
            QVERIFY(writeFile(target_, finished));
        const QStringList before = files();
        UploadFile upload;
        const auto error = openUpload(upload, target_, offset);
        if (stored == "-") {
            QCOMPARE(error->number, int(std::errc::invalid_seek));
            QCOMPARE(files(), before);
            QCOMPARE(readAll(partialPath), partial == "-" ? "<missing>" : partial);
            return;
        }
        QVERIFY(!error);
        QVERIFY(!upload.write("new"));
        QCOMPARE(upload.size(), offset + 3);  // the whole file, as the size limit counts it
        // The finished file stays as it was until the resumed upload is whole.
        QCOMPARE(readAll(target_), finished == "-" ? "<missing>" : finished);
        QVERIFY(!upload.commit());
        QCOMPARE(readAll(target_), stored);
        QCOMPARE(files(), QStringList{"a.bin"});
    }

    void cutUpload_keepsWhatArrivedOnly()
    {
        UploadFile upload;
        QVERIFY(!openUpload(upload, target_));
        QVERIFY(!upload.keepsPartial());
        upload.close();
        QCOMPARE(files(), QStringList{});  // nothing to go on from

        QVERIFY(!openUpload(upload, target_));
        QVERIFY(!upload.write("part"));
        QVERIFY(upload.keepsPartial());
        upload.close();
        QCOMPARE(readAll(partialPath()), QByteArray("part"));
        QCOMPARE(PartialFile::resumableSize(UploadTarget::at(target_)), 4);

        // A file that could not be written is not worth resuming.
        QVERIFY(!openUpload(upload, target_, 4));
        QVERIFY(!upload.write("more"));
        upload.discard();
        QCOMPARE(files(), QStringList{});
        QCOMPARE(PartialFile::resumableSize(UploadTarget::at(target_)), std::nullopt);
    }

    void sameNameAtOnce_eachWritesItsOwnFileAndTheLastCommitWins()
    {
        QVERIFY(writeFile(partialPath(), "cut earlier"));
        UploadFile first;
        UploadFile second;
        UploadFile third;
        QVERIFY(!openUpload(first, target_));
        QVERIFY(PartialFile::isClaimed(UploadTarget::at(target_)));
        QVERIFY(!openUpload(second, target_));
        QVERIFY(!openUpload(third, target_));
        // Going on from the partial file another upload is writing is not possible.
        UploadFile resumed;
        QCOMPARE(openUpload(resumed, target_, 3)->number, int(std::errc::device_or_resource_busy));
        QVERIFY(!first.write("first"));
        QVERIFY(!second.write("second"));
        QVERIFY(!third.write("third, cut short"));
        QCOMPARE(files().size(), 3);  // the partial file and two private ones
        QVERIFY(!second.keepsPartial());
        third.close();
        QVERIFY(!second.commit());
        QCOMPARE(readAll(target_), QByteArray("second"));
        QVERIFY(!first.commit());
        QCOMPARE(readAll(target_), QByteArray("first"));
        QCOMPARE(files(), QStringList{"a.bin"});
        QVERIFY(!PartialFile::isClaimed(UploadTarget::at(target_)));
    }

    // Names up to the 255 bytes the store accepts: whole, cut and resumed, and two at once.
    void longestNames_uploadResumeAndShareTheirName()
    {
        for (const qsizetype bytes : {242, 243, 249, 250, 255}) {
            const QString name(bytes, u'n');
            const QString target = dir_.filePath(name);
            QVERIFY(PartialFile::nameFor(name).toUtf8().size() + 7 <= 255);
            QVERIFY(PartialFile::isPartialName(PartialFile::nameFor(name)));
            UploadFile cut;
            QVERIFY(!openUpload(cut, target));
            QVERIFY(!cut.write("cut"));
            cut.close();
            QCOMPARE(PartialFile::resumableSize(UploadTarget::at(target)), 3);
            UploadFile resumed;
            UploadFile other;
            QVERIFY(!openUpload(resumed, target, 3));
            QVERIFY(!openUpload(other, target));  // writes a private file meanwhile
            QVERIFY(!resumed.write(" and the rest"));
            QVERIFY(!other.write("other"));
            QVERIFY(!other.commit());
            QVERIFY(!resumed.commit());
            QCOMPARE(readAll(target), QByteArray("cut and the rest"));
            QCOMPARE(files(), QStringList{name});
            QVERIFY(QFile::remove(target));
        }
    }

    // The store checked the name when the upload began; a link put in place of its folder or of
    // the file itself afterwards must not send the bytes elsewhere.
    void linksSwappedInAfterTheCheck_neverRedirectTheWrite()
    {
        QTemporaryDir outside;
        const QDir root(dir_.path());
        QVERIFY(root.mkpath("d"));
        UploadStore store;
        store.setRoot(root.path());
        const auto resolved = store.resolveUpload({}, QStringLiteral("d/a.bin"));
        const UploadTarget target = std::get<UploadTarget>(resolved);

        QVERIFY(QDir(root.filePath("d")).removeRecursively());
        QVERIFY(QFile::link(outside.path(), root.filePath("d")));
        auto claim = PartialFile::claim(target);
        QVERIFY(!claim);
        UploadFile upload;
        QVERIFY(upload.open(UploadFile::prepare(target, 0, claim), claim, false));
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

        QVERIFY(QFile::remove(root.filePath("d")));
        QVERIFY(root.mkpath("d"));
        claim = PartialFile::claim(target);
        QVERIFY(!upload.open(UploadFile::prepare(target, 0, claim), claim, false));
        QVERIFY(writeFile(outside.filePath("victim"), "untouched"));
        QVERIFY(QFile::link(outside.filePath("victim"), root.filePath("d/a.bin")));
        QVERIFY(!upload.write("new"));
        QVERIFY(!upload.commit());
        QCOMPARE(readAll(outside.filePath("victim")), QByteArray("untouched"));
        QVERIFY(!QFileInfo(root.filePath("d/a.bin")).isSymLink());
        QCOMPARE(readAll(root.filePath("d/a.bin")), QByteArray("new"));
        QVERIFY(QDir(root.filePath("d")).removeRecursively());
    }

    void sweep_removesOnlyOldUnclaimedPartialFiles()
    {
        QVERIFY(QDir(dir_.path()).mkpath("sub/.hidden"));
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime old = now.addDays(-8);
        const struct {
            const char *name;
            QDateTime written;
            bool removed;
        } cases[] = {
            {".old.bin.part", old, true},   {"sub/.hidden/.old.bin.part-a1B2c3", old, true},
            {".held.bin.part", old, false}, {".fresh.bin.part", now.addDays(-6), false},
            {"old.bin", old, false},        {"sub/old.part", old, false},
        };
        for (const auto &c : cases) {
            QFile file(dir_.filePath(c.name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setFileTime(c.written, QFileDevice::FileModificationTime));
        }
        // Held as an upload that writes it holds it: the sweep of any process leaves it alone.
        const auto held = PartialFile::claim(UploadTarget::at(dir_.filePath("held.bin")));
        QVERIFY(held);
        const QStringList removed = PartialFile::sweep(dir_.path(), now.addDays(-7));
        for (const auto &c : cases) {
            QCOMPARE(removed.contains(dir_.filePath(c.name)), c.removed);
            QCOMPARE(QFile::exists(dir_.filePath(c.name)), !c.removed);
        }
        QCOMPARE(removed.size(), 2);
        QVERIFY(QDir(dir_.filePath("sub")).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestPartialFile)
#include "tst_partialfile.moc"
