// SPDX-License-Identifier: Apache-2.0
// Checking, applying and keeping the operator's changes to the options.
#include "LiveOptions.h"

#include "ServerStart.h"

#include <QCoreApplication>
#include <QSettings>

LiveOptions::LiveOptions(const Options &started, QSettings *settings)
    : current_(started), settings_(settings)
{
}

std::variant<Options, OptionComplaint>
LiveOptions::read(const StoredOptions::Values &changes) const
{
    StoredOptions::Values values = current_.given;
    values.insert(changes);
    QStringList arguments{QCoreApplication::applicationName()};
    arguments += StoredOptions::toArguments(values);
    return Options::check(arguments);
}

std::optional<OptionComplaint> LiveOptions::check(const StoredOptions::Values &changes) const
{
    const auto read = this->read(changes);
    if (const auto *complaint = std::get_if<OptionComplaint>(&read))
        return *complaint;
    return std::nullopt;
}

std::optional<OptionComplaint> LiveOptions::change(const StoredOptions::Values &changes,
                                                   FtpServer &server)
{
    const auto changed = read(changes);
    if (const auto *complaint = std::get_if<OptionComplaint>(&changed))
        return *complaint;
    QStringList notes;
    auto applied = ServerStart::configure(server, std::get<Options>(changed), &current_, notes);
    for (const QString &note : notes)
        ServerStart::tell(note);
    if (const auto *problem = std::get_if<OptionComplaint>(&applied))
        return *problem;
    current_ = std::get<Options>(std::move(applied));
    if (settings_)
        StoredOptions::keep(*settings_, changes);
    return std::nullopt;
}
