// SPDX-License-Identifier: Apache-2.0
// The command interpreter: takes one command line at a time and answers through SessionEffects.
#pragma once

#include "FolderState.h"
#include "OwnUploads.h"
#include "SessionEffects.h"
#include "StorageGuard.h"
#include "TlsMode.h"

#include <QStringList>
#include <string_view>

// One interpreter serves one client's session, from the greeting to its end. The data channel's
// results come back through the data*/upload*/listing* calls, which finish what LIST or STOR began.
class CommandInterpreter {
public:
    explicit CommandInterpreter(SessionEffects &effects);

    // The operator's root; a user with a folder of their own is held inside it.
    void setUploadRoot(const QString &folder);
    // The facts OPTS MLST chose for MLSD and MLST (Listing::Fact bits).
    quint8 machineFacts() const { return facts_; }
    const FolderState &folders() const { return folders_; }
    // Files an upload may never replace (the command log, the program's own files); nor may it
    // replace a file that can be run.
    void setProtectedFiles(const QStringList &paths) { folders_.store().setProtectedFiles(paths); }
    void setStorageLimits(qint64 minFreeSpace, qint64 maxFileSize)
    {
        folders_.store().setLimits(minFreeSpace, maxFileSize);
    }
    void setTlsMode(TlsMode mode) { tls_ = mode; }
    // Where HASH finds the files this client stored, and listings and MLST too when listed; null
    // (the default): no file is ever shown, nor its digest.
    void setOwnUploads(OwnUploads *own, bool listed)
    {
        own_ = own;
        listOwn_ = listed;
    }

    void handleLine(QByteArrayView line);
    // Whether handleLine would refuse the line without running any command: a word it does not
    // know or does not offer now, or a command that needs a login before one.
    bool refusesUnrun(QByteArrayView line) const;

    // The password opened: into the root, or into the user's own folder below it (made now).
    void loginGranted(const QString &folder);
    void loginRefused();
    // The digest digestFile() was asked for; nothing when the file could not be read.
    void fileDigested(const std::optional<QByteArray> &sha256);

    void dataConnectFailed();
    void listingFinished(bool complete);
    void uploadOpened();
    void uploadFinished();
    void uploadFailed(const SystemError &error);
    void uploadRefused(StorageVerdict verdict);
    // The transfer ended before its end for the reason given; nothing replaced a file.
    void transferAborted(const QString &reason);
    void dataTlsFailed();
    void dataTlsNotResumed();

    const QString &user() const { return user_; }
    const QString &tipo() const { return tipo_; }
    const QString &filename() const { return filename_; }
    const QString &dire() const { return dire_; }
    bool loggedIn() const { return loggedIn_; }
    bool secured() const { return secured_; }

    // Whether a line goes to the command log masked.
    static bool carriesSecret(QByteArrayView line);

private:
    using Handler = void (CommandInterpreter::*)(QByteArrayView line);
    struct Row {
        std::initializer_list<std::string_view> words;
        Handler run;
        bool beforeLogin;          // allowed before USER and PASS
        bool needsName;            // answered 501 when the line names nothing
        bool passiveOnly = false;  // unknown unless the operator allows passive mode
        bool tlsOnly = false;      // unknown when the operator turned TLS off
    };
    static const Row table[];
    // The row whose word begins the line, or null when none does.
    static const Row *namedRow(QByteArrayView line);
    // namedRow, or null when the row is not offered.
    const Row *rowFor(QByteArrayView line) const;
    // A passive mode command while passive mode is off, which the operator hears of.
    bool refusedPassive(QByteArrayView line) const;

