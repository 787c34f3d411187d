// SPDX-License-Identifier: Apache-2.0
// Basic credentials read from hostile headers, and logins remembered only while they may be.
#include "HttpGate.h"
#include "UploadAccess.h"

#include <QTest>

class TestHttpGate : public QObject {
    Q_OBJECT
private slots:
    void credentials_data();
    void credentials();
    void grantedLogins_lastUntilUnusedOrANewPasswordFile();
};

void TestHttpGate::credentials_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    const auto basic = [](const QByteArray &text) { return "Basic " + text.toBase64(); };
    QTest::newRow("user and password") << basic("alice:s3cret") << true << "alice" << QByteArray("s3cret");
    QTest::newRow("scheme in any case") << "bAsIc " + QByteArray("o:pw").toBase64() << true << "o" << QByteArray("pw");
    QTest::newRow("colon in the password") << basic("bob:a:b:") << true << "bob" << QByteArray("a:b:");
    QTest::newRow("no user name") << basic(":shared") << true << "" << QByteArray("shared");
    QTest::newRow("UTF-8 name") << basic("Jürgen:x") << true << "Jürgen" << QByteArray("x");
    QTest::newRow("NUL in the password") << basic(QByteArray("u:a\0b", 5)) << true << "u" << QByteArray("a\0b", 3);
    QTest::newRow("no header") << QByteArray() << false << "" << QByteArray();
    QTest::newRow("no colon") << basic("alice") << false << "" << QByteArray();
    QTest::newRow("not base64") << QByteArray("Basic !!!") << false << "" << QByteArray();
    QTest::newRow("another scheme") << "Bearer " + QByteArray("a:b").toBase64() << false << "" << QByteArray();
    QTest::newRow("scheme alone") << QByteArray("Basic") << false << "" << QByteArray();
}

void TestHttpGate::credentials()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, read);
    HttpRequest request;
    if (!header.isNull())
        request.headers.append({"Authorization", header});
    const auto found = HttpGate::credentials(request);
    QCOMPARE(found.has_value(), read);
    if (!found)
        return;
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QCOMPARE(found->user, user);
    QCOMPARE(found->password, password);
}

void TestHttpGate::grantedLogins_lastUntilUnusedOrANewPasswordFile()
{
    HttpGate gate;
    auto access = std::make_shared<UploadAccess>();
    const auto now = HttpGate::Clock::now();
    const QByteArray alice = gate.key({QStringLiteral("alice"), "right"});
    QVERIFY(alice != gate.key({QStringLiteral("alice"), "wrong"}));
    // The user's name and the password cannot trade characters.
    QVERIFY(gate.key({QStringLiteral("a"), "b:c"}) != gate.key({QStringLiteral("a:b"), "c"}));
    QVERIFY(!gate.granted(alice, access, now));

    gate.grant(alice, QStringLiteral("alice"), access, now);
    QCOMPARE(gate.granted(alice, access, now + HttpGate::Remembered / 2), QStringLiteral("alice"));
    // Each use keeps it; a spell unused ends it.
    QCOMPARE(gate.granted(alice, access, now + HttpGate::Remembered), QStringLiteral("alice"));
    QVERIFY(!gate.granted(alice, access, now + HttpGate::Remembered * 2 + std::chrono::seconds(1)));

    gate.grant(alice, QStringLiteral("alice"), access, now);
    QVERIFY(!gate.granted(alice, std::make_shared<UploadAccess>(), now));
    QVERIFY(!gate.granted(alice, access, now));
}

QTEST_GUILESS_MAIN(TestHttpGate)
#include "tst_httpgate.moc"
