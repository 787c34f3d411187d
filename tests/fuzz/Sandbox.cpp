// SPDX-License-Identifier: Apache-2.0
// Lays out the fuzzed server's folders and looks at what the server did to them.
#include "Sandbox.h"

#include "Broken.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

const QByteArray VictimContent = "outside the root";

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        broken("sandbox file not written", path.toUtf8());
}

// Everything below folder, without following links out of it.
QStringList entriesBelow(const QString &folder, QDir::Filters filters)
{
    QStringList paths;
    QDirIterator it(folder, filters | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    return paths;
}

}  // namespace

Sandbox::Sandbox()
{
    QDir().mkpath(outside_ + u'/' + QLatin1String(HiddenFolder));
    write(outside_ + QStringLiteral("/victim.txt"), VictimContent);
}

void Sandbox::restore()
{
    QDir(root_).removeRecursively();
    QDir().mkpath(root_ + QStringLiteral("/photos/2006"));
    write(root_ + QStringLiteral("/a.txt"), "earlier");
    QFile::link(outside_, root_ + QStringLiteral("/out"));
    QFile::link(outside_ + QStringLiteral("/victim.txt"),
                root_ + QStringLiteral("/victim-link.txt"));
}

void Sandbox::checkOutsideUntouched() const
{
    const QStringList found = entriesBelow(outside_, QDir::AllEntries);
    if (found.size() != 2)
        broken("something was created outside the root", found.join(u',').toUtf8());
    QFile victim(outside_ + QStringLiteral("/victim.txt"));
    if (!victim.open(QIODevice::ReadOnly) || victim.readAll() != VictimContent)
        broken("a file outside the root changed");
}

bool Sandbox::rootHoldsFolder(const QString &name) const
{
    for (const QString &path : entriesBelow(root_, QDir::Dirs | QDir::NoSymLinks)) {
        if (QFileInfo(path).fileName() == name)
            return true;
    }
    return false;
}

bool Sandbox::rootHoldsFile(const QByteArray &content) const
{
    for (const QString &path : entriesBelow(root_, QDir::Files | QDir::NoSymLinks)) {
        QFile file(path);
        if (file.size() == content.size() && file.open(QIODevice::ReadOnly) &&
            file.readAll() == content)
            return true;
    }
    return false;
}

bool Sandbox::rootHoldsBytes(const QByteArray &bytes) const
{
    for (const QString &path : entriesBelow(root_, QDir::Files | QDir::NoSymLinks)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
            return true;
    }
    return false;
}
