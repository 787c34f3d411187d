// SPDX-License-Identifier: Apache-2.0
// Options becoming a server's configuration: what the machine refuses leaves the server as it
// was, and a running server's change looks up and reads only what changed.
#include "FtpServer.h"
#include "Options.h"
#include "ServerStart.h"

#include <QTemporaryDir>
#include <QTest>

class TestServerStart : public QObject {
    Q_OBJECT
private slots:
    void refused_leavesTheServerAsItWas_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");
        QTest::addColumn<QString>("option");  // whose field the window marks
        QTest::newRow("root not a folder")
            << QStringList{"--root", "/nonexistent"}
            << "--root wants a folder, not \"/nonexistent\"" << "root";
        QTest::newRow("certificate files missing")
            << QStringList{"--tls-cert", "/nonexistent/c.pem", "--tls-key", "/nonexistent/k.pem"}
            << "cannot be read" << "tls-cert";
    }
    void refused_leavesTheServerAsItWas()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        QFETCH(QString, option);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        const auto options =
            Options::read(QStringList{"kestruneftp", "--port", "2121", "--log", log} + arguments);
        QVERIFY(options);
        FtpServer server;
        QStringList notes;
        const auto configured = ServerStart::configure(server, *options, nullptr, notes);
        QVERIFY(std::holds_alternative<OptionComplaint>(configured));
        QVERIFY2(std::get<OptionComplaint>(configured).text.contains(complaint),
                 qPrintable(std::get<OptionComplaint>(configured).text));
        QCOMPARE(std::get<OptionComplaint>(configured).option, option);
        QVERIFY(!std::get<OptionComplaint>(configured).plain.contains(u"--"));
        QCOMPARE(server.port(), ServerDefaults::Port);
        QVERIFY(!QFile::exists(log));
    }

    void tlsOff_readsNoFiles()
    {
        QTemporaryDir dir;
        const auto options = Options::read(
            {"kestruneftp", "--tls", "off", "--tls-cert", "/nonexistent/c.pem", "--tls-key",
             "/nonexistent/k.pem", "--root", dir.path(), "--log", dir.filePath("log.txt")});
        QVERIFY(options);
        FtpServer server;
        QStringList notes;
        QVERIFY(std::holds_alternative<Options>(
            ServerStart::configure(server, *options, nullptr, notes)));
        QVERIFY(!server.tls().offered());
    }

    // The name was looked up when the server started; a change elsewhere keeps its address rather
    // than asking the network again (a name under .invalid would not resolve).
    void change_keepsTheLookedUpPassiveAddress()
    {
        QTemporaryDir dir;
        const QStringList started = {"kestruneftp",   "--tls",    "off",
                                     "--root",        dir.path(), "--passive-address",
                                     "router.invalid"};
        auto before = Options::read(started);
        QVERIFY(before);
        before->passive.announced = QHostAddress(QStringLiteral("192.0.2.7"));
        const auto changed = Options::read(started + QStringList{"--max-clients", "3"});
        QVERIFY(changed);
        FtpServer server;
        QStringList notes;
        const auto configured = ServerStart::configure(server, *changed, &*before, notes);
        QVERIFY(std::holds_alternative<Options>(configured));
        QCOMPARE(server.passive().announced, QHostAddress(QStringLiteral("192.0.2.7")));
        QCOMPARE(server.maxClients(), 3);
    }
};

QTEST_GUILESS_MAIN(TestServerStart)
#include "tst_serverstart.moc"
