// SPDX-License-Identifier: Apache-2.0
// The command table and the rows that belong to the server itself.
#include "CommandInterpreter.h"

#include "CommandParsing.h"
#include "Contract.h"
#include "DirectoryCommands.h"
#include "Listing.h"
#include "PeerAddress.h"
#include "Replies.h"
#include "StatusText.h"

#include <algorithm>
#include <utility>

using CommandParsing::parsafilename;
using CommandParsing::withoutTelnetCommands;

// Tried in this order; a line matches a word when it begins with it, case and all.
const CommandInterpreter::Row CommandInterpreter::table[] = {
    {{"QUIT"}, &CommandInterpreter::quit, true, false},
    {{"USER"}, &CommandInterpreter::userCommand, true, false},
    {{"PASS"}, &CommandInterpreter::pass, true, false},
    {{"PWD", "XPWD"}, &CommandInterpreter::pwd, false, false},
    {{"PORT"}, &CommandInterpreter::port, false, false},
    {{"REST"}, &CommandInterpreter::rest, false, false},
    {{"SYST"}, &CommandInterpreter::syst, true, false},
    {{"TYPE"}, &CommandInterpreter::type, false, false},
    {{"LIST"}, &CommandInterpreter::list, false, false},
    {{"STOR", "PUT"}, &CommandInterpreter::stor, false, true},
    {{"APPE"}, &CommandInterpreter::appe, false, true},
    {{"SIZE"}, &CommandInterpreter::size, false, true},
    {{"HASH"}, &CommandInterpreter::hash, false, true},
    {{"XSHA256"}, &CommandInterpreter::xsha256, false, true},
    {{"SITE"}, &CommandInterpreter::site, false, false},
    {{"MKD", "XMKD", "MKDIR"}, &CommandInterpreter::mkd, false, true},
    {{"CWD"}, &CommandInterpreter::cwd, false, true},
    {{"CDUP", "XCUP"}, &CommandInterpreter::cdup, false, false},
    {{"NAMEFMT"}, &CommandInterpreter::namefmt, false, false},
    {{"ABOR"}, &CommandInterpreter::abor, false, false},
    {{"PASV"}, &CommandInterpreter::pasv, false, false, true},
    {{"EPSV"}, &CommandInterpreter::epsv, false, false, true},
    {{"EPRT"}, &CommandInterpreter::eprt, false, false},
    {{"NLST"}, &CommandInterpreter::nlst, false, false},
    {{"FEAT"}, &CommandInterpreter::feat, true, false},
    {{"OPTS"}, &CommandInterpreter::opts, true, false},
    {{"ALLO"}, &CommandInterpreter::allo, false, false},
    {{"MLST"}, &CommandInterpreter::mlst, false, false},
    {{"MLSD"}, &CommandInterpreter::mlsd, false, false},
    {{"AUTH"}, &CommandInterpreter::auth, true, false, false, true},
    {{"PBSZ"}, &CommandInterpreter::pbsz, true, false, false, true},
    {{"PROT"}, &CommandInterpreter::prot, true, false, false, true},
};

CommandInterpreter::CommandInterpreter(SessionEffects &effects) : effects_(effects) {}

void CommandInterpreter::setUploadRoot(const QString &folder)
{
    baseRoot_ = folder;
    if (!enterFolder(userFolder_))
        loggedIn_ = false;
}

bool CommandInterpreter::enterFolder(QString folder)
{
    folders_.setUploadRoot(baseRoot_);
    userFolder_.clear();
    if (folder.isEmpty())
        return true;
    const UploadStore &store = folders_.store();
    const auto resolved = store.resolveNewFolder({}, folder);
    const auto *own = std::get_if<ClientPath::Segments>(&resolved);
    if (!own || own->size() != 1)
        return false;
    const auto made = store.makeFolder(*own);
    if (made && store.checkFolder(*own)) {
        status("Errore - " + made->text(), StatusPicture::Image5);
        return false;
    }
    userFolder_ = folder;
    folders_.setUploadRoot(store.hostPath(*own), *own);
    return true;
}

bool CommandInterpreter::carriesSecret(QByteArrayView line)
{
    // A password typed in the wrong case is still a password, though the command is unknown.
    const QByteArrayView command = withoutTelnetCommands(line);
    return command.size() >= 4 && command.first(4).compare("PASS", Qt::CaseInsensitive) == 0;
}

