// Turning stored options into arguments, from the window's settings or a --config file.
#include "StoredOptions.h"

#include "Options.h"
#include "ServerStart.h"

#include <QFileInfo>
#include <QSettings>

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
    return ServerStart::checkRoot(*options);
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
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
        return refusal(QStringLiteral("--config wants a readable file, not \"%1\"").arg(file));
    const QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return refusal(QStringLiteral("%1 is not an INI file").arg(file));
    const QStringList arguments = StoredOptions::toArguments(StoredOptions::fromSettings(ini));
    if (const auto problem = problemWith(QStringList{programName(commandLine)} + arguments))
        return refusal(QStringLiteral("in %1: %2").arg(file, *problem));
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