    void quit(QByteArrayView line);
    void userCommand(QByteArrayView line);
    void pass(QByteArrayView line);
    void pwd(QByteArrayView line);
    void port(QByteArrayView line);
    void rest(QByteArrayView line);
    void syst(QByteArrayView line);
    void type(QByteArrayView line);
    void list(QByteArrayView line);
    void stor(QByteArrayView line);
    void appe(QByteArrayView line);
    void size(QByteArrayView line);
    void hash(QByteArrayView line);
    void xsha256(QByteArrayView line);
    void site(QByteArrayView line);
    void mkd(QByteArrayView line);
    void cwd(QByteArrayView line);
    void cdup(QByteArrayView line);
    void namefmt(QByteArrayView line);
    void abor(QByteArrayView line);
    void pasv(QByteArrayView line);
    void epsv(QByteArrayView line);
    void eprt(QByteArrayView line);
    void nlst(QByteArrayView line);
    void feat(QByteArrayView line);
    void opts(QByteArrayView line);
    void allo(QByteArrayView line);
    void mlst(QByteArrayView line);
    void mlsd(QByteArrayView line);
    void auth(QByteArrayView line);
    void pbsz(QByteArrayView line);
    void prot(QByteArrayView line);

    // Makes the user's folder (through the store) and holds the client inside it; empty: the root.
    bool enterFolder(QString folder);

    // With TLS required, a clear login or data connection is refused; true after that reply.
    bool refusedClearLogin();
    bool refusedClearData();

    // PORT and EPRT: host and port named, or null and nothing when the line was malformed.
    void aimAt(const QHostAddress &host, std::optional<int> port, const QByteArray &illegal);
    // PASV and EPSV: a new port for the next data connection, or the 425 and nothing.
    std::optional<quint16> openPassive();
    // PASV and EPSV with passive mode off: unknown, as ever, and the operator told once why.
    void refusePassive();
    void startListing(QByteArrayView line, ListingStyle style);
    // The folder a listing or MLST names, or nothing when it is not a folder below the root.
    std::optional<ClientPath::Segments> namedFolder(const QString &name) const;
    // A file of this client's own that the name leads to, as it is on disk now, and its path as
    // the client sees it.
    std::optional<ListedFile> ownFile(const QString &name, QString &path) const;
    // HASH (withName) or XSHA256 of a file of this client's own that the line's name leads to.
    void answerDigest(bool withName);
    void replyDigest(bool withName, qint64 size, const QByteArray &sha256, const QByteArray &name);
    // Where name leads, split into its folder below the operator's root (where uploads are
    // remembered) and the file's name; nothing for a name that leads to no file below the root.
    std::optional<std::pair<QString, QString>> ownName(const QString &name, QString &path) const;

    // Where an upload of the line's name goes, or nothing after the reply that refuses it.
    std::optional<UploadTarget> uploadTarget();
    void store(bool append);

    // Ends a LIST or STOR still running with its 426; true when there was one.
    bool endRunningTransfer();
    void apply(const Outcome &outcome);
    void reply(const QByteArray &line) { effects_.sendReply(line); }
    void status(const QString &text, StatusPicture picture);
    QString stamp() const;

    SessionEffects &effects_;
    OwnUploads *own_ = nullptr;
    // A HASH or XSHA256 waiting for its file to be read.
    struct PendingDigest {
        bool withName = false;
        QByteArray name;  // as the client gave it
        QString folder;
        QString fileName;
        qint64 size = 0;
        quint64 order = 0;
    };
    std::optional<PendingDigest> pendingDigest_;
    bool listOwn_ = false;
    FolderState folders_;
    QString user_;
    QString userName_;    // USER's argument, as the password file names users
    QString baseRoot_;    // the operator's root
    QString userFolder_;  // the logged-in user's own folder below it; empty: none
    QString tipo_ = QStringLiteral("I");
    QString filename_;
    QString shownName_;  // the upload's name in the status line that says it is arriving
    QString name_;  // the name the line gives, decoded once, for the rows that need one
    QString dire_ = QStringLiteral("/");
    qint64 restart_ = 0;  // REST's offset, for the next STOR or APPE
    bool userGiven_ = false;
    bool loggedIn_ = false;
    TlsMode tls_ = TlsMode::Off;
    bool secured_ = false;      // AUTH TLS answered: the control connection is TLS
    bool protectData_ = false;  // PROT P
    quint8 facts_ = Listing::AllFacts;  // what MLSD and MLST show, as OPTS MLST chose
    bool passiveNoted_ = false;  // the operator has been told this client wants passive mode
    bool reuseNoted_ = false;    // and that its data connections did not resume TLS sessions
};
