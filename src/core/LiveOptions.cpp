// Checking, applying and keeping the operator's changes to the options.
#include "LiveOptions.h"

#include "ServerStart.h"

#include <QCoreApplication>
#include <QSettings>

LiveOptions::LiveOptions(const Options &started, QSettings *settings)
    : current_(started), settings_(settings)
{
}

std::optional<QString> LiveOptions::change(const StoredOptions::Values &changes, FtpServer &server)
{
    StoredOptions::Values values = current_.given;
    values.insert(changes);
    QStringList arguments{QCoreApplication::applicationName()};
    arguments += StoredOptions::toArguments(values);
    QString error;
    const std::optional<Options> changed = Options::read(arguments, &error);
    if (!changed)
        return error;
    QStringList notes;
    auto applied = ServerStart::configure(server, *changed, &current_, notes);
    for (const QString &note : notes)
        ServerStart::tell(note);
    if (const auto *problem = std::get_if<QString>(&applied))
        return *problem;
    current_ = std::get<Options>(std::move(applied));
    if (settings_)
        StoredOptions::keep(*settings_, changes);
    return std::nullopt;
}
