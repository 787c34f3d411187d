// The value syntax of the command line: sizes with 1,024-based suffixes, seconds, TLS modes.
#include "Options.h"
#include "TlsOptions.h"

#include <QCommandLineParser>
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

    void tlsOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");           // -1: refused
        QTest::addColumn<QString>("complaint");  // part of the one line, when refused
        QTest::newRow("on by default") << QStringList{} << int(TlsMode::On) << QString();
        QTest::newRow("off") << QStringList{"--tls", "off"} << int(TlsMode::Off) << QString();
        QTest::newRow("required") << QStringList{"--tls", "required"} << int(TlsMode::Required)
                                  << QString();
        QTest::newRow("unknown mode")
            << QStringList{"--tls", "yes"} << -1 << "--tls wants off, on or required, not \"yes\"";
        QTest::newRow("certificate without key")
            << QStringList{"--tls-cert", "c.pem"} << -1 << "go together";
        QTest::newRow("missing files")
            << QStringList{"--tls-cert", "/nonexistent/c.pem", "--tls-key", "/nonexistent/k.pem"}
            << -1 << "cannot be read";
        QTest::newRow("files not read with TLS off")
            << QStringList{"--tls",      "off",
                           "--tls-cert", "/nonexistent/c.pem",
                           "--tls-key",  "/nonexistent/k.pem"}
            << int(TlsMode::Off) << QString();
    }
    void tlsOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QFETCH(QString, complaint);
        const TlsOptions options;
        QCommandLineParser parser;
        parser.addOptions({options.mode, options.certificate, options.key});
        QVERIFY(parser.parse(QStringList{"kestruneftp"} + arguments));
        const auto read = options.read(parser);
        if (mode < 0) {
            QVERIFY(std::holds_alternative<QString>(read));
            QVERIFY2(std::get<QString>(read).contains(complaint),
                     qPrintable(std::get<QString>(read)));
        } else {
            QVERIFY(std::holds_alternative<TlsChoice>(read));
            QCOMPARE(int(std::get<TlsChoice>(read).mode), mode);
        }
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
