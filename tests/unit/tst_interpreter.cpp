// SPDX-License-Identifier: Apache-2.0
// The command interpreter as transcripts: client lines in, reply lines out.
#include "CommandInterpreter.h"
#include "FakeEffects.h"
#include "PartialFile.h"
#include "StatusText.h"
#include "TestFiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

using Lines = QList<QByteArray>;

// Lines beginning with "!" stand for what the data connection reports back; all but "!opened"
// end the transfer.
static void play(CommandInterpreter &interpreter, FakeEffects &effects, const Lines &lines)
{
    for (const QByteArray &line : lines) {
        if (line.startsWith('!') && line != "!opened")
            effects.running = false;
        if (line == "!connect-failed")
            interpreter.dataConnectFailed();
        else if (line == "!listing-done")
            interpreter.listingFinished(true);
        else if (line == "!opened")
            interpreter.uploadOpened();
        else if (line == "!finished")
            interpreter.uploadFinished();
        else if (line == "!missing-folder")
            interpreter.uploadFailed(SystemError::pathNotFound());
        else if (line == "!disk-full")
            interpreter.uploadFailed(SystemError::fromErrc(std::errc::no_space_on_device));
        else if (line == "!below-free-space")
            interpreter.uploadRefused(StorageVerdict::NoSpace);
        else if (line == "!too-large")
            interpreter.uploadRefused(StorageVerdict::TooLarge);
        else if (line == "!timed-out")
            interpreter.transferAborted(QStringLiteral("the data connection timed out"));
        else
            interpreter.handleLine(line);
    }
}

static const Lines login{"USER bob", "PASS secret"};

class TestInterpreter : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    FakeEffects effects_;
    std::unique_ptr<CommandInterpreter> interpreter_;

