// The interpreter's rows that start or resume an upload: STOR, APPE, REST and SIZE.
#include "CommandInterpreter.h"

#include "CommandParsing.h"
#include "PartialFile.h"
#include "ProtectedFiles.h"
#include "Replies.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <utility>

using CommandParsing::parsafilename;

bool CommandInterpreter::isProtected(const QString &hostPath) const
{
    return ProtectedFiles::refuses(protected_, hostPath);
}

CommandInterpreter::UploadPath CommandInterpreter::uploadPath(const QString &name) const
{
    if (!ClientPath::nameAllowed(name) || !folders_.uploadWithinLimits(name))
        return {{}, Replies::NameNotAllowed};
    const auto target = folders_.uploadTarget(name);
    if (!target || ClientPath::hasUnusableCharacters(name) ||
        isProtected(folders_.hostPath(*target)))
        return {{}, Replies::PermissionDenied};
    // Partial files are the server's own: a client that could write one could choose the bytes
    // another client's resumed upload goes on from.
    if (PartialFile::isPartialName(target->last()))
        return {{}, Replies::NameNotAllowed};
    return {folders_.hostPath(*target), {}};
}

void CommandInterpreter::stor(QByteArrayView line)
{
    store(line, false);
}

void CommandInterpreter::appe(QByteArrayView line)
{
    store(line, true);
}

void CommandInterpreter::store(QByteArrayView line, bool append)
{
    const qint64 restart = std::exchange(restart_, 0);
    const QString name = parsafilename(line);
    const UploadPath target = uploadPath(name);
    if (!target.refusal.isEmpty()) {
        reply(target.refusal);
        return;
    }
    if (refusedClearData())
        return;
    if (!effects_.dataAimed()) {
        reply(Replies::CantOpenData);
        return;
    }
    // Known before anything starts, so this failure is the command's one reply.
    if (!QFileInfo(target.path).dir().exists()) {
        uploadFailed(SystemError::pathNotFound());
        return;
    }
    if (!effects_.hasRoomFor(target.path)) {
        uploadRefused(StorageVerdict::NoSpace);
        return;
    }
    // An upload of this name still running here lets go of its partial file first.
    endRunningTransfer();
    // REST names where to go on from; APPE alone goes on from the end of what is there.
    const qint64 offset =
        append && restart == 0 ? PartialFile::resumableSize(target.path).value_or(0) : restart;
    if (offset > 0 && PartialFile::isClaimed(PartialFile::pathFor(target.path))) {
        reply(Replies::UploadInUse);
        return;
    }
    if (offset > 0 && !PartialFile::sourceFor(target.path, offset)) {
        reply(Replies::RestartBeyondEnd);
        return;
    }
    reply(Replies::OpeningUpload);
    filename_ = name;
    effects_.startUpload(target.path, tipo_ == u"A", offset);
}

// In ASCII type too the offset counts stored bytes, as SIZE does.
void CommandInterpreter::rest(QByteArrayView line)
{
    const QByteArrayView argument = CommandParsing::argument(line);
    bool valid = !argument.isEmpty() && std::all_of(argument.begin(), argument.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    const qint64 offset = valid ? argument.toLongLong(&valid) : 0;
    if (!valid) {
        reply(Replies::SyntaxError);
        return;
    }
    restart_ = offset;
    reply(offset == 0 ? Replies::RestOnlyStor : Replies::restartingAt(offset));
}

// What an upload of the name would go on from: the partial file of one cut short, else the
// finished file.
void CommandInterpreter::size(QByteArrayView line)
{
    const UploadPath target = uploadPath(parsafilename(line));
    const auto bytes =
        target.refusal.isEmpty() ? PartialFile::resumableSize(target.path) : std::nullopt;
    reply(bytes ? "213 " + QByteArray::number(*bytes) : Replies::NoFileSize);
}
