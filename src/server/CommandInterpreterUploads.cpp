// SPDX-License-Identifier: Apache-2.0
// The interpreter's rows that start or resume an upload: STOR, APPE, REST and SIZE.
#include "CommandInterpreter.h"

#include "CommandParsing.h"
#include "Replies.h"

#include <algorithm>
#include <utility>

namespace {
// How FTP words each of the store's refusals of an upload's name.
const QByteArray &refusalReply(UploadStore::Refusal refusal)
{
    using R = UploadStore::Refusal;
    switch (refusal) {
        case R::OutsideRoot:
        case R::Protected:
            return Replies::PermissionDenied;
        case R::NameNotAllowed:
        case R::TooDeep:
        case R::PartialName:
            break;
    }
    return Replies::NameNotAllowed;
}
}  // namespace

std::optional<UploadTarget> CommandInterpreter::uploadTarget()
{
    auto resolved = folders_.uploadTarget(name_);
    if (const auto *refusal = std::get_if<UploadStore::Refusal>(&resolved)) {
        reply(refusalReply(*refusal));
        return std::nullopt;
    }
    return std::get<UploadTarget>(std::move(resolved));
}

void CommandInterpreter::stor(QByteArrayView)
{
    store(false);
}

void CommandInterpreter::appe(QByteArrayView)
{
    store(true);
}

void CommandInterpreter::store(bool append)
{
    const qint64 restart = std::exchange(restart_, 0);
    const auto target = uploadTarget();
    if (!target || refusedClearData())
        return;
    if (!effects_.dataAimed()) {
        reply(Replies::CantOpenData);
        return;
    }
    const UploadStore &store = folders_.store();
    // Known before anything starts, so this failure is the command's one reply.
    if (!store.folderExists(*target)) {
        uploadFailed(SystemError::pathNotFound());
        return;
    }
    if (!store.hasRoom(*target)) {
        uploadRefused(StorageVerdict::NoSpace);
        return;
    }
    // An upload of this name still running here lets go of its partial file first.
    endRunningTransfer();
    // REST names where to go on from; APPE alone goes on from the end of an interrupted upload.
    // Neither ever changes a finished file: that is only ever replaced whole.
    const std::optional<qint64> offset =
        append && restart == 0 ? store.appendFrom(*target) : std::optional(restart);
    if (!offset) {
        reply(Replies::OnlyInterruptedResumes);
        return;
    }
    switch (store.resume(*target, *offset)) {
        case UploadStore::Resume::InUse:
            reply(Replies::UploadInUse);
            return;
        case UploadStore::Resume::NoPartialFile:
            reply(Replies::InvalidRest);
            return;
        case UploadStore::Resume::Possible:
            break;
    }
    reply(Replies::OpeningUpload);
    filename_ = name_;
    // The operator sees a user's upload where it lands, not where the user, in a folder of their
    // own, thinks it is.
    shownName_ = userFolder_.isEmpty() ? name_ : target->rootPath();
    effects_.startUpload(*target, tipo_ == u"A", *offset);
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
void CommandInterpreter::size(QByteArrayView)
{
    const auto resolved = folders_.uploadTarget(name_);
    const auto *target = std::get_if<UploadTarget>(&resolved);
    const auto bytes = target ? folders_.store().resumableSize(*target) : std::nullopt;
    reply(bytes ? Replies::fileSize(*bytes) : Replies::NoFileSize);
}

void CommandInterpreter::hash(QByteArrayView)
{
    answerDigest(true);
}

void CommandInterpreter::xsha256(QByteArrayView)
{
    answerDigest(false);
}
