// SPDX-License-Identifier: Apache-2.0
// Options kept between runs: the keys are the long option names, and they reach the parser as
// arguments placed before the command line's own, so that one parser reads both and the command
// line wins.
#pragma once

#include "Options.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <variant>

class QSettings;

namespace StoredOptions {

// Option name → its text; "true" or "false" for a flag, and "false" or an empty text is unset.
using Values = QMap<QString, QString>;

// The top-level keys of settings; groups hold what only the window uses.
Values fromSettings(const QSettings &settings);
// `--name=value` for each value, `--name` for "true"; nothing for "false" or an empty value.
QStringList toArguments(const Values &values);
// Stores changes over what settings holds; an empty value removes its key.
void keep(QSettings &settings, const Values &changes);

// A headless run's arguments: the program's name, the options of the --config file, then the
// command line's own; or, for an unreadable file or a line of it that cannot be taken, the one
// line that ends the program, as a bad option on the command line does.
std::variant<QStringList, OptionsEnd> forHeadless(const QStringList &commandLine);
// The window's: its settings first, then as forHeadless. A stored option that no longer passes
// (a folder since removed) is left out with a warning, so that the window still opens.
std::variant<QStringList, OptionsEnd> forWindow(const QStringList &commandLine,
                                                const QSettings &settings);

}  // namespace StoredOptions