const CommandInterpreter::Row *CommandInterpreter::namedRow(QByteArrayView line)
{
    for (const Row &row : table) {
        for (std::string_view word : row.words) {
            if (line.startsWith(QByteArrayView(word.data(), qsizetype(word.size()))))
                return &row;
        }
    }
    return nullptr;
}

const CommandInterpreter::Row *CommandInterpreter::rowFor(QByteArrayView line) const
{
    const Row *row = namedRow(line);
    if (!row || (row->passiveOnly && !effects_.passiveAllowed()) ||
        (row->tlsOnly && tls_ == TlsMode::Off))
        return nullptr;
    return row;
}

bool CommandInterpreter::refusedPassive(QByteArrayView line) const
{
    const Row *row = namedRow(line);
    return row && row->passiveOnly && !effects_.passiveAllowed();
}

bool CommandInterpreter::refusesUnrun(QByteArrayView line) const
{
    const Row *row = rowFor(withoutTelnetCommands(line));
    return !row || (!row->beforeLogin && !loggedIn_);
}

void CommandInterpreter::handleLine(QByteArrayView line)
{
    line = withoutTelnetCommands(line);
    const Row *row = rowFor(line);
    if (!row && refusedPassive(line))
        refusePassive();
    else if (!row)
        reply(Replies::UnknownCommand);
    else if (!row->beforeLogin && !loggedIn_)
        reply(Replies::NotLoggedIn);
    else if (row->needsName && (name_ = parsafilename(line)).isEmpty())
        reply(Replies::SyntaxError);
    else
        (this->*row->run)(line);
    name_.clear();
}

void CommandInterpreter::apply(const Outcome &outcome)
{
    for (const QByteArray &line : outcome.replies)
        reply(line);
    if (outcome.status)
        effects_.reportStatus(*outcome.status);
}

void CommandInterpreter::status(const QString &text, StatusPicture picture)
{
    effects_.reportStatus({text, picture});
}

QString CommandInterpreter::stamp() const
{
    return dateTimeText(effects_.now());
}

void CommandInterpreter::quit(QByteArrayView)
{
    reply(Replies::Goodbye);
    effects_.endSession();
}

void CommandInterpreter::userCommand(QByteArrayView line)
{
    if (refusedClearLogin())
        return;
    // The blank after USER stays part of the name: the status lines show "-  bob" with two blanks.
    user_ = QString::fromUtf8(line.sliced(4));
    userName_ = QString::fromUtf8(CommandParsing::argument(line));
    userGiven_ = true;
    loggedIn_ = false;
    reply(Replies::userOk());
}

void CommandInterpreter::pass(QByteArrayView line)
{
    if (refusedClearLogin())
        return;
    if (!userGiven_) {
        reply(Replies::UserFirst);
        return;
    }
    if (!effects_.passwordRequired()) {
        loginGranted({});
        return;
    }
    effects_.checkLogin(userName_, CommandParsing::argument(line).toByteArray(), !secured_);
}

void CommandInterpreter::loginGranted(const QString &folder)
{
    if (!enterFolder(folder)) {
        reply(Replies::NoUserFolder);
        return;
    }
    loggedIn_ = true;
    reply(Replies::loggedIn());
    status("User logged - " + user_ + " - " + stamp(), StatusPicture::Image2);
}

void CommandInterpreter::loginRefused()
{
    reply(Replies::LoginIncorrect);
}

void CommandInterpreter::pwd(QByteArrayView)
{
    apply(DirectoryCommands::pwd(folders_, dire_));
}

void CommandInterpreter::port(QByteArrayView line)
{
    const auto address = CommandParsing::parsaindirizzoip(line);
    aimAt(QHostAddress(address.value_or(QString())), CommandParsing::parsaporta(line),
          Replies::IllegalPort);
}

void CommandInterpreter::syst(QByteArrayView)
{
    reply(Replies::systemType());
}

void CommandInterpreter::type(QByteArrayView line)
{
    const QByteArray argument = CommandParsing::argument(line).toByteArray().toUpper();
    if (argument.isEmpty()) {
        reply(Replies::SyntaxError);
    } else if (argument == "A" || argument == "A N") {
        tipo_ = QStringLiteral("A");
        reply(Replies::SetToAscii);
    } else if (argument == "I") {
        tipo_ = QStringLiteral("I");
        reply(Replies::SetToImage);
    } else if (argument == "L" || argument == "L 8") {
        tipo_ = QStringLiteral("I");  // eight-bit bytes are image type on this host
        reply(Replies::SetToBytes);
    } else {
        reply(Replies::TypeNotSupported);
    }
}

