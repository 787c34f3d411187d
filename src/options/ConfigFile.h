// SPDX-License-Identifier: Apache-2.0
// Reading a --config file's text into options, line by line, so that whatever it cannot take is
// named by its line instead of being left out.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <variant>

namespace ConfigFile {

// One option of the file: where it is, its key, and the argument it stands for ("--port=2121",
// "--passive").
struct Entry {
    int line = 0;
    QString key;
    QString argument;
};

// The file's options in its order, each value read as the command line would read it; or the one
// line naming the file, the line and the key of the first thing it cannot take: a section, a key
// that is no option, a line that is not key=value, a key given twice, an empty value, a flag that
// is not true or false, or a value the option refuses. fileName only names the file.
std::variant<QList<Entry>, QString> read(const QString &fileName, QStringView text);

// "FILE:LINE: KEY: problem", the form of every complaint about a line of the file.
QString complaint(const QString &fileName, const Entry &entry, const QString &problem);

// The arguments of entries, in their order.
QStringList arguments(const QList<Entry> &entries);

}  // namespace ConfigFile
