// SPDX-License-Identifier: Apache-2.0
// The options as text: sizes with 1,024-based suffixes, seconds, what is refused, the defaults
// the settings give, how a command line that starts no server ends the program, and a --config
// file's text.
#include "ConfigFile.h"
#include "Options.h"

#include <QCoreApplication>
#include <QTest>

using Size = std::optional<qint64>;
Q_DECLARE_METATYPE(Size)

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void parseSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Size>("bytes");
        QTest::newRow("plain bytes") << "512" << Size(512);
        QTest::newRow("zero") << "0" << Size(0);
        QTest::newRow("K") << "64K" << Size(64 * 1024);
        QTest::newRow("M") << "16M" << Size(16 * 1024 * 1024);
        QTest::newRow("G") << "1G" << Size(qint64(1) << 30);
        QTest::newRow("lower-case suffix") << "2g" << Size(qint64(2) << 30);
        QTest::newRow("largest G that fits") << "8589934591G" << Size(qint64(8589934591) << 30);
        QTest::newRow("G that overflows") << "8589934592G" << Size();
        QTest::newRow("empty") << "" << Size();
        QTest::newRow("suffix alone") << "M" << Size();
        QTest::newRow("negative") << "-1" << Size();
        QTest::newRow("plus sign") << "+5" << Size();
        QTest::newRow("fraction") << "1.5G" << Size();
        QTest::newRow("blank") << "5 M" << Size();
        QTest::newRow("unknown suffix") << "1T" << Size();
        QTest::newRow("two suffixes") << "1KM" << Size();
        QTest::newRow("hexadecimal") << "0x10" << Size();
    }
    void parseSize()
    {
        QFETCH(QString, text);
        QFETCH(Size, bytes);
        QCOMPARE(Options::parseSize(text), bytes);
    }

    void parseSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");  // 0: refused
        QTest::newRow("one") << "1" << 1;
        QTest::newRow("five minutes") << "300" << 300;
        QTest::newRow("largest a timer holds") << "2147483" << 2147483;
        QTest::newRow("one more") << "2147484" << 0;
        QTest::newRow("zero: timeouts are always on") << "0" << 0;
        QTest::newRow("size suffix") << "1K" << 0;
        QTest::newRow("negative") << "-5" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void parseSeconds()
    {
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(Options::parseSeconds(text).value_or(0), seconds);
    }

    void sizeText_readsBackAsTheSameSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("the log's default") << ServerDefaults::LogMaxSize << "16M";
        QTest::newRow("not a whole K") << qint64(1025) << "1025";
        QTest::newRow("G") << (qint64(3) << 30) << "3G";
        QTest::newRow("zero") << qint64(0) << "0";
    }
    void sizeText_readsBackAsTheSameSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Options::sizeText(bytes), text);
        QCOMPARE(Options::parseSize(text), Size(bytes));
    }

    // Each case's outcome, and only text in: no folder, file or name is looked at.
    void read_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");  // part of the one line; empty: read
        QTest::newRow("TLS mode") << QStringList{"--tls", "required"} << QString();
        QTest::newRow("unknown TLS mode")
            << QStringList{"--tls", "yes"} << "--tls wants off, on or required, not \"yes\"";
        QTest::newRow("session reuse not required")
            << QStringList{"--tls-require-reuse", "off"} << QString();
        QTest::newRow("session reuse asked for in other words")
            << QStringList{"--tls-require-reuse", "yes"}
            << "--tls-require-reuse wants on or off, not \"yes\"";
        QTest::newRow("certificate without key")
            << QStringList{"--tls-cert", "c.pem"} << "go together";
        QTest::newRow("certificate files are read at start, not here")
            << QStringList{"--tls-cert", "/nonexistent/c.pem", "--tls-key", "/nonexistent/k.pem"}
            << QString();
        QTest::newRow("a missing root is found at start, not here")
            << QStringList{"--root", "/nonexistent"} << QString();
        QTest::newRow("a passive host name is looked up at start, not here")
            << QStringList{"--passive-address", "router.invalid"} << QString();
        QTest::newRow("an IPv6 passive address")
            << QStringList{"--passive-address", "::1"} << "--passive-address wants an IPv4";
        QTest::newRow("bad passive ports")
            << QStringList{"--passive-ports", "9-8"} << "--passive-ports wants MIN-MAX";
        QTest::newRow("passive ports with a sign")
            << QStringList{"--passive-ports", "+9-10"} << "--passive-ports wants MIN-MAX";
        QTest::newRow("passive ports, three parts")
            << QStringList{"--passive-ports", "9-10-11"} << "--passive-ports wants MIN-MAX";
        QTest::newRow("passive ports, six digits")
            << QStringList{"--passive-ports", "000009-10"} << "--passive-ports wants MIN-MAX";
        QTest::newRow("passive ports, one") << QStringList{"--passive-ports", "9-9"} << QString();
        QTest::newRow("instance name") << QStringList{"--instance", "left-1"} << QString();
        QTest::newRow("instance name with a space")
            << QStringList{"--instance", "left 1"} << "--instance wants a name without spaces";
        QTest::newRow("instance name with a control character")
            << QStringList{"--instance", "left\x7f"} << "--instance wants a name without spaces";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
        QTest::newRow("zero log size")
            << QStringList{"--log-max-size", "0"} << "--log-max-size wants a size of at least 1";
        QTest::newRow("partial files never swept")
            << QStringList{"--partial-max-age", "0"} << QString();
        QTest::newRow("partial file age past a timer")
            << QStringList{"--partial-max-age", "31536000"} << QString();
        QTest::newRow("partial file age with a unit")
            << QStringList{"--partial-max-age", "7d"}
            << "--partial-max-age wants a whole number of seconds, 0 for never, not \"7d\"";
        QTest::newRow("partial bytes per address")
            << QStringList{"--partial-max-per-address", "512M"} << QString();
        QTest::newRow("partial bytes per address, bad unit")
            << QStringList{"--partial-max-per-address", "1T"}
            << "--partial-max-per-address wants a number of bytes";
    }
    void read()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        QString error;
        const auto options = Options::read(QStringList{"kestruneftp"} + arguments, &error);
        QCOMPARE(options.has_value(), complaint.isEmpty());
        QVERIFY2(error.contains(complaint), qPrintable(error));
    }

    void read_givesTheSettingsDefaultsWhenNothingIsSaid()
    {
        const auto options = Options::read({"kestruneftp"});
        QVERIFY(options);
        QCOMPARE(options->port, ServerDefaults::Port);
        QCOMPARE(options->maxClients, ServerDefaults::MaxClients);
        QCOMPARE(options->logMaxSize, ServerDefaults::LogMaxSize);
        QCOMPARE(options->limits.idleTimeout, SessionLimits{}.idleTimeout);
        QCOMPARE(options->limits.minFreeSpace, SessionLimits{}.minFreeSpace);
        QCOMPARE(options->limits.partialMaxAge, 7 * 24 * 3600);
        QCOMPARE(options->limits.partialMaxPerAddress, -1);
        QCOMPARE(options->tls.mode, TlsMode::On);
        QVERIFY(options->given.isEmpty());
    }

    // Mapping needs passive mode and a range it can map port by port; the operator's range wins.
    void read_mapPortsTurnsPassiveOnWithARange_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("firstPort");
        QTest::addColumn<int>("lastPort");
        QTest::newRow("no range") << QStringList{"--map-ports"} << 50000 << 50019;
        QTest::newRow("the operator's range")
            << QStringList{"--passive-ports", "40000-40004", "--map-ports"} << 40000 << 40004;
    }

    void read_mapPortsTurnsPassiveOnWithARange()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, firstPort);
        QFETCH(int, lastPort);
        const auto options = Options::read(QStringList{"kestruneftp"} + arguments);
        QVERIFY(options);
        QVERIFY(options->mapPorts);
        QVERIFY(options->passive.enabled);
        QCOMPARE(int(options->passive.firstPort), firstPort);
        QCOMPARE(int(options->passive.lastPort), lastPort);
    }

    // What the program prints and the status it ends with, before any server.
    void parse_endsTheProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("toStandardError");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        QTest::newRow("help") << QStringList{"--help"} << false << 0
                              << "Listen on TCP <port> (default: 21).";
        QTest::newRow("help wins over a bad value")
            << QStringList{"--port", "x", "-h"} << false << 0 << "Usage: ";
        QTest::newRow("version") << QStringList{"--version"} << false << 0 << "kestruneftp ";
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << true << 1 << "kestruneftp: Unknown option 'bogus'.\n";
        QTest::newRow("bad value") << QStringList{"--max-clients", "0"} << true << 2
                                   << "kestruneftp: --max-clients wants a whole number of at "
                                      "least 1, not \"0\"\n";
    }
    void parse_endsTheProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, toStandardError);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        QCoreApplication::setApplicationName(QStringLiteral("kestruneftp"));
        const auto parsed = Options::parse(QStringList{"kestruneftp"} + arguments);
        QVERIFY(std::holds_alternative<OptionsEnd>(parsed));
        const OptionsEnd &end = std::get<OptionsEnd>(parsed);
        QCOMPARE(end.toStandardError, toStandardError);
        QCOMPARE(end.exitCode, exitCode);
        QVERIFY2(end.text.contains(text), qPrintable(end.text));
    }
    // A file's text in; its arguments out, or the one line naming the line and key it refuses.
    void configFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");  // the whole line; empty: read
        QTest::newRow("a good file: comments, blanks, CRLF, quotes, a comma, flags")
            << "# a service\n\n; note\r\nport = 2121\r\nroot=/srv/a,b\ntls=\"required\"\n"
               "stop-on-disconnect=true\npassive=false\n"
            << QStringList{"--port=2121", "--root=/srv/a,b", "--tls=required",
                           "--stop-on-disconnect"}
            << QString();
        QTest::newRow("a section header, whose keys would be lost")
            << "max-clients=4\n[server]\ntls=required\n"
            << QStringList()
            << "f.ini:2: [server]: sections are not read: write every option at the top of the "
               "file, without one";
        QTest::newRow("the partial files' limits")
            << "partial-max-age=3600\npartial-max-per-address=64M\n"
            << QStringList{"--partial-max-age=3600", "--partial-max-per-address=64M"} << QString();
        QTest::newRow("unknown key") << "port=2121\nbogus=1\n"
                                     << QStringList() << "f.ini:2: bogus: no such option";
        QTest::newRow("the command line's own options")
            << "config=other.ini\n"
            << QStringList() << "f.ini:1: config: no such option";
        QTest::newRow("a comma in a number")
            << "max-clients=4,5\n"
            << QStringList()
            << "f.ini:1: max-clients: --max-clients wants a whole number of at least 1, not "
               "\"4,5\"";
        QTest::newRow("unreadable security setting")
            << "port=2121\ntls=requird\n"
            << QStringList() << "f.ini:2: tls: --tls wants off, on or required, not \"requird\"";
        QTest::newRow("an empty value is no way to a weaker default")
            << "tls=\n"
            << QStringList() << "f.ini:1: tls: wants a value; leave the line out for the default";
        QTest::newRow("a flag that is not true or false")
            << "passive=1\n"
            << QStringList() << "f.ini:1: passive: wants true or false, not \"1\"";
        QTest::newRow("no equals sign")
            << "port 2121\n"
            << QStringList() << "f.ini:1: port 2121: a line wants key=value";
        QTest::newRow("a key given twice")
            << "tls=required\nport=21\ntls=on\n"
            << QStringList() << "f.ini:3: tls: given again (first on line 1)";
        QTest::newRow("options that go together: the lonely one is named")
            << "port=2121\ntls-cert=/c.pem\nmax-clients=2\n"
            << QStringList() << "f.ini:2: tls-cert: --tls-cert and --tls-key go together";
    }
    void configFile()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        const auto read = ConfigFile::read(QStringLiteral("f.ini"), text);
        if (const auto *problem = std::get_if<QString>(&read)) {
            QCOMPARE(*problem, complaint);
            return;
        }
        QCOMPARE(QString(), complaint);
        QCOMPARE(ConfigFile::arguments(std::get<QList<ConfigFile::Entry>>(read)), arguments);
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
