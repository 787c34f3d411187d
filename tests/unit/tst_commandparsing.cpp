// SPDX-License-Identifier: Apache-2.0
// Argument parsers: names, PORT numbers and EPRT fields taken out of command lines.
#include "CommandParsing.h"
#include "FolderState.h"

#include <QTest>

using namespace CommandParsing;

class TestCommandParsing : public QObject {
    Q_OBJECT
private slots:
    void filename_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << QByteArray("STOR report.txt") << "report.txt";
        QTest::newRow("later blanks belong to the name")
            << QByteArray("STOR my file.txt") << "my file.txt";
        QTest::newRow("one character is a name") << QByteArray("STOR a") << "a";
        QTest::newRow("no argument is no name") << QByteArray("STOR") << "";
        QTest::newRow("blank only") << QByteArray("STOR ") << "";
        QTest::newRow("colon inside is kept") << QByteArray("STOR x:y") << "x:y";
        QTest::newRow("drive prefix removed") << QByteArray("STOR C:\\dir\\f.txt") << "dir\\f.txt";
        QTest::newRow("drive prefix with slash") << QByteArray("STOR d:/f.txt") << "f.txt";
        QTest::newRow("drive without separator kept") << QByteArray("STOR C:f.txt") << "C:f.txt";
        QTest::newRow("utf-8 name")
            << QByteArray("STOR caf\xc3\xa9.txt") << QString::fromUtf8("café.txt");
    }
    void filename()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, name);
        QCOMPARE(parsafilename(line), name);
    }

    void telnetCommands_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("IP and Synch") << QByteArray(
                                             "\xff\xf4\xff\xf2"
                                             "ABOR")
                                      << QByteArray("ABOR");
        QTest::newRow("Synch's IAC lost as urgent data") << QByteArray(
                                                                "\xff\xf4\xf2"
                                                                "ABOR")
                                                         << QByteArray("ABOR");
        QTest::newRow("Synch alone") << QByteArray(
                                            "\xff\xf2"
                                            "ABOR")
                                     << QByteArray("ABOR");
        QTest::newRow("escaped 0xFF is data") << QByteArray(
                                                     "\xff\xff"
                                                     "ABOR")
                                              << QByteArray(
                                                     "\xff\xff"
                                                     "ABOR");
        QTest::newRow("option negotiation is not skipped") << QByteArray(
                                                                  "\xff\xfd\x01"
                                                                  "ABOR")
                                                           << QByteArray(
                                                                  "\xff\xfd\x01"
                                                                  "ABOR");
        QTest::newRow("IAC as the last byte") << QByteArray("\xff") << QByteArray("\xff");
        QTest::newRow("only commands") << QByteArray("\xff\xf4\xff\xf2") << QByteArray();
        QTest::newRow("later bytes are the argument's")
            << QByteArray("STOR a\xff\xf4") << QByteArray("STOR a\xff\xf4");
    }
    void telnetCommands()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, command);
        QCOMPARE(withoutTelnetCommands(line).toByteArray(), command);
    }

    void port_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("address");  // empty: rejected
        QTest::addColumn<int>("port");
        QTest::newRow("typical") << QByteArray("PORT 10,0,0,7,2,15") << "10.0.0.7" << 527;
        QTest::newRow("blanks around numbers")
            << QByteArray("PORT 192, 168, 0, 5, 3, 21") << "192.168.0.5" << 789;
        QTest::newRow("highest port") << QByteArray("PORT 1,2,3,4,255,255") << "1.2.3.4" << 65535;
        QTest::newRow("number over 255") << QByteArray("PORT 10,0,0,7,300,1") << "" << 0;
        QTest::newRow("negative number") << QByteArray("PORT 10,0,0,7,-1,1") << "" << 0;
        QTest::newRow("five numbers") << QByteArray("PORT 10,0,0,7,2") << "" << 0;
        QTest::newRow("seven numbers") << QByteArray("PORT 10,0,0,7,2,15,1") << "" << 0;
        QTest::newRow("empty number") << QByteArray("PORT 10,,0,7,2,15") << "" << 0;
        QTest::newRow("letters") << QByteArray("PORT a,b,c,d,e,f") << "" << 0;
        QTest::newRow("no argument") << QByteArray("PORT") << "" << 0;
        QTest::newRow("overlong digits") << QByteArray("PORT 0001,0,0,7,2,15") << "" << 0;
    }
    void port()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, address);
        QFETCH(int, port);
        const auto parsedAddress = parsaindirizzoip(line);
        const auto parsedPort = parsaporta(line);
        QCOMPARE(parsedAddress.has_value(), !address.isEmpty());
        QCOMPARE(parsedPort.has_value(), !address.isEmpty());
        if (parsedAddress) {
            QCOMPARE(*parsedAddress, address);
            QCOMPARE(*parsedPort, port);
        }
    }

    void eprt_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("protocol");  // empty: rejected
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("IPv4") << QByteArray("EPRT |1|132.235.1.2|6275|") << QByteArray("1")
                              << "132.235.1.2" << 6275;
        QTest::newRow("IPv6") << QByteArray("EPRT |2|1080::8:800:200C:417A|5282|")
                              << QByteArray("2") << "1080::8:800:200C:417A" << 5282;
        QTest::newRow("another delimiter")
            << QByteArray("EPRT !1!10.0.0.7!0!") << QByteArray("1") << "10.0.0.7" << 0;
        QTest::newRow("unknown protocol is the caller's to refuse")
            << QByteArray("EPRT |3|x|1|") << QByteArray("3") << "x" << 1;
        QTest::newRow("highest port")
            << QByteArray("EPRT |1|1.2.3.4|65535|") << QByteArray("1") << "1.2.3.4" << 65535;
        QTest::newRow("port over 65535")
            << QByteArray("EPRT |1|1.2.3.4|65536|") << QByteArray() << "" << 0;
        QTest::newRow("port with a sign")
            << QByteArray("EPRT |1|1.2.3.4|+80|") << QByteArray() << "" << 0;
        QTest::newRow("empty port") << QByteArray("EPRT |1|1.2.3.4||") << QByteArray() << "" << 0;
        QTest::newRow("no closing delimiter")
            << QByteArray("EPRT |1|1.2.3.4|80") << QByteArray() << "" << 0;
        QTest::newRow("a fourth field")
            << QByteArray("EPRT |1|1.2.3.4|80|9|") << QByteArray() << "" << 0;
        QTest::newRow("blank as delimiter")
            << QByteArray("EPRT  1 1.2.3.4 80 ") << QByteArray() << "" << 0;
        QTest::newRow("no argument") << QByteArray("EPRT") << QByteArray() << "" << 0;
        QTest::newRow("delimiter alone") << QByteArray("EPRT |") << QByteArray() << "" << 0;
    }
    void eprt()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, protocol);
        QFETCH(QString, address);
        QFETCH(int, port);
        const auto fields = parseEprt(line);
        QCOMPARE(fields.has_value(), !protocol.isEmpty());
        if (fields) {
            QCOMPARE(fields->protocol, protocol);
            QCOMPARE(fields->address, address);
            QCOMPARE(fields->port, port);
        }
    }

    void filesenzadir_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("plain") << "a.txt" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("slash") << "sub/a.txt" << false;
        QTest::newRow("backslash") << "sub\\a.txt" << false;
        QTest::newRow("colon") << "x:y" << false;
    }
    void filesenzadir()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(::filesenzadir(name), plain);
    }
};

QTEST_APPLESS_MAIN(TestCommandParsing)
#include "tst_commandparsing.moc"
