// Client path text resolved against the client's view of the tree, with no disk access.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace ClientPath {

// A directory or file below the upload root, one folder name per element; empty is the root.
using Segments = QStringList;

// Resolves path against the working directory cwd. A path that begins with a separator starts at
// the root; "/" and "\" both separate. Returns nothing when ".." would climb above the root.
std::optional<Segments> resolve(const Segments &cwd, QStringView path);

// The form the client sees: "/" for the root, "/photos/2006" below it.
QString display(const Segments &segments);

bool hasControlCharacters(QStringView text);

}  // namespace ClientPath
