// SPDX-License-Identifier: Apache-2.0
// Turning stored options into arguments, from the window's settings or a --config file.
#include "StoredOptions.h"

#include "ConfigFile.h"
#include "Options.h"
#include "ServerStart.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

namespace StoredOptions {

Values fromSettings(const QSettings &settings)
{
    Values values;
    for (const QString &name : settings.childKeys())
        values.insert(name, settings.value(name).toString());
    return values;
}

QStringList toArguments(const Values &values)
{
    QStringList arguments;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value() == QLatin1String("true"))
            arguments.append(QStringLiteral("--") + it.key());
        else if (!it.value().isEmpty() && it.value() != QLatin1String("false"))
            arguments.append(QStringLiteral("--%1=%2").arg(it.key(), it.value()));
    }
    return arguments;
}

void keep(QSettings &settings, const Values &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isEmpty())
            settings.remove(it.key());
        else
            settings.setValue(it.key(), it.value());
    }
    settings.sync();
}

}  // namespace StoredOptions

namespace {
QString programName(const QStringList &commandLine)
{
    return commandLine.isEmpty() ? QStringLiteral("kestruneftp") : commandLine.constFirst();
}

// What the parser and the file system say of arguments; nothing when both take them.
std::optional<QString> problemWith(const QStringList &arguments)
{
    QString error;
    const std::optional<Options> options = Options::read(arguments, &error);
    if (!options)
        return error;
    if (const auto problem = ServerStart::checkRoot(*options))
        return problem->text;
    return std::nullopt;
}

OptionsEnd refusal(const QString &message)
{
    return OptionsEnd{QStringLiteral("kestruneftp: ") + message + '\n', true, 2};
}

// The --config file's options, checked. The file's name is read from the command line alone; a
// command line that does not parse is left for the full parse to report.
std::variant<QStringList, OptionsEnd> configArguments(const QStringList &commandLine)
{
    const std::optional<Options> alone = Options::read(commandLine);
    if (!alone || alone->configFile.isEmpty())
        return QStringList();
    const QString file = alone->configFile;
    QFile in(file);
    if (!QFileInfo(file).isFile() || !in.open(QIODevice::ReadOnly))
        return refusal(QStringLiteral("--config wants a readable file, not \"%1\"").arg(file));
    const auto read = ConfigFile::read(file, QString::fromUtf8(in.readAll()));
    if (const auto *problem = std::get_if<QString>(&read))
        return refusal(*problem);
    const auto &entries = std::get<QList<ConfigFile::Entry>>(read);
    const QStringList arguments = ConfigFile::arguments(entries);
    const auto options = Options::read(QStringList{programName(commandLine)} + arguments);
    if (const auto problem = ServerStart::checkRoot(*options)) {
        const auto root = std::find_if(entries.cbegin(), entries.cend(), [](const auto &entry) {
            return entry.key == QLatin1String("root");
        });
        return refusal(root == entries.cend()
                           ? QStringLiteral("in %1: %2").arg(file, problem->text)
                           : ConfigFile::complaint(file, *root, problem->text));
    }
    return arguments;
}

std::variant<QStringList, OptionsEnd> withConfig(QStringList arguments,
                                                 const QStringList &commandLine)
{
    auto config = configArguments(commandLine);
    if (const auto *end = std::get_if<OptionsEnd>(&config))
        return *end;
    return arguments + std::get<QStringList>(config) + commandLine.mid(1);
}
}  // namespace

std::variant<QStringList, OptionsEnd> StoredOptions::forHeadless(const QStringList &commandLine)
{
    return withConfig({programName(commandLine)}, commandLine);
}

std::variant<QStringList, OptionsEnd> StoredOptions::forWindow(const QStringList &commandLine,
                                                               const QSettings &settings)
{
    const QString program = programName(commandLine);
    QStringList arguments{program};
    // Each on its own: one stale setting must not cost the others.
    for (const QString &argument : toArguments(fromSettings(settings))) {
        if (const auto problem = problemWith({program, argument}))
            ServerStart::tell(QStringLiteral("a stored setting is left out: ") + *problem);
        else
            arguments.append(argument);
    }
    return withConfig(arguments, commandLine);
}
