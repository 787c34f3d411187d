// SPDX-License-Identifier: Apache-2.0
// Who may upload: password files read, failed logins slowed per address, the decision made off
// the caller's thread, and the interpreter's login through it into a user's own folder.
#include "CommandInterpreter.h"
#include "FakeEffects.h"
#include "LoginThrottle.h"
#include "Passwords.h"
#include "UploadAccess.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using Verdict = UploadAccess::Decision::Verdict;
Q_DECLARE_METATYPE(TlsMode)

class TestAccess : public QObject {
    Q_OBJECT
private:
    QByteArray aliceHash_;
    QByteArray bobHash_;

    std::optional<UploadAccess::Decision> decide(UploadAccess &access, const QString &user,
                                                 const QByteArray &password)
    {
        std::optional<UploadAccess::Decision> got;
        QThread *answeredOn = nullptr;
        QObject context;
        access.decide(QHostAddress(QStringLiteral("192.0.2.7")), user, password, &context,
                      [&](const UploadAccess::Decision &decision) {
                          got = decision;
                          answeredOn = QThread::currentThread();
                      });
        // Never answered in the call itself: a front end reads no further command meanwhile.
        if (got)
            return std::nullopt;
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000))
            return std::nullopt;
        return answeredOn == QThread::currentThread() ? got : std::nullopt;
    }

