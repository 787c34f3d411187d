// SPDX-License-Identifier: Apache-2.0
// Client paths: every name a client gives resolves inside the upload root or not at all, and an
// upload's name into the one target the store writes, or a typed refusal.
#include "ClientPath.h"
#include "FolderState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using ClientPath::Segments;

class TestClientPath : public QObject {
    Q_OBJECT
private:
    // base/root is the upload root, with a folder d and links that lead in and out of it;
    // base/outside holds a file, base/root2 is a sibling whose name begins like the root's.
    QTemporaryDir base_;
    FolderState folders_;

private slots:
    void initTestCase()
    {
        QVERIFY(base_.isValid());
        QDir base(base_.path());
        for (const char *folder : {"root/d", "outside", "root2"})
            QVERIFY(base.mkpath(folder));
        QFile secret(base.filePath("outside/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        const QList<std::pair<const char *, QString>> links = {
            {"out", base.filePath("outside")},
            {"link.txt", base.filePath("outside/secret.txt")},
            {"ghost.txt", base.filePath("outside/new.txt")},  // dangling: a new file lands there
            {"ghost", base.filePath("outside/new")},
            {"up", QStringLiteral("..")},
            {"sib", base.filePath("root2")},
            {"alias", base.filePath("root/d")},
        };
        for (const auto &[name, target] : links)
            QVERIFY(QFile::link(target, base.filePath(QStringLiteral("root/") + name)));
        folders_.setUploadRoot(base.filePath("root"));
    }

    // The one table of ways out of the root, lexical and on disk.
    void resolveInside_data()
    {
        QTest::addColumn<Segments>("from");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // display form, or "refused"
        const Segments root;
        const Segments d{"d"};
        QTest::newRow("plain name") << root << "a"
                                    << "/a";
        QTest::newRow("relative to the folder") << d << "x"
                                                << "/d/x";
        QTest::newRow("absolute starts at root") << d << "/x"
                                                 << "/x";
        QTest::newRow("backslash separates") << root << "a\\b"
                                             << "/a/b";
        QTest::newRow("leading backslash is absolute") << d << "\\x"
                                                       << "/x";
        QTest::newRow("dot and doubled separators") << root << "./a//b/."
                                                    << "/a/b";
        QTest::newRow("dot-dot inside") << d << ".."
                                        << "/";
        QTest::newRow("dot-dot then down") << d << "../e"
                                           << "/e";
        QTest::newRow("root itself") << d << "/"
                                     << "/";
        QTest::newRow("dots in names are names") << root << "...a/..b"
                                                 << "/...a/..b";
        QTest::newRow("host absolute path stays below root") << root << "/etc/passwd"
                                                             << "/etc/passwd";
        QTest::newRow("link to a folder inside") << root << "alias/new.txt"
                                                 << "/alias/new.txt";

        QTest::newRow("dot-dot above root") << root << ".."
                                            << "refused";
        QTest::newRow("dot-dot twice from one level") << d << "../.."
                                                      << "refused";
        QTest::newRow("down and up again") << root << "d/../../x"
                                           << "refused";
        QTest::newRow("absolute climbing out") << d << "/../etc"
                                               << "refused";
        QTest::newRow("backslash climbing out") << root << "..\\..\\x"
                                                << "refused";
        QTest::newRow("climb out and back in") << d << "../../root/d"
                                               << "refused";
        QTest::newRow("link to a folder outside") << root << "out"
                                                  << "refused";
        QTest::newRow("through a link to a folder outside") << root << "out/x.txt"
                                                            << "refused";
        QTest::newRow("link to a file outside") << root << "link.txt"
                                                << "refused";
        QTest::newRow("dangling link to a file outside") << root << "ghost.txt"
                                                         << "refused";
        QTest::newRow("dangling link to a folder outside") << d << "/ghost"
                                                           << "refused";
        QTest::newRow("relative link to the root's parent") << root << "up/x"
                                                            << "refused";
        QTest::newRow("link to a sibling with a common prefix") << root << "sib"
                                                                << "refused";
    }
    void resolveInside()
    {
        QFETCH(Segments, from);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const auto result = folders_.store().resolveFolder(from, name);
        QCOMPARE(result ? ClientPath::display(*result) : QStringLiteral("refused"), expected);
    }

    void withinLimits_data()
    {
        QTest::addColumn<Segments>("cwd");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("fits");
        const auto deep = [](int folders) { return QString("d/").repeated(folders); };
        const Segments root;
        const Segments sixtyFour(64, QStringLiteral("d"));
        QTest::newRow("folder at the deepest level") << root << deep(63) + "d" << false << true;
        QTest::newRow("folder one level deeper") << root << deep(64) + "d" << false << false;
        QTest::newRow("file in the deepest folder") << root << deep(64) + "f" << true << true;
        QTest::newRow("file one level deeper") << root << deep(65) + "f" << true << false;
        QTest::newRow("deeper from the working directory") << sixtyFour << "e" << false << false;
        QTest::newRow("back up and down again") << sixtyFour << "../e" << false << true;
        QTest::newRow("dots do not count") << root << "./" + deep(63) + "../e/./f" << false << true;
        // "/" and a name of n bytes make a path of n + 1 bytes.
        QTest::newRow("path of 1024 bytes") << root << QString(1023, u'n') << true << true;
        QTest::newRow("path of 1025 bytes") << root << QString(1024, u'n') << false << false;
        QTest::newRow("working directory counts")
            << Segments{QString(1000, u'w')} << QString(23, u'n') << false << false;
        // U+00E9 takes two bytes in UTF-8: the limit counts bytes, not characters.
        QTest::newRow("512 two-byte characters")
            << root << QString(512, QChar(0xe9)) << true << false;
        QTest::newRow("511 two-byte characters")
            << root << QString(511, QChar(0xe9)) << true << true;
        QTest::newRow("above the root is for another check") << root << "../x" << false << true;
    }
    void withinLimits()
    {
        QFETCH(Segments, cwd);
        QFETCH(QString, path);
        QFETCH(bool, isFile);
        QFETCH(bool, fits);
        const auto segments = ClientPath::resolve(cwd, path);
        QCOMPARE(!segments || ClientPath::withinLimits(*segments, isFile), fits);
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

    void uploadTarget_plainNamesUseTheWorkingDirectory_folderNamesTheRoot()
    {
        FolderState folders = folders_;
        folders.setWorkingDirectory({"d"});
        const auto shown = [&](const QString &name) {
            const auto resolved = folders.uploadTarget(name);
            const auto *target = std::get_if<UploadTarget>(&resolved);
            return target ? target->clientPath() : QStringLiteral("refused");
        };
        QCOMPARE(shown("a.txt"), QStringLiteral("/d/a.txt"));
        QCOMPARE(shown("sub/a.txt"), QStringLiteral("/sub/a.txt"));
        QCOMPARE(shown("../a.txt"), QStringLiteral("refused"));  // from the root, not from d
        QCOMPARE(shown("/"), QStringLiteral("refused"));
    }

    // The one table of upload names: each resolves to where its bytes really go, or to the refusal
    // that each front end words its own way.
    void resolveUpload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // real path below the root, or the refusal
        using R = UploadStore::Refusal;
        const auto refused = [](R refusal) { return QString::number(int(refusal)); };
        QTest::newRow("plain name") << "a.bin"
                                    << "a.bin";
        QTest::newRow("in a folder") << "d/a.bin"
                                     << "d/a.bin";
        QTest::newRow("through a link to a folder inside") << "alias/a.bin"
                                                           << "d/a.bin";
        QTest::newRow("control character") << "a	b" << refused(R::NameNotAllowed);
        QTest::newRow("above the root") << "../a.bin" << refused(R::OutsideRoot);
        QTest::newRow("the root itself") << "/" << refused(R::OutsideRoot);
        QTest::newRow("link to a file outside") << "link.txt" << refused(R::OutsideRoot);
        QTest::newRow("dangling link outside") << "ghost.txt" << refused(R::OutsideRoot);
        QTest::newRow("through a link to a folder outside") << "out/x" << refused(R::OutsideRoot);
        QTest::newRow("too deep") << QString("d/").repeated(65) + "f" << refused(R::TooDeep);
        QTest::newRow("a partial file's name") << ".a.bin.part" << refused(R::PartialName);
        QTest::newRow("a private file's name") << "d/.a.bin.part-abc123" << refused(R::PartialName);
        QTest::newRow("a protected file") << "kept.log" << refused(R::Protected);
        QTest::newRow("a file that may be run") << "run.sh" << refused(R::Protected);
    }
    void resolveUpload()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        UploadStore store = folders_.store();
        const QDir root(store.root());
        store.setProtectedFiles({root.filePath("kept.log")});
        QFile script(root.filePath("run.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        const auto resolved = store.resolveUpload({}, name);
        if (const auto *refusal = std::get_if<UploadStore::Refusal>(&resolved)) {
            QCOMPARE(QString::number(int(*refusal)), expected);
            return;
        }
        const auto &target = std::get<UploadTarget>(resolved);
        QCOMPARE(QDir(target.base).relativeFilePath(target.hostPath()), expected);
        QCOMPARE(target.clientPath(), u'/' + QString(name).replace(u'\\', u'/'));
    }
};

QTEST_GUILESS_MAIN(TestClientPath)
#include "tst_clientpath.moc"
