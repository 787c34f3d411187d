// SPDX-License-Identifier: Apache-2.0
// The server's own certificate: made once, kept, reused; and the checks on the operator's files.
#include "CertificateMaker.h"
#include "TlsCredentials.h"

#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QSslCertificateExtension>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

class TestTlsCredentials : public QObject {
    Q_OBJECT
private:
    static void write(const QString &path, const QByteArray &bytes,
                      QFileDevice::Permissions permissions)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QVERIFY(file.setPermissions(permissions));
    }

private slots:
    void own_isMadeOnceThenReused()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data"));
        const TlsCredentials first = TlsCredentials::own(folder);
        QVERIFY2(first.ok(), qPrintable(first.error));
        QVERIFY(first.made);
        const QString keyPath = folder + "/" + TlsCredentials::KeyName;
        QCOMPARE(QFile::permissions(keyPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser);

        const TlsCredentials second = TlsCredentials::own(folder);
        QVERIFY2(second.ok(), qPrintable(second.error));
        QVERIFY(!second.made);
        QCOMPARE(second.fingerprint(), first.fingerprint());
        QCOMPARE(second.fingerprint().size(), 32 * 3 - 1);  // "AB:CD:..."
    }

    void own_namesThisMachine()
    {
        QTemporaryDir dir;
        const TlsCredentials own = TlsCredentials::own(dir.path());
        QVERIFY2(own.ok(), qPrintable(own.error));
        const QString host = QHostInfo::localHostName();
        QCOMPARE(own.certificate().subjectInfo(QSslCertificate::CommonName), QStringList{host});
        const auto names = own.certificate().subjectAlternativeNames();
        QVERIFY(names.values(QSsl::DnsEntry).contains(host));
        QVERIFY(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
        QVERIFY(own.certificate().isSelfSigned());
        QCOMPARE(own.key().algorithm(), QSsl::Ec);
        QCOMPARE(own.key().length(), 256);
    }

    void own_replacesAnExpiredCertificate()
    {
        QTemporaryDir dir;
        const auto expired = CertificateMaker::selfSigned(QStringLiteral("old"), {}, 0);
        QVERIFY(expired);
        write(dir.filePath(TlsCredentials::CertificateName), expired->certificate,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        write(dir.filePath(TlsCredentials::KeyName), expired->key,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const TlsCredentials own = TlsCredentials::own(dir.path());
        QVERIFY2(own.ok(), qPrintable(own.error));
        QVERIFY(own.made);
        QVERIFY(own.certificate().expiryDate() > QDateTime::currentDateTimeUtc().addYears(5));
    }

    void fromFiles_refusals_data()
    {
        QTest::addColumn<bool>("everyoneReads");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<bool>("missingCertificate");
        QTest::addColumn<QString>("error");
        QTest::newRow("key anyone may read") << true << false << false << "can be read by anyone";
        QTest::newRow("key of another certificate")
            << false << true << false << "holds no unencrypted PEM private key";
        QTest::newRow("no certificate file") << false << false << true << "cannot be read";
    }
    void fromFiles_refusals()
    {
        QFETCH(bool, everyoneReads);
        QFETCH(bool, otherKey);
        QFETCH(bool, missingCertificate);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const auto pair = CertificateMaker::selfSigned(QStringLiteral("host"), {}, 30);
        const auto other = CertificateMaker::selfSigned(QStringLiteral("host"), {}, 30);
        QVERIFY(pair && other);
        const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        if (!missingCertificate)
            write(certificate, pair->certificate, QFileDevice::ReadOwner);
        auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (everyoneReads)
            permissions |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
        write(key, otherKey ? other->key : pair->key, permissions);

        const TlsCredentials loaded = TlsCredentials::fromFiles(certificate, key);
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error.contains(error), qPrintable(loaded.error));
        QVERIFY(!loaded.error.contains(u'\n'));
    }

    // The start reads the pair without OpenSSL; its verdict must be OpenSSL's for every form of
    // key the openssl program writes, and the certificate's end the one Qt reads.
    void fromFiles_agreesWithOpenSsl_data()
    {
        QTest::addColumn<QString>("newKey");       // openssl req's arguments for the key
        QTest::addColumn<QStringList>("rewrite");  // openssl arguments turning it into out.pem
        for (const char *kind : {"EC", "RSA"}) {
            const bool ec = kind == std::string_view("EC");
            const QString newKey = ec ? "ec -pkeyopt ec_paramgen_curve:P-256" : "rsa:2048";
            QTest::addRow("%s PKCS#8", kind) << newKey << QStringList{"pkey"};
            QTest::addRow("%s traditional", kind)
                << newKey << (ec ? QStringList{"ec"} : QStringList{"rsa", "-traditional"});
            QTest::addRow("%s encrypted", kind)
                << newKey << QStringList{"pkey", "-aes128", "-passout", "pass:x"};
        }
        QTest::addRow("EC without its public point")
            << "ec -pkeyopt ec_paramgen_curve:P-256" << QStringList{"ec", "-no_public"};
    }
    void fromFiles_agreesWithOpenSsl()
    {
        QFETCH(QString, newKey);
        QFETCH(QStringList, rewrite);
        QTemporaryDir dir;
        const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
        const QString make =
            QStringLiteral(
                "set -e; cd '%1'; for c in mine other; do openssl req -x509 -newkey %2 "
                "-nodes -subj /CN=$c -days 2 -keyout $c.key -out $c.pem 2>/dev/null; "
                "done; openssl %3 -in mine.key -out out.pem 2>/dev/null")
                .arg(dir.path(), newKey, rewrite.join(u' '));
        QProcess shell;
        shell.start(QStringLiteral("bash"), {"-c", make});
        if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
            QSKIP("the openssl program is not installed, or cannot write this form");
        QFile::setPermissions(path("out.pem"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile key(path("out.pem"));
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray keyPem = key.readAll();
        for (const char *certificate : {"mine.pem", "other.pem"}) {
            QFile pem(path(certificate));
            QVERIFY(pem.open(QIODevice::ReadOnly));
            const bool openssl = CertificateMaker::keyMatches(pem.readAll(), keyPem);
            const TlsCredentials read =
                TlsCredentials::fromFiles(path(certificate), path("out.pem"));
            QCOMPARE(read.ok(), openssl);
            QCOMPARE(read.ok(), certificate == std::string_view("mine.pem") &&
                                    !rewrite.contains(QStringLiteral("-aes128")));
            if (read.ok())
                QCOMPARE(read.expiry, read.certificate().expiryDate());
        }
    }

    void fromFiles_takesAnRsaPair()
    {
        // The operator's own pair need not be the kind the server makes for itself.
        QTemporaryDir dir;
        const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=rsa", "-days",
                       "2", "-keyout", key, "-out", certificate});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            QSKIP("the openssl program is not installed");
        QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const TlsCredentials loaded = TlsCredentials::fromFiles(certificate, key);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.key().algorithm(), QSsl::Rsa);
    }
};

QTEST_GUILESS_MAIN(TestTlsCredentials)
#include "tst_tlscredentials.moc"