void CommandInterpreter::list(QByteArrayView line)
{
    startListing(line, ListingStyle::Long);
}

// Folder names alone, one a line: what clients that mirror a tree read when LIST shows nothing.
void CommandInterpreter::nlst(QByteArrayView line)
{
    startListing(line, ListingStyle::NamesOnly);
}

// Clients that prefer machine-readable listings; what is listed is what LIST lists.
void CommandInterpreter::mlsd(QByteArrayView line)
{
    startListing(line, ListingStyle::Machine);
}

void CommandInterpreter::startListing(QByteArrayView line, ListingStyle style)
{
    if (refusedClearData())
        return;
    if (!effects_.dataAimed()) {
        reply(Replies::CantOpenData);
        return;
    }
    // Without a name, the working directory, as it always was: a folder that has gone is the
    // general failure. A folder the client names is there to be listed, or it is not.
    const QString name = CommandParsing::listingPath(line);
    const ClientPath::Segments &cwd = folders_.workingDirectory();
    if (name.isEmpty() && folders_.store().checkFolder(cwd)) {
        apply(Outcome::failure(SystemError::pathNotFound()));
        return;
    }
    const auto target = name.isEmpty() ? std::optional(cwd) : namedFolder(name);
    if (!target) {
        reply(Replies::NoSuchFolder);
        return;
    }
    const QString folder = folders_.hostPath(*target);
    const QList<ListedFile> files =
        own_ && listOwn_ ? own_->filesIn(plainAddress(effects_.peerAddress()).toString(), user_,
                                         folders_.rootPath(*target))
                         : QList<ListedFile>();
    endRunningTransfer();
    reply(Replies::OpeningListing);
    filename_.clear();
    restart_ = 0;
    effects_.startListing(folder, effects_.now(), style, files);
}

void CommandInterpreter::site(QByteArrayView)
{
    reply(Replies::SiteOk);
}

void CommandInterpreter::mkd(QByteArrayView)
{
    apply(DirectoryCommands::mkd(folders_, dire_, name_));
}

void CommandInterpreter::cwd(QByteArrayView)
{
    apply(DirectoryCommands::cwd(folders_, dire_, name_));
}

std::optional<std::pair<QString, QString>> CommandInterpreter::ownName(const QString &name,
                                                                       QString &path) const
{
    if (!own_)
        return std::nullopt;
    const auto resolved = folders_.uploadTarget(name);
    const auto *target = std::get_if<UploadTarget>(&resolved);
    if (!target || target->segments.isEmpty())
        return std::nullopt;
    path = target->clientPath();
    ClientPath::Segments folder = target->segments;
    const QString fileName = folder.takeLast();
    return std::pair(folders_.rootPath(folder), fileName);
}

std::optional<ListedFile> CommandInterpreter::ownFile(const QString &name, QString &path) const
{
    const auto own = listOwn_ ? ownName(name, path) : std::nullopt;
    if (!own)
        return std::nullopt;
    return own_->file(plainAddress(effects_.peerAddress()).toString(), user_, own->first,
                      own->second);
}

// Only a file this client stored, still as it left it, has a digest to show: any other answers
// as a file that is not there, so that nothing here tells what else the folder holds. One whose
// digest was not taken as it arrived is read now, off the event loop, and the answer waits for it.
void CommandInterpreter::answerDigest(bool withName)
{
    QString path;
    const auto own = ownName(name_, path);
    const auto digest = own ? own_->digest(plainAddress(effects_.peerAddress()).toString(), user_,
                                           own->first, own->second)
                            : std::nullopt;
    if (!digest) {
        reply(Replies::NoSuchFile);
        return;
    }
    if (!digest->sha256.isEmpty()) {
        replyDigest(withName, digest->size, digest->sha256, name_.toUtf8());
        return;
    }
    pendingDigest_ = PendingDigest{withName,    name_.toUtf8(), own->first,
                                   own->second, digest->size,   digest->order};
    effects_.digestFile(digest->file);
}

