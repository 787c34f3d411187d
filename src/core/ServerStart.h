// SPDX-License-Identifier: Apache-2.0
// Starting a server from parsed options: the one step that looks at the machine, where the upload
// folder is checked, the passive host name looked up and the TLS credentials read or made.
#pragma once

#include "Options.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

class FtpServer;
class UploadHooks;

namespace ServerStart {

// The one problem the file system can show in options before a server exists: a --root that is
// not a folder. Checked for each stored setting and a --config file too, so that a stale one is
// named where it comes from.
std::optional<OptionComplaint> checkRoot(const Options &options);

// Puts options into server; returns them with the passive host name resolved, or why they cannot
// be had, and then the server is left as it was. With before, the options
// a running server already has, only what changed is looked up again or read again, and the upload
// root and the command log are touched only if they differ (setting the root again would send
// connected clients back to it; opening the log again would empty it). notes gets the lines that
// tell the operator what was done on the way: a certificate made, a folder that could not be made.
std::variant<Options, OptionComplaint> configure(FtpServer &server, const Options &options,
                                                 const Options *before, QStringList &notes);

// configure() for a server's first start, telling the operator its notes, or the problem; nothing
// then, and the program ends with status 2 as for a bad option.
std::optional<Options> startWith(FtpServer &server, const Options &options);

// The server's upload hooks, made with it on its first configuration and fed by its FTP uploads.
// Any other front end tells them of each file it stores through UploadHooks::uploadCommitted().
UploadHooks &uploadHooks(FtpServer &server);

// "kestruneftp: line" on standard error: how the program tells its operator of a problem outside
// the status lines.
void tell(const QString &line);
// Prints end's text where it goes and returns its exit status.
int finish(const OptionsEnd &end);

}  // namespace ServerStart
