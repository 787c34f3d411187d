// Turning stored options into arguments, from the window's settings or a --config file.
#include "StoredOptions.h"

#include "Options.h"

#include <QFileInfo>
#include <QSettings>
#include <cstdio>

namespace StoredOptions {

Values read(const QSettings &settings)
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

void write(QSettings &settings, const Values &changes)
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

// The --config file's options, checked. The file's name is read from the command line alone; a
// command line that does not parse is left for the full parse to report.
QStringList configArguments(const QStringList &commandLine)
{
    const std::optional<Options> alone = Options::read(commandLine);
    if (!alone || alone->configFile.isEmpty())
        return {};
    const QString file = alone->configFile;
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
        Options::exitWith(QStringLiteral("--config wants a readable file, not \"%1\"").arg(file));
    const QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        Options::exitWith(QStringLiteral("%1 is not an INI file").arg(file));
    const QStringList arguments = StoredOptions::toArguments(StoredOptions::read(ini));
    QString error;
    if (!Options::read(QStringList{programName(commandLine)} + arguments, &error))
        Options::exitWith(QStringLiteral("in %1: %2").arg(file, error));
    return arguments;
}
}  // namespace

QStringList StoredOptions::forHeadless(const QStringList &commandLine)
{
    return QStringList{programName(commandLine)} + configArguments(commandLine) +
           commandLine.mid(1);
}

QStringList StoredOptions::forWindow(const QStringList &commandLine, const QSettings &settings)
{
    const QString program = programName(commandLine);
    QStringList arguments{program};
    // Each on its own: one stale setting must not cost the others.
    for (const QString &argument : toArguments(read(settings))) {
        QString error;
        if (Options::read({program, argument}, &error))
            arguments.append(argument);
        else
            std::fprintf(stderr, "kestruneftp: a stored setting is left out: %s\n",
                         qPrintable(error));
    }
    return arguments + configArguments(commandLine) + commandLine.mid(1);
}
