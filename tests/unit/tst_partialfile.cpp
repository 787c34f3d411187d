// SPDX-License-Identifier: Apache-2.0
// Partial files: their names, resuming from them, uploads of one name at once, the sweep and the
// bound on what one address keeps.
#include "PartialFile.h"
#include "PartialLedger.h"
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

    void sweep_removesOnlyOldUnclaimedPartialFilesTheProgramMade()
    {
        QTemporaryDir outside;
        // Marked and old, as if made by the program: only a link leads there.
        const QString victim = outside.filePath(".victim.bin.part");
        QVERIFY(writeFile(victim, "the operator's"));
        QVERIFY(QDir(dir_.path()).mkpath("sub/.hidden"));
        QVERIFY(QFile::link(outside.path(), dir_.filePath("sub/linked")));
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime old = now.addDays(-8);
        enum Kind { Marked, Foreign, Link };
        const struct {
            const char *name;
            Kind kind;
            QDateTime written;
            bool removed;
        } cases[] = {
            {".old.bin.part", Marked, old, true},
            {"sub/.hidden/.old.bin.part-a1B2c3", Marked, old, true},
            {".held.bin.part", Marked, old, false},
            {".fresh.bin.part", Marked, now.addDays(-6), false},
            {"old.bin", Marked, old, false},
            {"sub/old.part", Marked, old, false},
            {".foreign.bin.part", Foreign, old, false},  // the same name, not made by the program
            {".bait.part", Link, old, false},            // a link to a file outside
        };
        for (const auto &c : cases) {
            const QString path = dir_.filePath(c.name);
            if (c.kind == Link) {
                QVERIFY(QFile::link(victim, path));
                continue;
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (c.kind == Marked)
                QVERIFY(PartialFile::mark(file.handle()));
            QVERIFY(file.setFileTime(c.written, QFileDevice::FileModificationTime));
        }
        QFile outsideOld(victim);
        QVERIFY(outsideOld.open(QIODevice::ReadWrite));
        QVERIFY(PartialFile::mark(outsideOld.handle()));
        QVERIFY(outsideOld.setFileTime(old, QFileDevice::FileModificationTime));
        outsideOld.close();
        // Held as an upload that writes it holds it: the sweep of any process leaves it alone.
        const auto held = PartialFile::claim(UploadTarget::at(dir_.filePath("held.bin")));
        QVERIFY(held);
        const QStringList removed = PartialFile::sweep(dir_.path(), now.addDays(-7));
        for (const auto &c : cases) {
            QCOMPARE(removed.contains(dir_.filePath(c.name)), c.removed);
            QCOMPARE(QFileInfo(dir_.filePath(c.name)).exists() ||
                         QFileInfo(dir_.filePath(c.name)).isSymLink(),
                     !c.removed);
        }
        QCOMPARE(removed.size(), 2);
        QCOMPARE(readAll(victim), QByteArray("the operator's"));
        QVERIFY(QFile::remove(dir_.filePath(".bait.part")));
        QVERIFY(QDir(dir_.filePath("sub")).removeRecursively());
    }

    // A link put under a partial file's name is nothing to resume from, and is never written.
    void linkUnderPartialName_isNoPartialFile()
    {
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim");
        QVERIFY(writeFile(victim, "outside"));
        QVERIFY(QFile::link(victim, partialPath()));
        const UploadTarget target = UploadTarget::at(target_);
        QCOMPARE(PartialFile::partialSize(target), -1);
        QCOMPARE(PartialFile::resumableSize(target), std::nullopt);
        QCOMPARE(UploadStore().resume(target, 3), UploadStore::Resume::NoPartialFile);
        UploadFile upload;
        QVERIFY(!openUpload(upload, target_));
        QVERIFY(!upload.write("new"));
        QVERIFY(!upload.commit());
        QCOMPARE(readAll(target_), QByteArray("new"));
        QCOMPARE(readAll(victim), QByteArray("outside"));
        QVERIFY(QFileInfo(partialPath()).isSymLink());
        QVERIFY(QFile::remove(partialPath()));
    }

    // A disk that ran out during a resume takes back only what that resume added.
    void giveBack_keepsWhatAResumeWentOnFrom()
    {
        UploadFile upload;
        QVERIFY(!openUpload(upload, target_));
        QVERIFY(!upload.write("part"));
        upload.close();
        QVERIFY(!openUpload(upload, target_, 4));
        QVERIFY(!upload.write("more"));
        upload.giveBack();
        QCOMPARE(readAll(partialPath()), QByteArray("part"));
        QVERIFY(!PartialFile::isClaimed(UploadTarget::at(target_)));

        // A fresh upload has nothing earlier to keep.
        QVERIFY(!openUpload(upload, target_));
        QVERIFY(!upload.write("fresh"));
        upload.giveBack();
        QCOMPARE(files(), QStringList{});
    }

    void ledger_keepsEachAddressWithinItsBoundOldestFirst()
    {
        // Small files, each counted as the least a partial file counts.
        constexpr qint64 Least = PartialLedger::LeastCharge;
        PartialLedger ledger;
        ledger.setBound(Least * 5 / 2);
        auto cut = [&](const char *address, const QString &name, const QByteArray &bytes) {
            UploadFile upload;
            if (openUpload(upload, dir_.filePath(name)) || upload.write(bytes))
                return QStringList{"<not written>"};
            upload.close();
            return ledger.kept(QString::fromLatin1(address), UploadTarget::at(dir_.filePath(name)));
        };
        QCOMPARE(cut("192.0.2.1", "a", "aaaa"), QStringList{});
        QCOMPARE(cut("192.0.2.1", "b", "bbbb"), QStringList{});
        QCOMPARE(cut("192.0.2.2", "other", "12345678"), QStringList{});  // another address's own
        QCOMPARE(cut("192.0.2.1", "c", "cccc"), QStringList{"/a"});
        QCOMPARE(ledger.keptBy("192.0.2.1"), 2 * Least);
        // One being resumed stays, and the next oldest goes in its place.
        const auto resuming = PartialFile::claim(UploadTarget::at(dir_.filePath("b")));
        QVERIFY(resuming);
        QCOMPARE(cut("192.0.2.1", "d", "dddd"), QStringList{"/c"});
        QCOMPARE(files(), QStringList({".b.part", ".d.part", ".other.part"}));
        // A partial file stored whole leaves the book.
        ledger.forget(UploadTarget::at(dir_.filePath("d")));
        QVERIFY(QFile::remove(dir_.filePath(".d.part")));
        QCOMPARE(ledger.keptBy("192.0.2.1"), Least);
        QCOMPARE(ledger.keptBy("192.0.2.2"), Least);
        // One removed by other hands leaves the book too, though its address never comes back.
        QVERIFY(QFile::remove(dir_.filePath(".other.part")));
        ledger.forgetGone();
        QCOMPARE(ledger.size(), 1);
    }

    void ledger_defaultBound_data()
    {
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<qint64>("bound");
        const qint64 G = qint64(1) << 30;
        QTest::newRow("default on a small disk")
            << qint64(-1) << (qint64(64) << 20) << (qint64(16) << 20);
        QTest::newRow("default on a large disk") << qint64(-1) << 100 * G << G;
        QTest::newRow("set") << qint64(5000) << 100 * G << qint64(5000);
        QTest::newRow("none") << qint64(0) << 100 * G << qint64(0);
    }

    void ledger_defaultBound()
    {
        QFETCH(qint64, setting);
        QFETCH(qint64, diskSize);
        QFETCH(qint64, bound);
        QCOMPARE(PartialLedger::boundOn(setting, diskSize), bound);
    }
};

QTEST_GUILESS_MAIN(TestPartialFile)
#include "tst_partialfile.moc"
