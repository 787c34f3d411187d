// Checking, applying and keeping the operator's changes to the options.
#include "LiveOptions.h"

#include "FtpServer.h"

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
    changed->applyTo(server, &current_);
    current_ = *changed;
    if (settings_)
        StoredOptions::write(*settings_, changes);
    return std::nullopt;
}