private slots:
    void init()
    {
        QVERIFY(root_.isValid());
        for (const QString &entry :
             QDir(root_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QDir(root_.filePath(entry)).removeRecursively() || QFile::remove(root_.filePath(entry));
        effects_ = FakeEffects();
        interpreter_ = std::make_unique<CommandInterpreter>(effects_);
        interpreter_->setUploadRoot(root_.path());
    }

    void transcript_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Lines>("replies");  // after the login replies, when the row logs in
        QTest::addColumn<bool>("loggedIn");
        const QByteArray restOnlyStor =
            "350 This server can accept only data in app directory... USE command STOR";
        const QByteArray syntaxError = "501 Syntax error in parameters or arguments.";
        const QByteArray cantGoUnderRoot =
            "250 (Can't go under root dir) set to Directory ... \"/\"";
        const QByteArray folderExists = "550 Folder already exists.";
        QTest::newRow("lower-case command is unknown")
            << Lines{"user bob"} << Lines{"500 Unknow Command..."} << false;
        const QByteArray userReply =
            "331 Welcome digit youre USER - KestruneFTP - KestruneFTP.example - "
            "ftp.kestruneftp.example";
        const QByteArray passReply =
            "230 KestruneFTP - by KestruneFTP.example - ftp.kestruneftp.example - WELCOME...";
        QTest::newRow("USER then PASS")
            << Lines{"USER bob", "PASS any"} << Lines{userReply, passReply} << false;
        QTest::newRow("PASS with no password")
            << Lines{"USER bob", "PASS"} << Lines{userReply, passReply} << false;
        QTest::newRow("PASS before USER")
            << Lines{"PASS x"} << Lines{"503 Login with USER first."} << false;
        QTest::newRow("commands before login")
            << Lines{"PWD", "STOR a", "ABOR", "SYST", "NOOP"}
            << Lines{"530 Please login with USER and PASS.", "530 Please login with USER and PASS.",
                     "530 Please login with USER and PASS.",
                     "215 UNIX Type: L8 - KestruneFTP - Version: 1.0.1", "500 Unknow Command..."}
            << false;
        QTest::newRow("fixed replies") << Lines{"REST 0", "SITE CHMOD", "NAMEFMT 1", "NOOP",
                                                "RETR a", "PASV",       "DELE a",    "CDUP"}
                                       << Lines{restOnlyStor,
                                                "200 Ok...",
                                                "200 No settings - only upload...",
                                                "500 Unknow Command...",
                                                "500 Unknow Command...",
                                                "500 Unknow Command...",
                                                "500 Unknow Command...",
                                                cantGoUnderRoot}
                                       << true;
        QTest::newRow("REST offsets")
            << Lines{"REST 0",  "REST 000", "REST 1000", "REST",
                     "REST -1", "REST x",   "REST 1x",   "REST 99999999999999999999"}
            << Lines{restOnlyStor, restOnlyStor, "350 Restarting at 1000. Send STOR or APPE.",
                     syntaxError,  syntaxError,  syntaxError,
                     syntaxError,  syntaxError}
            << true;
        QTest::newRow("TYPE") << Lines{"TYPE A", "TYPE I", "TYPE L 8", "TYPE L",
                                       "TYPE E", "TYPE X", "TYPE",     "TYPE a"}
                              << Lines{"200 Set to ASCII",
                                       "200 Set to Image",
                                       "200 Set to Bytes",
                                       "200 Set to Bytes",
                                       "504 Type not supported.",
                                       "504 Type not supported.",
                                       "501 Syntax error in parameters or arguments.",
                                       "200 Set to ASCII"}
                              << true;
        QTest::newRow("QUIT") << Lines{"QUIT"} << Lines{"221 Goodbye."} << true;
        QTest::newRow("names missing")
            << Lines{"STOR", "STOR ", "MKD", "CWD", "PUT"}
            << Lines(5, "501 Syntax error in parameters or arguments.") << true;
        QTest::newRow("PORT back to the client")
            << Lines{"PORT 127,0,0,1,4,1"} << Lines{"200 Port completed... on: 127.0.0.1:1025"}
            << true;
        QTest::newRow("PORT refused") << Lines{"PORT 10,0,0,7,4,1", "PORT 127,0,0,1,3,255",
                                               "PORT 127,0,0,1,300,1", "PORT 127,0,0,1,4"}
                                      << Lines(4, "500 Illegal PORT command.") << true;
        QTest::newRow("data commands before PORT")
            << Lines{"LIST", "STOR a"} << Lines(2, "425 Can't open data connection.") << true;
        QTest::newRow("listing") << Lines{"PORT 127,0,0,1,4,1", "LIST -la", "!listing-done"}
                                 << Lines{"200 Port completed... on: 127.0.0.1:1025",
                                          "150 Directory...", "226 Completed..."}
                                 << true;
        QTest::newRow("upload") << Lines{"PORT 127,0,0,1,4,1", "STOR a", "!opened", "!finished"}
                                << Lines{"200 Port completed... on: 127.0.0.1:1025",
                                         "150 Prepare to upload...", "226 Completed..."}
                                << true;
        QTest::newRow("PUTFILE runs the upload row")
            << Lines{"PORT 127,0,0,1,4,1", "PUTFILE x", "!connect-failed"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025", "150 Prepare to upload...",
                     "425 Can't open data connection."}
            << true;
        QTest::newRow("uploads stopped by the storage limits")
            << Lines{"PORT 127,0,0,1,4,1", "STOR a", "!opened",
                     "!below-free-space",  "STOR b", "!opened",
                     "!too-large",         "PWD"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025", "150 Prepare to upload...",
                     "452 Insufficient storage space.",          "150 Prepare to upload...",
                     "552 Exceeded storage allocation.",         "257 \"/\" is current directory."}
            << true;
        QTest::newRow("transfers whose data connection timed out")
            << Lines{"PORT 127,0,0,1,4,1", "STOR a", "!timed-out", "LIST", "!timed-out", "ABOR"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025", "150 Prepare to upload...",
                     "426 Connection closed; transfer aborted.", "150 Directory...",
                     "426 Connection closed; transfer aborted.", "225 No transfer to abort."}
            << true;
        QTest::newRow("upload into a missing folder is refused before it starts")
            << Lines{"MKD d", "CWD d", "PORT 127,0,0,1,4,1", "STOR sub/a.txt", "PWD"}
            << Lines{"257 \"/d\" Directory created...", "250 set to Directory .../d",
                     "200 Port completed... on: 127.0.0.1:1025", "501 Error: 76, Path not found",
                     "257 \"/\" is current directory."}
            << true;
        QTest::newRow("folder gone once the upload started")
            << Lines{"MKD d", "CWD d", "PORT 127,0,0,1,4,1", "STOR a.txt", "!missing-folder", "PWD"}
            << Lines{"257 \"/d\" Directory created...",
                     "250 set to Directory .../d",
                     "200 Port completed... on: 127.0.0.1:1025",
                     "150 Prepare to upload...",
                     "501 Error: 76, Path not found",
                     "257 \"/\" is current directory."}
            << true;
        QTest::newRow("ABOR with nothing running")
            << Lines{"ABOR", "PORT 127,0,0,1,4,1", "STOR a", "!opened", "!finished", "ABOR"}
            << Lines{"225 No transfer to abort.", "200 Port completed... on: 127.0.0.1:1025",
                     "150 Prepare to upload...", "226 Completed...", "225 No transfer to abort."}
            << true;
        // The ways out of the root are tst_clientpath's table; here, what each command answers.
        QTest::newRow("names refused")
            << Lines{"STOR ../a",
                     "STOR C:\\..\\a",
                     "MKD ..\\x",
                     "CWD ..",
                     "STOR a\x01"
                     "b",
                     "MKD a\x01"
                     "b",
                     "CWD a\x01"
                     "b",
                     "MKD /"}
            << Lines{"550 Permission denied.",
                     "550 Permission denied.",
                     "550 Permission denied.",
                     "250 (Can't go under root dir) set to Directory ... \"/\"",
                     "553 File name not allowed.",
                     "553 File name not allowed.",
                     "553 File name not allowed.",
                     folderExists}
            << true;
        QTest::newRow("ABOR during an upload and a listing")
            << Lines{"PORT 127,0,0,1,4,1", "STOR a", "!opened", "ABOR", "LIST", "ABOR"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025",
                     "150 Prepare to upload...",
                     "426 Connection closed; transfer aborted.",
                     "226 Abort successful.",
                     "150 Directory...",
                     "426 Connection closed; transfer aborted.",
                     "226 Abort successful."}
            << true;
        QTest::newRow("Telnet IP and Synch before a command")
            << Lines{"PORT 127,0,0,1,4,1",
                     "STOR a",
                     "\xff\xf4\xff\xf2"
                     "ABOR",
                     "\xff\xf4\xf2"
                     "ABOR",
                     "\xff\xf4PWD",
                     "\xff\xffPWD"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025",
                     "150 Prepare to upload...",
                     "426 Connection closed; transfer aborted.",
                     "226 Abort successful.",
                     "225 No transfer to abort.",
                     "257 \"/\" is current directory.",
                     "500 Unknow Command..."}
            << true;
        QTest::newRow("escapes refused")
            << Lines{"STOR ../a", "STOR /../a", "MKD ..\\x", "MKD /"}
            << Lines{"550 Permission denied.", "550 Permission denied.", "550 Permission denied.",
                     folderExists}
            << true;
        QTest::newRow("names not allowed")
            << Lines{"STOR a\x01"
                     "b",
                     "STOR photo\u202Egpj.exe", "PUT a\u200F", "MKD a\xC2\x85", "MKD x\x7f",
                     "CWD \u2066x", "STOR " + QByteArray(256, 'n'), "CWD ../\u202E"}
            << Lines(8, "553 File name not allowed.") << true;
        const QByteArray deep = QByteArray("d/").repeated(64);
        const QByteArray long1030 =
            "/" + (QByteArray(200, 'n') + "/").repeated(5) + QByteArray(24, 'n');
        // The last STOR is within the limits: it only fails as its folders do not exist.
        QTest::newRow("too deep or too long")
            << Lines{"MKD " + deep + "x", "STOR " + deep + "d/x", "STOR " + long1030,
                     "MKD " + long1030,   "PORT 127,0,0,1,4,1",   "STOR " + deep + "x"}
            << Lines{"553 File name not allowed.",
                     "553 File name not allowed.",
                     "553 File name not allowed.",
                     "553 File name not allowed.",
                     "200 Port completed... on: 127.0.0.1:1025",
                     "501 Error: 76, Path not found"}
            << true;
        QTest::newRow("folders")
            << Lines{"PWD",
                     "MKD photos",
                     "MKD photos",
                     "XMKD /photos/2006",
                     "MKDIR photos/2007",
                     "CWD photos",
                     "XPWD",
                     "CWD 2006",
                     "PWD",
                     "CWD ../../..",
                     "PWD",
                     "CWD missing",
                     "MKD a/b"}
            << Lines{"257 \"/\" is current directory.",
                     "257 \"/photos\" Directory created...",
                     folderExists,
                     "257 \"/photos/2006\" Directory created...",
                     "257 \"/photos/2007\" Directory created...",
                     "250 set to Directory .../photos",
                     "257 \"/photos\" is current directory.",
                     "250 set to Directory .../photos/2006",
                     "257 \"/photos/2006\" is current directory.",
                     "250 (Can't go under root dir) set to Directory ... \"/\"",
                     "257 \"/\" is current directory.",
                     "501 Error: 76, Path not found",
                     "501 Error: 76, Path not found"}
            << true;
    }
    void transcript()
    {
        QFETCH(Lines, lines);
        QFETCH(Lines, replies);
        QFETCH(bool, loggedIn);
        if (loggedIn)
            play(*interpreter_, effects_, login);
        effects_.replies.clear();
        play(*interpreter_, effects_, lines);
        QCOMPARE(effects_.replies, replies);
    }

    void clientCommands_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Lines>("replies");
        const QByteArray mlstFeature = " MLST type*;modify*;size*;unique*;";
        const QByteArray illegal = "500 Illegal EPRT command.";
        QTest::newRow("EPRT back to the client")
            << Lines{"EPRT |1|127.0.0.1|1025|", "EPRT !1!127.0.0.1!65535!"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025",
                     "200 Port completed... on: 127.0.0.1:65535"};
        QTest::newRow("EPRT refused")
            << Lines{"EPRT |1|10.0.0.7|1025|",   "EPRT |1|127.0.0.1|1023|",
                     "EPRT |2|::1|1025|",        "EPRT |2|::ffff:127.0.0.1|1025|",
                     "EPRT |2|127.0.0.1|1025|",  "EPRT |1|127.0.0.1||",
                     "EPRT |1|127.0.0.1|1025",   "EPRT |1|127.0.0.1|1025|x|",
                     "EPRT |1|127.0.0.1|65536|", "EPRT",
                     "EPRT  1 127.0.0.1 1025 "}
            << Lines(11, illegal);
        QTest::newRow("EPRT of an unknown network")
            << Lines{"EPRT |3|127.0.0.1|1025|", "EPRT |x|127.0.0.1|1025|"}
            << Lines(2, "522 Network protocol not supported, use (1,2)");
        QTest::newRow("FEAT without passive mode")
            << Lines{"FEAT"} << Lines{"211-Features:", " EPRT", " HASH SHA-256*", mlstFeature,
                                      " REST STREAM",  " SIZE", " UTF8",          "211 End"};
        QTest::newRow("EPRT of the unspecified address names the client")
            << Lines{"EPRT |1|0.0.0.0|1025|", "EPRT |2|::|1025|", "EPRT |1|0.0.0.0|1023|"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025", illegal, illegal};
        QTest::newRow("CDUP and XCUP climb as CWD .. does")
            << Lines{"CWD photos", "CDUP", "CWD photos", "XCUP", "XCUP", "PWD"}
            << Lines{"250 set to Directory .../photos", "250 set to Directory .../",
                     "250 set to Directory .../photos", "250 set to Directory .../",
                     "250 (Can't go under root dir) set to Directory ... \"/\"",
                     "257 \"/\" is current directory."};
        QTest::newRow("MKD quotes the new folder's path, a quote doubled")
            << Lines{"MKD say \"hi\"", "CWD photos", "MKD x", "MKD /photos", "MKD file.txt"}
            << Lines{"257 \"/say \"\"hi\"\"\" Directory created...",
                     "250 set to Directory .../photos", "257 \"/photos/x\" Directory created...",
                     "550 Folder already exists.",
                     "501 Error: " + QByteArray::number(int(std::errc::file_exists)) +
                         ", File exists"};
        const QByteArray noSuchFolder = "550 No such folder.";
        QTest::newRow("listings of a folder that is not there")
            << Lines{"PORT 127,0,0,1,4,1", "LIST missing", "NLST -la missing", "MLSD file.txt",
                     "LIST ..",            "LIST -la photos/file.txt"}
            << Lines{"200 Port completed... on: 127.0.0.1:1025", noSuchFolder, noSuchFolder,
                     noSuchFolder, noSuchFolder, noSuchFolder};
        QTest::newRow("OPTS") << Lines{"OPTS UTF8 ON", "OPTS utf8 on", "OPTS UTF8 OFF",
                                       "OPTS MLST type;", "OPTS"}
                              << Lines{"200 Always in UTF8 mode.", "200 Always in UTF8 mode.",
                                       "501 Option not understood.", "200 MLST OPTS type;",
                                       "501 Option not understood."};
        QTest::newRow("OPTS MLST chooses the facts of MLST, starred in FEAT")
            << Lines{"OPTS MLST size;Type;bogus;type;", "OPTS MLST type;", "MLST photos", "FEAT",
                     "OPTS MLST", "MLST photos", "OPTS MLST type;size;modify;"}
            << Lines{"200 MLST OPTS size;type;",
                     "200 MLST OPTS type;",
                     "250-Listing /photos",
                     " type=dir; /photos",
                     "250 End.",
                     "211-Features:",
                     " EPRT",
                     " HASH SHA-256*",
                     " MLST type*;modify;size;unique;",
                     " REST STREAM",
                     " SIZE",
                     " UTF8",
                     "211 End",
                     "200 MLST OPTS",
                     "250-Listing /photos",
                     "  /photos",
                     "250 End.",
                     "200 MLST OPTS type;size;modify;"};
        QTest::newRow("OPTS HASH: one algorithm, always selected")
            << Lines{"OPTS HASH",     "OPTS hash sha-256",       "OPTS HASH  SHA-256 ",
                     "OPTS HASH MD5", "OPTS HASH SHA-256 SHA-1", "OPTS HASHES"}
            << Lines{"200 SHA-256",
                     "200 SHA-256",
                     "200 SHA-256",
                     "501 Unknown algorithm, current selection not changed",
                     "501 Unknown algorithm, current selection not changed",
                     "501 Option not understood."};
        QTest::newRow("HASH without an upload of the client's own")
            << Lines{"HASH file.txt", "XSHA256 file.txt", "HASH photos", "HASH", "XSHA256"}
            << Lines{"550 No such file.", "550 No such file.", "550 No such file.",
                     "501 Syntax error in parameters or arguments.",
                     "501 Syntax error in parameters or arguments."};
        QTest::newRow("ALLO") << Lines{"ALLO 1000"}
                              << Lines{"202 No storage allocation necessary."};
        QTest::newRow("NLST") << Lines{"PORT 127,0,0,1,4,1", "NLST -a", "!listing-done"}
                              << Lines{"200 Port completed... on: 127.0.0.1:1025",
                                       "150 Directory...", "226 Completed..."};
        QTest::newRow("NLST before PORT")
            << Lines{"NLST"} << Lines{"425 Can't open data connection."};
        QTest::newRow("MLST shows folders only")
            << Lines{"MLST photos", "CWD photos",    "MLST",        "MLST ..",
                     "MLST ../..",  "MLST file.txt", "MLST missing"}
            << Lines{"250-Listing /photos",
                     " <facts> /photos",
                     "250 End.",
                     "250 set to Directory .../photos",
                     "250-Listing /photos",
                     " <facts> /photos",
                     "250 End.",
                     "250-Listing /",
                     " <facts> /",
                     "250 End.",
                     "550 No such folder.",
                     "550 No such folder.",
                     "550 No such folder."};
    }
    // Beyond the basic table, always on: the commands real clients send unasked. The root holds
    // the folder photos with a file in it.
    void clientCommands()
    {
        QFETCH(Lines, lines);
        QFETCH(Lines, replies);
        QVERIFY(QDir(root_.path()).mkpath("photos"));
        QFile file(QDir(root_.path()).filePath("photos/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        play(*interpreter_, effects_, login + lines);
        // A folder's facts come from the disk; Listing's own test has their form.
        static const QRegularExpression facts(QStringLiteral(
            "^ type=dir;modify=\\d{14};size=\\d+;unique=[0-9a-f]+g[0-9a-f]+; "));
        Lines got = effects_.replies.mid(2);
        for (QByteArray &reply : got)
            reply = QString::fromUtf8(reply).replace(facts, QStringLiteral(" <facts> ")).toUtf8();
        QCOMPARE(got, replies);
    }

    void listings_ofTheFolderNamedAfterTheOptions_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("listed");  // what the data connection is asked for
        QTest::newRow("LIST") << QByteArray("LIST") << "list ";
        QTest::newRow("LIST -la") << QByteArray("LIST -la") << "list ";
        QTest::newRow("LIST a folder") << QByteArray("LIST photos") << "list photos";
        QTest::newRow("LIST -la a folder") << QByteArray("LIST -la photos") << "list photos";
        QTest::newRow("LIST -a -l a folder") << QByteArray("LIST -a  -l /photos/") << "list photos";
        QTest::newRow("NLST a folder") << QByteArray("NLST -1 photos") << "names photos";
        QTest::newRow("MLSD") << QByteArray("MLSD") << "facts ";
        QTest::newRow("MLSD a folder") << QByteArray("MLSD photos") << "facts photos";
    }
    void listings_ofTheFolderNamedAfterTheOptions()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, listed);
        QVERIFY(QDir(root_.path()).mkpath("photos"));
        play(*interpreter_, effects_, login + Lines{"PORT 127,0,0,1,4,1", line});
        QCOMPARE(effects_.replies.last(), "150 Directory...");
        const QString root = QDir::toNativeSeparators(root_.path());
        const QString folder = listed.endsWith(u' ') ? root : root + QDir::separator() + "photos";
        QCOMPARE(effects_.data.last(), listed.section(u' ', 0, 0) + u' ' + folder);
    }

    void passiveOff_isNotedOncePerSession()
    {
        play(*interpreter_, effects_, {"PASV"});
        play(*interpreter_, effects_, login + Lines{"EPSV", "PASV"});
        QCOMPARE(effects_.replies.mid(3), Lines(2, "500 Unknow Command..."));
        QCOMPARE(effects_.notes.size(), 1);
        QVERIFY(effects_.notes.front().text.contains("--passive"));
        QVERIFY(effects_.statuses.size() == 1);  // the login's
    }

    void nlst_asksForNamesOnly()
    {
        play(*interpreter_, effects_,
             login + Lines{"PORT 127,0,0,1,4,1", "NLST", "!listing-done", "LIST"});
        const QString root = QDir::toNativeSeparators(root_.path());
        QCOMPARE(effects_.data.mid(1), (QStringList{"names " + root, "list " + root}));
    }

    void passive_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Lines>("replies");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<bool>("portFree");
        const QByteArray pasv = "227 Entering Passive Mode (127,0,0,1,156,64).";
        const QByteArray epsv = "229 Entering Extended Passive Mode (|||40000|)";
        const QByteArray cantOpen = "425 Can't open data connection.";
        QTest::newRow("PASV names the address the client reached")
            << Lines{"PASV"} << Lines{pasv} << "127.0.0.1"
            << "127.0.0.1" << true;
        QTest::newRow("PASV names the operator's address")
            << Lines{"PASV"} << Lines{"227 Entering Passive Mode (203,0,113,9,156,64)."}
            << "127.0.0.1"
            << "203.0.113.9" << true;
        QTest::newRow("PASV of an IPv4 client of a listener on every address")
            << Lines{"PASV"} << Lines{pasv} << "::ffff:127.0.0.1"
            << "127.0.0.1" << true;
        QTest::newRow("PASV over IPv6")
            << Lines{"PASV"} << Lines{"425 PASV needs an IPv4 connection; use EPSV."} << "::1"
            << "" << true;
        QTest::newRow("EPSV over IPv4 and IPv6")
            << Lines{"EPSV", "EPSV 1", "EPSV 2", "EPSV 3", "EPSV ALL"}
            << Lines{epsv, epsv, "522 Network protocol not supported, use (1)",
                     "522 Network protocol not supported, use (1)", "200 EPSV ALL ok."}
            << "127.0.0.1"
            << "127.0.0.1" << true;
        QTest::newRow("EPSV over IPv6")
            << Lines{"EPSV", "EPSV 2", "EPSV 1"}
            << Lines{epsv, epsv, "522 Network protocol not supported, use (2)"} << "::1"
            << "" << true;
        QTest::newRow("every passive port busy")
            << Lines{"PASV", "EPSV", "LIST"} << Lines(3, cantOpen) << "127.0.0.1"
            << "127.0.0.1" << false;
        QTest::newRow("upload over a passive connection")
            << Lines{"PASV", "STOR a", "!opened", "!finished"}
            << Lines{pasv, "150 Prepare to upload...", "226 Completed..."} << "127.0.0.1"
            << "127.0.0.1" << true;
        QTest::newRow("PASV ends a running upload")
            << Lines{"PASV", "STOR a", "!opened", "EPSV"}
            << Lines{pasv, "150 Prepare to upload...", "426 Connection closed; transfer aborted.",
                     epsv}
            << "127.0.0.1"
            << "127.0.0.1" << true;
        QTest::newRow("FEAT with passive mode")
            << Lines{"FEAT"} << Lines{"211-Features:",
                                      " EPRT",
                                      " EPSV",
                                      " HASH SHA-256*",
                                      " MLST type*;modify*;size*;unique*;",
                                      " REST STREAM",
                                      " SIZE",
                                      " UTF8",
                                      "211 End"}
            << "127.0.0.1"
            << "127.0.0.1" << true;
        QTest::newRow("EPRT over IPv6")
            << Lines{"EPRT |2|::1|1025|", "EPRT |1|127.0.0.1|1025|", "PORT 127,0,0,1,4,1"}
            << Lines{"200 Port completed... on: [::1]:1025", "500 Illegal EPRT command.",
                     "500 Illegal PORT command."}
            << "::1"
            << "" << true;
    }
    void passive()
    {
        QFETCH(Lines, lines);
        QFETCH(Lines, replies);
        QFETCH(QString, peer);
        QFETCH(QString, announced);
        QFETCH(bool, portFree);
        effects_.passive = true;
        effects_.peer = QHostAddress(peer);
        effects_.announced = QHostAddress(announced);
        if (!portFree)
            effects_.freePort.reset();
        play(*interpreter_, effects_, login);
        effects_.replies.clear();
        play(*interpreter_, effects_, lines);
        QCOMPARE(effects_.replies, replies);
    }

    void passiveOff_isUnknownEvenBeforeLogin()
    {
        play(*interpreter_, effects_, {"PASV", "EPSV"});
        play(*interpreter_, effects_, login + Lines{"PASV", "EPSV ALL"});
        QCOMPARE(effects_.replies.mid(0, 2), Lines(2, "500 Unknow Command..."));
        QCOMPARE(effects_.replies.mid(4), Lines(2, "500 Unknow Command..."));
        QVERIFY(effects_.data.isEmpty());
    }

    void folders_areCreatedWhereTheClientNamed()
    {
        play(*interpreter_, effects_,
             login + Lines{"MKD photos", "MKD /photos/2006", "CWD photos", "MKD x"});
        const QDir root(root_.path());
        QVERIFY(root.exists("photos/2006"));
        QVERIFY(root.exists("photos/x"));
        QVERIFY(!root.exists("2006"));
        QCOMPARE(interpreter_->dire(), QStringLiteral("/photos"));  // MKD did not enter x
    }

    void uploadTargets_followTheWorkingDirectory()
    {
        QVERIFY(QDir(root_.path()).mkpath("sub/deeper"));
        play(*interpreter_, effects_,
             login + Lines{"TYPE A", "PORT 127,0,0,1,4,1", "CWD sub/deeper", "STOR plain.txt",
                           "STOR sub/other.txt"});
        const QString sep = QDir::separator();
        const QString root = QDir::toNativeSeparators(root_.path());
        QCOMPARE(effects_.data.mid(1),
                 (QStringList{
                     "upload " + root + sep + "sub" + sep + "deeper" + sep + "plain.txt ascii=1",
                     "upload " + root + sep + "sub" + sep + "other.txt ascii=1"}));
    }

    void statuses_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("picture");
        const QString stamp = dateTimeText(FakeEffects().now());
        QTest::newRow("login keeps the blank after USER")
            << Lines{"USER bob", "PASS x"} << "User logged -  bob - " + stamp << 2;
        QTest::newRow("PWD") << login + Lines{"PWD"} << "Directory requested - /" << 3;
        QTest::newRow("MKD names the new folder")
            << login + Lines{"MKD a"} << "Directory created - /a" << 3;
        QTest::newRow("CWD refused")
            << login + Lines{"CWD .."} << "Can't go under root dir - set to Directory  - /" << 3;
        QTest::newRow("receiving") << login + Lines{"PORT 127,0,0,1,4,1", "STOR a.bin", "!opened"}
                                   << "Ricezione file - a.bin" << 1;
        QTest::newRow("upload end")
            << login + Lines{"PORT 127,0,0,1,4,1", "STOR a.bin", "!opened", "!finished"}
            << "End upload -  bob - " + stamp << 3;
        QTest::newRow("missing folder")
            << login + Lines{"PORT 127,0,0,1,4,1", "STOR s/a"}
            << "NON SEI NELLA ROOT DEL SERVER (Root risettata al path dell'applicazione)" << 5;
        QTest::newRow("folder gone during the upload")
            << login + Lines{"PORT 127,0,0,1,4,1", "STOR a", "!missing-folder"}
            << "NON SEI NELLA ROOT DEL SERVER (Root risettata al path dell'applicazione)" << 5;
        QTest::newRow("other upload failure")
            << login + Lines{"PORT 127,0,0,1,4,1", "STOR a", "!disk-full"}
            << "Errore - " + QString::number(int(std::errc::no_space_on_device)) + ", " +
                   SystemError::fromErrc(std::errc::no_space_on_device).description
            << 5;
        QTest::newRow("command failure")
            << login + Lines{"CWD nowhere"} << "Error - 76, Path not found" << 5;
    }
    void statuses()
    {
        QFETCH(Lines, lines);
        QFETCH(QString, text);
        QFETCH(int, picture);
        play(*interpreter_, effects_, lines);
        QVERIFY(!effects_.statuses.isEmpty());
        QCOMPARE(effects_.statuses.last().text, text);
        QCOMPARE(int(effects_.statuses.last().picture), picture);
    }

    void uploadToAFullDisk_isRefusedBeforeThe150()
    {
        // More free space to keep than any disk has.
        interpreter_->setStorageLimits(std::numeric_limits<qint64>::max(), 0);
        play(*interpreter_, effects_, login + Lines{"PORT 127,0,0,1,4,1", "STOR a.bin"});
        QCOMPARE(effects_.replies.last(), QByteArray("452 Insufficient storage space."));
        QCOMPARE(effects_.data, QStringList{"aim 127.0.0.1:1025"});  // no upload started
        QCOMPARE(effects_.statuses.last().text,
                 QStringLiteral("Errore - 452 Insufficient storage space."));
    }

    void resume_data()
    {
        QTest::addColumn<QStringList>("files");  // "name=content", or "name/" for a folder
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Lines>("replies");  // after the login replies and PORT's
        QTest::addColumn<QStringList>("uploads");
        const QByteArray opening = "150 Prepare to upload...";
        const QByteArray invalidRest = "554 Requested action not taken: invalid REST parameter.";
        const QByteArray onlyInterrupted =
            "550 Only an interrupted upload can be appended to; send the whole file with STOR.";
        const QByteArray noSize = "550 Could not get file size.";
        const QByteArray notAllowed = "553 File name not allowed.";
        const QByteArray syntaxError = "501 Syntax error in parameters or arguments.";
        const QStringList partial{".a.bin.part=12345", "a.bin=0123456789"};
        QTest::newRow("REST then STOR goes on from the partial file")
            << partial << Lines{"REST 3", "STOR a.bin"}
            << Lines{"350 Restarting at 3. Send STOR or APPE.", opening}
            << QStringList{"a.bin from=3"};
        // A finished file is only ever replaced whole, never continued by another upload.
        QTest::newRow("REST past the partial file is refused, though the finished file is longer")
            << partial << Lines{"REST 7", "STOR a.bin", "REST 1", "STOR new.bin"}
            << Lines{"350 Restarting at 7. Send STOR or APPE.", invalidRest,
                     "350 Restarting at 1. Send STOR or APPE.", invalidRest}
            << QStringList{};
        QTest::newRow("REST into a finished file with no partial one is refused")
            << QStringList{"b.bin=0123456789"} << Lines{"REST 3", "STOR b.bin", "STOR b.bin"}
            << Lines{"350 Restarting at 3. Send STOR or APPE.", invalidRest, opening}
            << QStringList{"b.bin"};
        QTest::newRow("REST holds for one upload only")
            << partial << Lines{"REST 3", "STOR a.bin", "!finished", "STOR a.bin"}
            << Lines{"350 Restarting at 3. Send STOR or APPE.", opening, "226 Completed...",
                     opening}
            << QStringList{"a.bin from=3", "a.bin"};
        QTest::newRow("LIST uses up REST")
            << partial << Lines{"REST 3", "LIST", "!listing-done", "STOR a.bin"}
            << Lines{"350 Restarting at 3. Send STOR or APPE.", "150 Directory...",
                     "226 Completed...", opening}
            << QStringList{"a.bin"};
        QTest::newRow("APPE goes on from the end of the partial file, never a finished one")
            << partial + QStringList{"b.bin=12"}
            << Lines{"APPE a.bin", "!connect-failed", "APPE b.bin",   "APPE new.bin",
                     "!connect-failed", "REST 2", "APPE a.bin"}
            << Lines{opening,
                     "425 Can't open data connection.",
                     onlyInterrupted,
                     opening,
                     "425 Can't open data connection.",
                     "350 Restarting at 2. Send STOR or APPE.",
                     opening}
            << QStringList{"a.bin from=5", "new.bin", "a.bin from=2"};
        QTest::newRow("SIZE of the partial, else the finished file")
            << partial + QStringList{"b.bin=12", "d/"}
            << Lines{"SIZE a.bin",       "SIZE b.bin",    "SIZE c.bin", "SIZE d",
                     "SIZE .a.bin.part", "SIZE ../a.bin", "SIZE"}
            << Lines{"213 5", "213 2", noSize, noSize, noSize, noSize, syntaxError}
            << QStringList{};
        QTest::newRow("partial file names refused")
            << partial
            << Lines{"STOR .a.bin.part", "APPE .A.BIN.PART.", "STOR d/.x.part-a1B2c3", "STOR .part",
                     "STOR a.part"}
            << Lines{notAllowed,
                     notAllowed,
                     notAllowed,
                     opening,
                     "426 Connection closed; transfer aborted.",
                     opening}
            << QStringList{".part", "a.part"};
    }
    void resume()
    {
        QFETCH(QStringList, files);
        QFETCH(Lines, lines);
        QFETCH(Lines, replies);
        QFETCH(QStringList, uploads);
        const QDir root(root_.path());
        for (const QString &file : files) {
            const QString name = file.section(u'=', 0, 0);
            QVERIFY(name.endsWith(u'/')
                        ? root.mkdir(name)
                        : writeFile(root.filePath(name), file.section(u'=', 1).toUtf8()));
        }
        play(*interpreter_, effects_, login + Lines{"PORT 127,0,0,1,4,1"});
        effects_.replies.clear();
        effects_.data.clear();
        play(*interpreter_, effects_, lines);
        QCOMPARE(effects_.replies, replies);
        const QString prefix = "upload " + QDir::toNativeSeparators(root_.path() + u'/');
        QStringList started;
        for (const QString &entry : std::as_const(effects_.data)) {
            if (entry.startsWith(prefix))
                started.append(QString(entry).remove(prefix).remove(QStringLiteral(" ascii=0")));
        }
        QCOMPARE(started, uploads);
    }

    void resume_waitsForAnotherClientsUploadOfTheName()
    {
        QVERIFY(writeFile(root_.filePath(".a.bin.part"), "12345"));
        const auto held = PartialFile::claim(UploadTarget::at(root_.filePath("a.bin")));
        QVERIFY(held);
        play(*interpreter_, effects_, login + Lines{"PORT 127,0,0,1,4,1"});
        effects_.replies.clear();
        play(*interpreter_, effects_, {"REST 3", "STOR a.bin", "APPE a.bin", "STOR a.bin"});
        // Only a start from scratch can do without the partial file: it writes a file of its own.
        QCOMPARE(effects_.replies,
                 (Lines{"350 Restarting at 3. Send STOR or APPE.",
                        "450 Another client is uploading this file; try again later.",
                        "450 Another client is uploading this file; try again later.",
                        "150 Prepare to upload..."}));
    }
};

QTEST_GUILESS_MAIN(TestInterpreter)
#include "tst_interpreter.moc"