private slots:
    void initTestCase()
    {
        aliceHash_ = Passwords::hash("alice pw");
        bobHash_ = Passwords::hash("bob pw");
        QVERIFY(aliceHash_.startsWith("$argon2id$"));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");  // empty: read
        QTest::addColumn<bool>("perUser");
        const QByteArray hash = Passwords::hash("pw");
        QTest::newRow("one shared hash, comments and blanks")
            << "# drop box\n\n  " + hash + "  \r\n" << QString() << false;
        QTest::newRow("user lines") << "alice:" + hash + "\nbob:" + hash << QString() << true;
        QTest::newRow("nothing") << QByteArray("# later\n") << "holds no password" << false;
        QTest::newRow("a password in the clear")
            << QByteArray("alice:hunter2") << "line 1: not an Argon2id hash" << false;
        QTest::newRow("a cut hash") << hash.chopped(10) << "line 1: not an Argon2id" << false;
        QTest::newRow("two shared") << hash + "\n" + hash << "line 2: a shared password" << false;
        QTest::newRow("shared after users")
            << "alice:" + hash + "\n" + hash << "line 2: a shared password" << false;
        QTest::newRow("a user twice")
            << "alice:" + hash + "\nalice:" + hash << "line 2: the user has a line" << false;
        for (const char *user : {"..", ".", "a/b", "a\\b", "pad ", "tab\tname"})
            QTest::addRow("user %s", user)
                << QByteArray(user) + ":" + hash << "line 1: not a user name" << false;
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        QFETCH(bool, perUser);
        const auto read = Passwords::parse(text);
        if (problem.isEmpty()) {
            QVERIFY(std::holds_alternative<Passwords>(read));
            QCOMPARE(std::get<Passwords>(read).perUser(), perUser);
            return;
        }
        QVERIFY(std::holds_alternative<QString>(read));
        const QString said = std::get<QString>(read);
        QVERIFY2(said.startsWith(problem), qPrintable(said));
        QVERIFY2(!said.contains(QLatin1String("hunter2")) && !said.contains(u'$'),
                 qPrintable(said));
    }

    void throttle_doublesThenShutsOutAndForgetsAfterAQuietSpell()
    {
        LoginThrottle throttle;
        const auto start = LoginThrottle::Clock::now();
        const QString address = QStringLiteral("192.0.2.1");
        QList<qint64> delays;
        for (int i = 0; i < 6; ++i)
            delays.append(throttle.failed(address, start + i * 20s).delay.count());
        QCOMPARE(delays, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 16000}));
        QVERIFY(!throttle.isShutOut(address, start + 100s));
        // Ten within one minute: the tenth shuts the address out for a minute, no other address.
        const auto burst = start + 200s;
        for (int i = 1; i < LoginThrottle::MaxFailures; ++i)
            QVERIFY(!throttle.failed(address, burst + i * 1s).shutOut);
        QVERIFY(throttle.failed(address, burst + 10s).shutOut);
        QVERIFY(throttle.isShutOut(address, burst + 69s));
        QVERIFY(!throttle.isShutOut(QStringLiteral("192.0.2.2"), burst + 11s));
        QVERIFY(!throttle.isShutOut(address, burst + 71s));
        // A right password ends the doubling; so does a quiet spell.
        throttle.succeeded(address);
        QCOMPARE(throttle.failed(address, burst + 100s).delay, 1000ms);
        QCOMPARE(throttle.failed(address, burst + 110s).delay, 2000ms);
        QCOMPARE(throttle.failed(address, burst + 110s + LoginThrottle::QuietPeriod + 1s).delay,
                 1000ms);
    }

    void throttle_keepsABoundedTable()
    {
        LoginThrottle throttle;
        const auto now = LoginThrottle::Clock::now();
        for (int i = 0; i <= LoginThrottle::MaxAddresses; ++i)
            throttle.failed(QString::number(i), now + std::chrono::milliseconds(i));
        // The quietest address went to make room; the newest is remembered.
        QCOMPARE(throttle.failed(QStringLiteral("0"), now + 5s).delay, 1000ms);
        QCOMPARE(throttle.failed(QString::number(LoginThrottle::MaxAddresses), now + 5s).delay,
                 2000ms);
    }

    void decide_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("folder");
        QTest::newRow("right") << "alice" << QByteArray("alice pw") << int(Verdict::Granted)
                               << "alice";
        QTest::newRow("another user's") << "alice" << QByteArray("bob pw")
                                        << int(Verdict::Refused) << QString();
        QTest::newRow("no such user") << "carol" << QByteArray("alice pw")
                                      << int(Verdict::Refused) << QString();
        QTest::newRow("empty") << "bob" << QByteArray() << int(Verdict::Refused) << QString();
    }

    void decide()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, password);
        QFETCH(int, verdict);
        QFETCH(QString, folder);
        const auto passwords =
            Passwords::parse("alice:" + aliceHash_ + "\nbob:" + bobHash_ + "\n");
        UploadAccess access(std::get<Passwords>(passwords));
        const auto decision = decide(access, user, password);
        QVERIFY2(decision, "answered later, on the caller's thread");
        QCOMPARE(int(decision->verdict), verdict);
        QCOMPARE(decision->folder, folder);
        if (decision->verdict == Verdict::Refused) {
            QCOMPARE(decision->delay, 1000ms);
            QVERIFY(decision->note.contains(QLatin1String("192.0.2.7")));
            QVERIFY(!decision->note.contains(QString::fromUtf8(password)) || password.isEmpty());
        }
    }

    void pass_saysWhetherThePasswordCameInTheClear_data()
    {
        QTest::addColumn<TlsMode>("mode");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("login");
        QTest::newRow("TLS off") << TlsMode::Off << false << "check bob pw clear=1";
        QTest::newRow("TLS on, not asked for") << TlsMode::On << false << "check bob pw clear=1";
        QTest::newRow("TLS on, after AUTH TLS") << TlsMode::On << true << "check bob pw clear=0";
        QTest::newRow("TLS required") << TlsMode::Required << true << "check bob pw clear=0";
    }
    void pass_saysWhetherThePasswordCameInTheClear()
    {
        QFETCH(TlsMode, mode);
        QFETCH(bool, auth);
        QFETCH(QString, login);
        QTemporaryDir root;
        FakeEffects effects;
        effects.passwords = true;
        CommandInterpreter interpreter(effects);
        interpreter.setUploadRoot(root.path());
        interpreter.setTlsMode(mode);
        if (auth)
            interpreter.handleLine("AUTH TLS");
        interpreter.handleLine("USER bob");
        interpreter.handleLine("PASS pw");
        QCOMPARE(effects.logins, QStringList{login});
    }

    void decide_withoutPasswordsGrantsAnyone()
    {
        UploadAccess access;
        const auto decision = decide(access, QStringLiteral("anyone"), "anything");
        QVERIFY(decision);
        QCOMPARE(decision->verdict, Verdict::Granted);
        QCOMPARE(decision->folder, QString());
    }

    void pass_isCheckedThenLogsIntoTheUsersOwnFolder()
    {
        QTemporaryDir root;
        FakeEffects effects;
        effects.passwords = true;
        CommandInterpreter interpreter(effects);
        interpreter.setUploadRoot(root.path());
        interpreter.setTlsMode(TlsMode::On);
        interpreter.handleLine("USER alice");
        interpreter.handleLine("PASS two words ");
        QCOMPARE(effects.logins, QStringList{"check alice two words  clear=1"});
        QVERIFY(!interpreter.loggedIn());
        interpreter.loginRefused();
        interpreter.handleLine("PWD");
        interpreter.loginGranted(QStringLiteral("alice"));
        interpreter.handleLine("MKD sub");
        interpreter.handleLine("CWD ..");
        interpreter.handleLine("PWD");
        interpreter.handleLine("CWD sub");
        interpreter.handleLine("PORT 127,0,0,1,4,1");
        effects.statuses.clear();
        interpreter.handleLine("STOR a.txt");
        interpreter.uploadOpened();
        QCOMPARE(effects.replies.mid(1),
                 (QList<QByteArray>{
                     "530 Login incorrect.", "530 Please login with USER and PASS.",
                     effects.replies.value(3), "257 \"/sub\" Directory created...",
                     "250 (Can't go under root dir) set to Directory ... \"/\"",
                     "257 \"/\" is current directory.", "250 set to Directory .../sub",
                     "200 Port completed... on: 127.0.0.1:1025", "150 Prepare to upload..."}));
        QVERIFY(effects.replies.value(3).startsWith("230 "));
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("alice/sub"))).isDir());
        QCOMPARE(effects.data.constLast(),
                 "upload " + QDir(root.path()).filePath("alice/sub/a.txt") + " ascii=0");
        // The operator sees where the user's files lie below the root, not the user's view.
        QCOMPARE(effects.statuses.constLast().text,
                 QStringLiteral("Ricezione file - /alice/sub/a.txt"));
        // The operator's new root keeps the user in a folder of their own there.
        QTemporaryDir moved;
        interpreter.setUploadRoot(moved.path());
        QVERIFY(interpreter.loggedIn());
        QCOMPARE(interpreter.folders().uploadRoot(),
                 UploadStore::cleanRoot(moved.filePath(QStringLiteral("alice"))));
    }
};

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"
