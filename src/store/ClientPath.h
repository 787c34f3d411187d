// SPDX-License-Identifier: Apache-2.0
// Client path text resolved against the client's view of the tree, with no disk access.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace ClientPath {

// A directory or file below the upload root, one folder name per element; empty is the root.
using Segments = QStringList;

// How many folders deep a new folder may lie below the root, and how long its client path may
// be in UTF-8, so that no client can build a tree the host's own tools cannot walk.
constexpr qsizetype MaxDepth = 64;
constexpr qsizetype MaxPathBytes = 1024;

// Resolves path against the working directory cwd. A path that begins with a separator starts at
// the root; "/" and "\" both separate. Returns nothing when ".." would climb above the root.
std::optional<Segments> resolve(const Segments &cwd, QStringView path);

// The form the client sees: "/" for the root, "/photos/2006" below it.
QString display(const Segments &segments);

// Whether a new folder, or new file, at segments lies at most MaxDepth folders below the root and
// has a client path of at most MaxPathBytes. Checked before anything looks at the disk, so that
// work stays bounded.
bool withinLimits(const Segments &segments, bool isFile);

// Control characters would break reply and listing lines. U+FFFD stands for bytes that were not
// UTF-8: two names that differ only there would land on one file, the second replacing the first.
// Format characters (bidirectional overrides and the like) make a name read as another: a file
// manager shows "photo<U+202E>gpj.exe" as photoexe.jpg.
bool hasUnusableCharacters(QStringView text);

// Whether a client may name a file or folder so: no unusable character, and no part of the path
// longer than a file name may be on disk (255 bytes).
bool nameAllowed(QStringView path);

}  // namespace ClientPath

// True when no character of name is ":", "\" or "/": a plain name, without a folder part.
bool filesenzadir(QStringView name);
