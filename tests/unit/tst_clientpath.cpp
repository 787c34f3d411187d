// Client paths: every path a client names resolves inside the upload root or not at all.
#include "ClientPath.h"
#include "FolderState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using ClientPath::Segments;

class TestClientPath : public QObject {
    Q_OBJECT
private slots:
    void resolve_data()
    {
        QTest::addColumn<Segments>("cwd");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");  // display form, or "refused"
        const Segments root;
        const Segments photos{"photos"};
        QTest::newRow("plain name") << root << "a"
                                    << "/a";
        QTest::newRow("relative to cwd") << photos << "2006"
                                         << "/photos/2006";
        QTest::newRow("absolute starts at root") << photos << "/docs"
                                                 << "/docs";
        QTest::newRow("backslash separates") << root << "a\\b"
                                             << "/a/b";
        QTest::newRow("leading backslash is absolute") << photos << "\\x"
                                                       << "/x";
        QTest::newRow("dot and doubled separators") << root << "./a//b/."
                                                    << "/a/b";
        QTest::newRow("dot-dot inside") << photos << ".."
                                        << "/";
        QTest::newRow("dot-dot then down") << photos << "../docs"
                                           << "/docs";
        QTest::newRow("dot-dot above root") << root << ".."
                                            << "refused";
        QTest::newRow("dot-dot twice from one level") << photos << "../.."
                                                      << "refused";
        QTest::newRow("absolute climbing out") << photos << "/../etc"
                                               << "refused";
        QTest::newRow("backslash climbing out") << root << "..\\..\\x"
                                                << "refused";
        QTest::newRow("climb out and back in") << photos << "../../photos"
                                               << "refused";
        QTest::newRow("host absolute path stays below root") << root << "/etc/passwd"
                                                             << "/etc/passwd";
        QTest::newRow("root itself") << photos << "/"
                                     << "/";
        QTest::newRow("dots in names are names") << root << "...a/..b"
                                                 << "/...a/..b";
    }
    void resolve()
    {
        QFETCH(Segments, cwd);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto result = ClientPath::resolve(cwd, path);
        QCOMPARE(result ? ClientPath::display(*result) : QStringLiteral("refused"), expected);
    }

    void nameAllowed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        const QString n255(255, u'n');
        QTest::newRow("plain") << "photo.jpg" << true;
        QTest::newRow("accents, CJK and emoji")
            << QString::fromUtf8("caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7") << true;
        QTest::newRow("255 bytes") << n255 << true;
        QTest::newRow("255 bytes in every part of a path")
            << n255 + "/" + n255 + "\\" + n255 << true;
        QTest::newRow("256 bytes") << n255 + "n" << false;
        QTest::newRow("256 bytes of two-byte letters") << QString(128, QChar(0xe9)) << false;
        QTest::newRow("256 bytes in one part") << "a/" + n255 + "n/b" << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + "b" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("DEL") << "a\x7f" << false;
        QTest::newRow("C1 control") << QStringLiteral("a") + QChar(0x9b) << false;
        QTest::newRow("no-break space is a letter") << QStringLiteral("a") + QChar(0xa0) << true;
        QTest::newRow("bytes that were not UTF-8") << QStringLiteral("a") + QChar(0xfffd) << false;
        for (char16_t c : {0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067,
                           0x2068, 0x2069, 0x200b, 0x200d, 0x2060, 0xfeff, 0x00ad, 0x061c}) {
            const QString name = QStringLiteral("photo") + QChar(c) + "gpj.exe";
            QTest::addRow("format character U+%04X", unsigned(c)) << name << false;
        }
        QTest::newRow("format character above the BMP")
            << QString::fromUcs4(U"a\U000E0001") << false;
    }
    void nameAllowed()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QCOMPARE(ClientPath::nameAllowed(name), allowed);
    }

    void uploadTarget_plainNamesUseCwd_folderNamesUseRoot()
    {
        FolderState folders;
        folders.setUploadRoot(QDir::tempPath());
        folders.setWorkingDirectory({"photos"});
        QCOMPARE(ClientPath::display(*folders.uploadTarget("a.txt")),
                 QStringLiteral("/photos/a.txt"));
        QCOMPARE(ClientPath::display(*folders.uploadTarget("sub/a.txt")),
                 QStringLiteral("/sub/a.txt"));
        QVERIFY(!folders.uploadTarget("../../a.txt"));
        QVERIFY(!folders.uploadTarget("/"));
    }

    void symbolicLinks_outsideTheRootAreRefused()
    {
        QTemporaryDir outside;
        QTemporaryDir rootDir;
        QVERIFY(QDir(rootDir.path()).mkdir("inner"));
        QVERIFY(QFile::link(outside.path(), rootDir.filePath("escape")));
        QVERIFY(QFile::link(rootDir.filePath("inner"), rootDir.filePath("alias")));
        FolderState folders;
        folders.setUploadRoot(rootDir.path());
        QVERIFY(folders.staysInsideRoot({"inner", "new.txt"}));
        QVERIFY(folders.staysInsideRoot({"alias", "new.txt"}));
        QVERIFY(!folders.staysInsideRoot({"escape"}));
        QVERIFY(!folders.staysInsideRoot({"escape", "new.txt"}));
    }

    void siblingWithCommonPrefix_isOutside()
    {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir("up"));
        QVERIFY(QDir(base.path()).mkdir("up2"));
        QVERIFY(QFile::link(base.filePath("up2"), base.filePath("up/link")));
        FolderState folders;
        folders.setUploadRoot(base.filePath("up"));
        QVERIFY(!folders.staysInsideRoot({"link"}));
    }
};

QTEST_GUILESS_MAIN(TestClientPath)
#include "tst_clientpath.moc"
