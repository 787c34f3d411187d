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
