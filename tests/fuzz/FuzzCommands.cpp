// Fuzz target for the command path: input bytes go through line framing into the interpreter,
// with a stand-in data connection whose events the input itself plays.
//
// Input format: command text, except that the byte 0x01 followed by a letter is an event:
//   o  the data connection is up        d  data arrives: the bytes up to the next 0x01
//   c  the client closes it             r  it is reset
//   f  it cannot be opened              n  a new client takes over
//   p  the client's address changes     (0x01 and any other byte is command text)
// After each step the target checks what must always hold and aborts when it does not.
#include "CommandInterpreter.h"
#include "HostPath.h"
#include "LineFramer.h"
#include "UploadFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *rule, const QByteArray &detail = {})
{
    std::fprintf(stderr, "fuzz: broken rule: %s %s\n", rule, detail.constData());
    std::abort();
}

// The upload root with a few things in it, and beside it a folder the client must never reach.
struct Sandbox {
    QTemporaryDir top;
    QString root = top.filePath(QStringLiteral("root"));
    QString outside = top.filePath(QStringLiteral("outside"));
    QString log = root + QStringLiteral("/kesftplog.txt");
    QByteArray victimContent = "outside the root";

    Sandbox()
    {
        QDir().mkpath(outside);
        write(outside + QStringLiteral("/victim.txt"), victimContent);
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            broken("sandbox file not written");
    }

    // The same starting tree for every input, so that a saved input replays the same way.
    void restore()
    {
        QDir(root).removeRecursively();
        QDir().mkpath(root + QStringLiteral("/photos/2006"));
        write(root + QStringLiteral("/a.txt"), "earlier");
        write(log, "log");
        QFile::link(outside, root + QStringLiteral("/out"));
        QFile::link(outside + QStringLiteral("/victim.txt"),
                    root + QStringLiteral("/victim-link.txt"));
    }

    void checkUntouched() const
    {
        const QStringList names =
            QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        if (names != QStringList{QStringLiteral("victim.txt")})
            broken("something was created outside the root", names.join(u',').toUtf8());
        QFile victim(outside + QStringLiteral("/victim.txt"));
        if (!victim.open(QIODevice::ReadOnly) || victim.readAll() != victimContent)
            broken("a file outside the root changed");
        QFile log(this->log);
        if (!log.open(QIODevice::ReadOnly) || log.readAll() != "log")
            broken("the command log was replaced");
    }
};

// The server around the interpreter, with a data connection that does what the input says.
class StandIn : public SessionEffects {
public:
    CommandInterpreter interpreter{*this};
    LineFramer framer;
    bool touchedDisk = false;  // only MKD and uploads write below the root

    // A reply is one line "ddd text", or "ddd-text", any lines, and "ddd text" with that code.
    void sendReply(const QByteArray &line) override
    {
        const bool coded = line.size() >= 4 && std::isdigit(uchar(line[0])) &&
                           std::isdigit(uchar(line[1])) && std::isdigit(uchar(line[2])) &&
                           (line[3] == ' ' || line[3] == '-');
        const bool inside = !openCode.isEmpty() && !line.startsWith(openCode + ' ');
        if ((!inside && !coded) || line.contains('\r') || line.contains('\n'))
            broken("a reply that is not one clean line", line.toPercentEncoding());
        if (!inside)
            openCode = line[3] == '-' ? line.first(3) : QByteArray();
        ++replies;
    }
    bool replyOpen() const { return !openCode.isEmpty(); }
    void reportStatus(const StatusReport &) override {}
    QDateTime now() const override { return QDateTime(QDate(2006, 7, 20), QTime(15, 55)); }
    QHostAddress peerAddress() const override { return peer; }
    void aimData(const QHostAddress &, quint16 port) override
    {
        if (job != Job::None)
            broken("PORT re-aimed a running transfer");
        if (port < 1024)
            broken("PORT aimed at a privileged port");
        aimed = true;
    }
    bool dataAimed() const override { return aimed; }
    bool passiveAllowed() const override { return true; }
    QHostAddress passiveAddress() const override { return QHostAddress(QHostAddress::LocalHost); }
    std::optional<quint16> listenPassive() override
    {
        if (job != Job::None)
            broken("PASV re-aimed a running transfer");
        aimed = true;
        return 40000;
    }
    void startListing(const QString &, const QDateTime &, ListingStyle) override
    {
        start(Job::Listing);
    }
    bool hasRoomFor(const QString &) const override { return true; }
    void startUpload(const QString &path, bool isAscii) override
    {
        target = path;
        ascii = isAscii;
        touchedDisk = true;
        start(Job::Upload);
    }
    bool abortTransfer() override
    {
        const bool running = job != Job::None;
        stop();
        return running;
    }
    void endSession() override { stop(); }
    void startTls() override {}
    void protectData(bool) override {}