void CommandInterpreter::fileDigested(const std::optional<QByteArray> &sha256)
{
    KESTRUNE_EXPECT(pendingDigest_.has_value());
    const PendingDigest asked = *std::exchange(pendingDigest_, std::nullopt);
    // The file may have changed while it was read: the record says whether it is still the same.
    if (!sha256 || !own_->keepDigest(plainAddress(effects_.peerAddress()).toString(), user_,
                                     asked.folder, asked.fileName, asked.order, *sha256)) {
        reply(Replies::NoSuchFile);
        return;
    }
    replyDigest(asked.withName, asked.size, *sha256, asked.name);
}

void CommandInterpreter::replyDigest(bool withName, qint64 size, const QByteArray &sha256,
                                     const QByteArray &name)
{
    reply(withName ? Replies::fileHash(size, sha256, name) : Replies::fileSha256(sha256));
}

std::optional<ClientPath::Segments> CommandInterpreter::namedFolder(const QString &name) const
{
    const auto target = ClientPath::nameAllowed(name)
                            ? folders_.store().resolveFolder(folders_.workingDirectory(), name)
                            : std::nullopt;
    if (!target || folders_.store().checkFolder(*target))
        return std::nullopt;
    return target;
}

// Clients that walk a tree climb back out of each folder with it.
void CommandInterpreter::cdup(QByteArrayView)
{
    apply(DirectoryCommands::cwd(folders_, dire_, QStringLiteral("..")));
}

void CommandInterpreter::namefmt(QByteArrayView)
{
    reply(Replies::NoSettings);
}

void CommandInterpreter::abor(QByteArrayView)
{
    reply(endRunningTransfer() ? Replies::AbortSuccessful : Replies::NoTransferToAbort);
}

// The client's earlier LIST or STOR got its 150 and is owed a final reply before anything that
// answers the new command; without it a client waits for ever.
bool CommandInterpreter::endRunningTransfer()
{
    if (!effects_.abortTransfer())
        return false;
    filename_.clear();
    reply(Replies::TransferAborted);
    return true;
}

void CommandInterpreter::dataTlsFailed()
{
    filename_.clear();
    reply(Replies::DataTlsFailed);
}

void CommandInterpreter::dataTlsNotResumed()
{
    filename_.clear();
    reply(Replies::SessionReuseRequired);
    if (std::exchange(reuseNoted_, true))
        return;
    effects_.reportNote({QStringLiteral("A client's TLS data connection did not resume its TLS "
                                        "session and was refused: for clients that cannot, turn "
                                        "off --tls-require-reuse (Settings: Encryption)"),
                         StatusPicture::Image5});
}

void CommandInterpreter::dataConnectFailed()
{
    filename_.clear();
    reply(Replies::CantOpenData);
}

void CommandInterpreter::listingFinished(bool complete)
{
    reply(complete ? Replies::Completed : Replies::TransferAborted);
}

void CommandInterpreter::uploadOpened()
{
    status("Ricezione file - " + std::exchange(shownName_, {}), StatusPicture::Image1);
    filename_.clear();
}

void CommandInterpreter::uploadFinished()
{
    filename_.clear();
    reply(Replies::Completed);
    status("End upload - " + user_ + " - " + stamp(), StatusPicture::Image3);
}

void CommandInterpreter::uploadFailed(const SystemError &error)
{
    filename_.clear();
    reply(Outcome::failure(error).replies.front());
    if (error.isPathNotFound()) {
        // The client may be in a folder that has gone: send it back to the top.
        folders_.ResetToRoot();
        status(QStringLiteral(
                   "NON SEI NELLA ROOT DEL SERVER (Root risettata al path dell'applicazione)"),
               StatusPicture::Image5);
    } else {
        status("Errore - " + error.text(), StatusPicture::Image5);
    }
}

void CommandInterpreter::uploadRefused(StorageVerdict verdict)
{
    filename_.clear();
    const QByteArray &line = verdict == StorageVerdict::TooLarge ? Replies::ExceededStorage
                                                                 : Replies::InsufficientStorage;
    reply(line);
    status("Errore - " + QString::fromUtf8(line), StatusPicture::Image5);
}

void CommandInterpreter::transferAborted(const QString &reason)
{
    filename_.clear();
    reply(Replies::TransferAborted);
    status("Errore - " + reason, StatusPicture::Image5);
}
