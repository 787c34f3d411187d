// SPDX-License-Identifier: Apache-2.0
// Reads a --config file's lines itself: a general INI reader would take a section as a group and
// a comma as a list, and the options under or around them would be lost without a word.
#include "ConfigFile.h"

#include "Options.h"

#include <QMap>
#include <optional>

namespace {

const QString Program = QStringLiteral("kestruneftp");

QStringList withProgram(const QList<ConfigFile::Entry> &entries)
{
    return QStringList{Program} + ConfigFile::arguments(entries);
}

std::optional<QString> refused(const QList<ConfigFile::Entry> &entries)
{
    QString error;
    if (Options::read(withProgram(entries), &error))
        return std::nullopt;
    return error;
}

// The entry a refusal of the whole file belongs to. Options can refuse one another (a certificate
// without its key), so the line named is the one whose removal lets the rest through, else the
// first refused on its own, else the last.
QString valueProblem(const QString &fileName, const QList<ConfigFile::Entry> &entries,
                     const QString &problem)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QList<ConfigFile::Entry> others = entries;
        others.removeAt(i);
        if (!refused(others))
            return ConfigFile::complaint(fileName, entries.at(i), problem);
    }
    for (const ConfigFile::Entry &entry : entries) {
        if (const auto alone = refused({entry}))
            return ConfigFile::complaint(fileName, entry, *alone);
    }
    return ConfigFile::complaint(fileName, entries.constLast(), problem);
}

// A value written in double quotes, as INI files often have them, is the text between them.
QString unquoted(QStringView value)
{
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        return value.sliced(1, value.size() - 2).toString();
    return value.toString();
}

}  // namespace

std::variant<QList<ConfigFile::Entry>, QString> ConfigFile::read(const QString &fileName,
                                                                 QStringView text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text = text.sliced(1);
    const QMap<QString, bool> known = Options::storable();
    QMap<QString, int> seen;
    QList<Entry> entries;
    int number = 0;
    for (const QStringView raw : text.split(u'\n')) {
        ++number;
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        Entry entry{number, line.toString(), {}};
        if (line.startsWith(u'['))
            return complaint(fileName, entry,
                             QStringLiteral("sections are not read: write every option at the "
                                            "top of the file, without one"));
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return complaint(fileName, entry, QStringLiteral("a line wants key=value"));
        entry.key = line.first(equals).trimmed().toString();
        const QString value = unquoted(line.sliced(equals + 1).trimmed());
        if (!known.contains(entry.key))
            return complaint(fileName, entry, QStringLiteral("no such option"));
        if (seen.contains(entry.key))
            return complaint(fileName, entry,
                             QStringLiteral("given again (first on line %1)").arg(seen[entry.key]));
        seen.insert(entry.key, number);
        if (value.isEmpty())
            return complaint(fileName, entry,
                             QStringLiteral("wants a value; leave the line out for the default"));
        if (known.value(entry.key)) {
            if (value != QLatin1String("true") && value != QLatin1String("false"))
                return complaint(fileName, entry,
                                 QStringLiteral("wants true or false, not \"%1\"").arg(value));
            if (value == QLatin1String("false"))
                continue;
            entry.argument = QStringLiteral("--") + entry.key;
        } else {
            entry.argument = QStringLiteral("--%1=%2").arg(entry.key, value);
        }
        entries.append(entry);
    }
    if (const auto problem = refused(entries))
        return valueProblem(fileName, entries, *problem);
    return entries;
}

QString ConfigFile::complaint(const QString &fileName, const Entry &entry, const QString &problem)
{
    return QStringLiteral("%1:%2: %3: %4")
        .arg(fileName, QString::number(entry.line), entry.key, problem);
}

QStringList ConfigFile::arguments(const QList<Entry> &entries)
{
    QStringList arguments;
    for (const Entry &entry : entries)
        arguments.append(entry.argument);
    return arguments;
}
