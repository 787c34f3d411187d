// SPDX-License-Identifier: Apache-2.0
// The tus uploads kept across runs: what a new run takes back, and what it clears away.
#include "PartialFile.h"
#include "TestFiles.h"
#include "TusUploads.h"
#include "UploadStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TusUploadsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    UploadStore store_;
    QString kept_;

    UploadTarget target(const QString &name)
    {
        return std::get<UploadTarget>(store_.resolveUpload({}, name));
    }

    // A partial file as a cut upload leaves it: bytes in it, and the program's mark on it.
    bool leavePartial(const UploadTarget &target, const QByteArray &bytes)
    {
        QFile file(QDir(target.folderPath()).filePath(PartialFile::nameFor(target.name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
               PartialFile::mark(file.handle());
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("root/photos")));
        store_.setRoot(dir_->filePath(QStringLiteral("root")));
        kept_ = dir_->filePath(QStringLiteral("kept"));
    }

    void aNewRun_takesBackTheUpload_atItsPartialFilesSize()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const UploadTarget photo = target(QStringLiteral("/photos/été.jpg"));
        QVERIFY(leavePartial(photo, QByteArray(1000, 'x')));
        TusUploads before;
        before.keepIn(kept_);
        const QString id = before.create(photo, QHostAddress(QStringLiteral("::ffff:10.0.0.7")), 5000,
                                         "filename w6l0w6kuanBn", store_.root(), now.addDays(1));

        TusUploads after;
        after.keepIn(kept_);
        QCOMPARE(after.load(store_, now), 1);
        const TusUploads::Entry *entry = after.find(id, now);
        QVERIFY(entry);
        QCOMPARE(entry->target.hostPath(), photo.hostPath());
        QCOMPARE(entry->offset, 1000);
        QCOMPARE(entry->length, 5000);
        QCOMPARE(entry->metadata, QByteArray("filename w6l0w6kuanBn"));
        QCOMPARE(entry->owner, QHostAddress(QStringLiteral("::ffff:10.0.0.7")));
        QVERIFY(!entry->busy);

        after.remove(id);
        TusUploads third;
        third.keepIn(kept_);
        QCOMPARE(third.load(store_, now), 0);
    }

    void aNewRun_clearsWhatIsNoLongerAnUpload()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const UploadTarget old = target(QStringLiteral("/old.bin"));
        const UploadTarget elsewhere = target(QStringLiteral("/elsewhere.bin"));
        QVERIFY(leavePartial(old, "abc"));
        TusUploads before;
        before.keepIn(kept_);
        const QString expired =
            before.create(old, QHostAddress::LocalHost, 10, {}, store_.root(), now.addSecs(-1));
        const QString foreign = before.create(elsewhere, QHostAddress::LocalHost, 10, {},
                                              QStringLiteral("/another/root"), now.addDays(1));
        QVERIFY(writeFile(QDir(kept_).filePath(QString(32, u'a')), "{ not an upload"));

        TusUploads after;
        after.keepIn(kept_);
        QCOMPARE(after.load(store_, now), 0);
        QVERIFY(!after.find(expired, now));
        QVERIFY(!QFile::exists(QDir(kept_).filePath(expired)));
        QCOMPARE(PartialFile::partialSize(old), -1);  // an expired upload takes its bytes along
        QVERIFY(QFile::exists(QDir(kept_).filePath(foreign)));  // another root's, left to it
        QVERIFY(!QFile::exists(QDir(kept_).filePath(QString(32, u'a'))));
    }
};

QTEST_GUILESS_MAIN(TusUploadsTest)
#include "tst_tusuploads.moc"
