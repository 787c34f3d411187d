// SPDX-License-Identifier: Apache-2.0
// The interpreter's TLS rows (AUTH, PBSZ, PROT) and the checks that TLS required adds to others.
#include "CommandInterpreter.h"

#include "CommandParsing.h"
#include "Replies.h"

#include <algorithm>

bool CommandInterpreter::refusedClearLogin()
{
    const bool refused = tls_ == TlsMode::Required && !secured_;
    if (refused)
        reply(Replies::TlsFirst);
    return refused;
}

bool CommandInterpreter::refusedClearData()
{
    const bool refused = tls_ == TlsMode::Required && !protectData_;
    if (refused)
        reply(Replies::DataMustBeEncrypted);
    return refused;
}

void CommandInterpreter::auth(QByteArrayView line)
{
    const QByteArray mechanism = CommandParsing::argument(line).toByteArray().toUpper();
    if (mechanism.isEmpty()) {
        reply(Replies::SyntaxError);
    } else if (mechanism != "TLS" && mechanism != "SSL") {
        reply(Replies::AuthNotSupported);
    } else if (secured_) {
        reply(Replies::AlreadyTls);
    } else {
        // A new security context: whoever logged in before it logs in again inside it, and the
        // data connections start clear until PROT says otherwise.
        user_.clear();
        userGiven_ = false;
        loggedIn_ = false;
        protectData_ = false;
        effects_.protectData(false);
        secured_ = true;
        reply(Replies::AuthTlsOk);
        effects_.startTls();
    }
}

void CommandInterpreter::pbsz(QByteArrayView line)
{
    const QByteArrayView size = CommandParsing::argument(line);
    const bool number = !size.isEmpty() && std::all_of(size.begin(), size.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!secured_) {
        reply(Replies::AuthFirst);
    } else if (!number) {
        reply(Replies::SyntaxError);
    } else {
        // TLS frames its own records: whatever size the client offers, no buffer is needed.
        reply(Replies::PbszZero);
    }
}

void CommandInterpreter::prot(QByteArrayView line)
{
    const QByteArray level = CommandParsing::argument(line).toByteArray().toUpper();
    // PBSZ is not asked for first: clients that go back to PROT C do not send it again.
    if (!secured_) {
        reply(Replies::AuthFirst);
    } else if (level.isEmpty()) {
        reply(Replies::SyntaxError);
    } else if (level == "P" || level == "C") {
        protectData_ = level == "P";
        effects_.protectData(protectData_);
        reply(protectData_ ? Replies::ProtPrivate : Replies::ProtClear);
    } else {
        reply(Replies::ProtNotSupported);
    }
}
