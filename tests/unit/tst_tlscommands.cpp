// SPDX-License-Identifier: Apache-2.0
// AUTH, PBSZ and PROT as transcripts, and what TLS off, on and required do to the other commands.
#include "CommandInterpreter.h"
#include "FakeEffects.h"

#include <QTemporaryDir>
#include <QTest>

using Lines = QList<QByteArray>;

Q_DECLARE_METATYPE(TlsMode)

namespace {
const QByteArray userReply =
    "331 Welcome digit youre USER - KestruneFTP - KestruneFTP.example - ftp.kestruneftp.example";
const QByteArray passReply =
    "230 KestruneFTP - by KestruneFTP.example - ftp.kestruneftp.example - WELCOME...";
const QByteArray portReply = "200 Port completed... on: 127.0.0.1:1025";
const QByteArray unknown = "500 Unknow Command...";
const QByteArray authOk = "234 AUTH TLS successful.";
const QByteArray authFirst = "503 Use AUTH TLS first.";
const QByteArray syntax = "501 Syntax error in parameters or arguments.";
const QByteArray privateLevel = "200 Protection level set to Private.";
const QByteArray clearLevel = "200 Protection level set to Clear.";
const QByteArray levelRefused = "536 Protection level not supported.";
const QByteArray tlsFirst = "530 Please use AUTH TLS first.";
const QByteArray mustEncrypt = "521 Data connections must be encrypted.";
}  // namespace

class TestTlsCommands : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    FakeEffects effects_;
    std::unique_ptr<CommandInterpreter> interpreter_;

    // "!tls-failed" stands for a data connection whose handshake failed.
    void play(const Lines &lines)
    {
        for (const QByteArray &line : lines) {
            if (line == "!tls-failed") {
                effects_.running = false;
                interpreter_->dataTlsFailed();
            } else {
                interpreter_->handleLine(line);
            }
        }
    }

private slots:
    void init()
    {
        QVERIFY(root_.isValid());
        effects_ = FakeEffects();
        interpreter_ = std::make_unique<CommandInterpreter>(effects_);
        interpreter_->setUploadRoot(root_.path());
    }

    void transcript_data()
    {
        QTest::addColumn<TlsMode>("mode");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Lines>("replies");
        const auto on = TlsMode::On;
        const auto required = TlsMode::Required;
        const Lines secureLogin{"AUTH TLS", "USER bob", "PASS x"};
        const QByteArray mlst = " MLST type*;modify*;size*;unique*;";
        const Lines secureReplies{authOk, userReply, passReply};

        QTest::newRow("off: the TLS commands are unknown, and FEAT does not list them")
            << TlsMode::Off << Lines{"AUTH TLS", "PBSZ 0", "PROT P", "FEAT"}
            << Lines{unknown, unknown,        unknown, "211-Features:", " EPRT",  " HASH SHA-256*",
                     mlst,    " REST STREAM", " SIZE", " UTF8",         "211 End"};
        QTest::newRow("FEAT lists them when TLS is offered")
            << on << Lines{"FEAT"}
            << Lines{"211-Features:", " AUTH TLS",    " EPRT", " HASH SHA-256*", mlst,     " PBSZ",
                     " PROT",         " REST STREAM", " SIZE", " UTF8",          "211 End"};
        QTest::newRow("AUTH mechanisms")
            << on << Lines{"AUTH", "AUTH KERBEROS_V4", "AUTH TLS-C", "AUTH tls", "AUTH SSL"}
            << Lines{syntax, "504 AUTH type not supported.", "504 AUTH type not supported.", authOk,
                     "503 The connection is already TLS."};
        QTest::newRow("PBSZ and PROT need AUTH first")
            << on << Lines{"PBSZ 0", "PROT P"} << Lines{authFirst, authFirst};
        QTest::newRow("PBSZ: any size is answered with 0")
            << on << Lines{"AUTH TLS", "PBSZ 0", "PBSZ 1048576", "PBSZ", "PBSZ x"}
            << Lines{authOk, "200 PBSZ=0", "200 PBSZ=0", syntax, syntax};
        QTest::newRow("PROT levels")
            << on << Lines{"AUTH TLS", "PROT P", "PROT C", "PROT p", "PROT S", "PROT E", "PROT"}
            << Lines{authOk,       privateLevel, clearLevel, privateLevel,
                     levelRefused, levelRefused, syntax};
        QTest::newRow("AUTH logs out: the client logs in again inside TLS")
            << on << Lines{"USER bob", "PASS x", "AUTH TLS", "PWD"}
            << Lines{userReply, passReply, authOk, "530 Please login with USER and PASS."};
        QTest::newRow("on: clear sessions are still served")
            << on << Lines{"USER bob", "PASS x", "PORT 127,0,0,1,4,1", "STOR a"}
            << Lines{userReply, passReply, portReply, "150 Prepare to upload..."};
        QTest::newRow("required: no clear login")
            << required << Lines{"USER bob", "PASS x", "PWD", "SYST"}
            << Lines{tlsFirst, tlsFirst, "530 Please login with USER and PASS.",
                     "215 UNIX Type: L8 - KestruneFTP - Version: 1.0.1"};
        QTest::newRow("required: no clear data connection")
            << required
            << secureLogin + Lines{"PORT 127,0,0,1,4,1", "LIST", "STOR a", "PROT C", "STOR a"}
            << secureReplies + Lines{portReply, mustEncrypt, mustEncrypt, clearLevel, mustEncrypt};
        QTest::newRow("required: protected data is served")
            << required << secureLogin + Lines{"PBSZ 0", "PROT P", "PORT 127,0,0,1,4,1", "STOR a"}
            << secureReplies +
                   Lines{"200 PBSZ=0", privateLevel, portReply, "150 Prepare to upload..."};
        QTest::newRow("a failed data handshake ends the transfer")
            << on << secureLogin + Lines{"PROT P", "PORT 127,0,0,1,4,1", "STOR a", "!tls-failed"}
            << secureReplies + Lines{privateLevel, portReply, "150 Prepare to upload...",
                                     "522 Data connection TLS negotiation failed."};
    }
    void transcript()
    {
        QFETCH(TlsMode, mode);
        QFETCH(Lines, lines);
        QFETCH(Lines, replies);
        interpreter_->setTlsMode(mode);
        play(lines);
        QCOMPARE(effects_.replies, replies);
    }

    // The session is told to start TLS only after the 234 is out, and PROT reaches the data side.
    void auth_startsTlsAfterItsReply()
    {
        interpreter_->setTlsMode(TlsMode::On);
        play({"AUTH TLS"});
        QCOMPARE(effects_.replies, Lines{authOk});
        QCOMPARE(effects_.repliesBeforeTls, 1);
        play({"PROT P"});
        QVERIFY(effects_.dataProtected);
        play({"PROT C"});
        QVERIFY(!effects_.dataProtected);
    }
};

QTEST_GUILESS_MAIN(TestTlsCommands)
#include "tst_tlscommands.moc"
