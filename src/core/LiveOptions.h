// SPDX-License-Identifier: Apache-2.0
// The options in force while the window runs, and the operator's changes to them.
#pragma once

#include "Options.h"
#include "StoredOptions.h"

#include <optional>

class FtpServer;
class QSettings;

// Starts from the options the program was started with (settings, --config file and command
// line) as the server took them. A change is checked by the same parser as the command line,
// applied to the running server at once, and kept in the settings for the next start; a change that
// does not parse changes nothing. Only what the operator changes is kept: an option given on the
// command line for one run stays out of the settings until the operator changes it.
class LiveOptions {
public:
    // settings: where changes are kept; nullptr keeps them for this run only.
    LiveOptions(const Options &started, QSettings *settings);

    const Options &current() const { return current_; }
    // The option's text in force: its value, "true" for a set flag, empty when not given.
    QString value(const QString &name) const { return current_.given.value(name); }
    QSettings *settings() const { return settings_; }

    // What the parser says of the options in force with changes (name → text as StoredOptions
    // writes them) over them; nothing when it takes them. Reads no file and looks nothing up.
    std::optional<OptionComplaint> check(const StoredOptions::Values &changes) const;
    // Applies changes to server; returns what is wrong when they do not parse or the server
    // cannot have them (a certificate that cannot be read), and then nothing changed.
    std::optional<OptionComplaint> change(const StoredOptions::Values &changes, FtpServer &server);

private:
    std::variant<Options, OptionComplaint> read(const StoredOptions::Values &changes) const;

    Options current_;
    QSettings *settings_ = nullptr;
};