    void event(char what, QByteArrayView data)
    {
        const qsizetype before = replies;
        switch (what) {
            case 'o':
                connected();
                break;
            case 'd':
                arrived(data);
                break;
            case 'c':
                closedByClient();
                break;
            case 'r':
                resetByClient();
                break;
            case 'f':
                failedToConnect();
                break;
            case 'n':
                newClient();
                break;
            case 'p':
                peer = peer == QHostAddress(QHostAddress::LocalHost)
                           ? QHostAddress(QHostAddress::LocalHostIPv6)
                           : QHostAddress(QHostAddress::LocalHost);
                break;
        }
        if (ended && replies == before)
            broken("a transfer ended without a reply");
        ended = false;
    }

private:
    enum class Job { None, Listing, Upload };

    void start(Job next)
    {
        if (job != Job::None)
            broken("a transfer started over one that had no final reply");
        job = next;
        isConnected = false;
    }
    void stop()
    {
        job = Job::None;
        file.cancel();
    }
    void finish(void (CommandInterpreter::*result)())
    {
        job = Job::None;
        ended = true;
        (interpreter.*result)();
    }
    void fail(const SystemError &error)
    {
        stop();
        ended = true;
        interpreter.uploadFailed(error);
    }

    void connected()
    {
        if (job == Job::None || isConnected)
            return;
        isConnected = true;
        if (job == Job::Listing) {
            job = Job::None;
            ended = true;
            interpreter.listingFinished(true);
        } else if (auto error = file.open(target, ascii)) {
            fail(*error);
        } else {
            interpreter.uploadOpened();
        }
    }
    void arrived(QByteArrayView data)
    {
        if (job != Job::Upload || !file.isOpen())
            return;
        if (auto error = file.write(data.toByteArray()))
            fail(*error);
    }
    void closedByClient()
    {
        if (job != Job::Upload || !isConnected)
            return;
        if (auto error = file.commit())
            fail(*error);
        else
            finish(&CommandInterpreter::uploadFinished);
    }
    void resetByClient()
    {
        if (job == Job::Upload && isConnected) {
            fail(SystemError::fromErrc(std::errc::connection_reset));
        } else if (job == Job::Listing && isConnected) {
            job = Job::None;
            ended = true;
            interpreter.listingFinished(false);
        }
    }
    void failedToConnect()
    {
        if (job == Job::None || isConnected)
            return;
        stop();
        finish(&CommandInterpreter::dataConnectFailed);
    }
    void newClient()
    {
        stop();
        aimed = false;
        framer = LineFramer();
        interpreter.reset();
        if (interpreter.loggedIn() || interpreter.tipo() != u"I" ||
            !interpreter.filename().isEmpty() ||
            !interpreter.folders().workingDirectory().isEmpty())
            broken("a new client inherited the last one's state");
    }

    Job job = Job::None;
    bool isConnected = false;
    bool aimed = false;
    bool ended = false;
    qsizetype replies = 0;
    QByteArray openCode;  // of a multi-line reply not yet ended
    QHostAddress peer{QHostAddress::LocalHost};
    QString target;
    bool ascii = false;
    UploadFile file;
};

Sandbox *sandbox = nullptr;
bool sandboxDirty = true;

void feed(StandIn &session, QByteArrayView text)
{
    session.framer.append(text);
    while (auto line = session.framer.next()) {
        if (line->text.size() > LineFramer::MaxLine || line->text.contains('\n'))
            broken("the framer let through a long or unsplit line");
        if (line->tooLong)
            continue;
        if (line->text.contains("MK"))
            session.touchedDisk = true;
        session.interpreter.handleLine(line->text);
        if (session.replyOpen())
            broken("a multi-line reply without its last line");
        const FolderState &folders = session.interpreter.folders();
        // Resolving links is costly, and only CWD moves the working directory.
        if (line->text.contains("CWD") &&
            !HostPath::staysInside(folders.uploadRoot(),
                                   folders.hostPath(folders.workingDirectory())))
            broken("the working directory left the root");
    }
    if (session.framer.buffered() > LineFramer::MaxLine + 1)
        broken("the framer holds more than one line's worth");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (!sandbox) {
        sandbox = new Sandbox;
        std::atexit([] { delete sandbox; });
    }
    if (sandboxDirty)
        sandbox->restore();
    {
        StandIn session;
        session.interpreter.setUploadRoot(sandbox->root);
        session.interpreter.setProtectedFiles({sandbox->log});
        session.interpreter.reset();

        const QByteArrayView input(reinterpret_cast<const char *>(bytes), qsizetype(size));
        qsizetype pos = 0;
        while (pos < input.size()) {
            qsizetype mark = input.indexOf('\x01', pos);
            if (mark < 0)
                mark = input.size();
            feed(session, input.sliced(pos, mark - pos));
            if (mark + 1 >= input.size())
                break;
            const char what = input[mark + 1];
            pos = mark + 2;
            if (QByteArrayView("ocrfnp").contains(what)) {
                session.event(what, {});
            } else if (what == 'd') {
                qsizetype end = input.indexOf('\x01', pos);
                if (end < 0)
                    end = input.size();
                session.event('d', input.sliced(pos, end - pos));
                pos = end;
            } else {
                pos = mark + 1;  // an ordinary 0x01 in the command text
                feed(session, input.sliced(mark, 1));
            }
        }
        sandboxDirty = session.touchedDisk;
    }
    sandbox->checkUntouched();
    return 0;
}
