// Where an unfinished upload waits beside its target to be resumed, and which ones are in use.
#pragma once

#include <QString>
#include <memory>
#include <optional>

// A cut upload leaves ".a.bin.part" beside "a.bin": hidden, never in a listing (files are not
// listed), and replacing a.bin only when a resumed upload of it ends whole. While an upload writes
// a partial file it holds a claim on it; another upload of the same name at the same time writes
// a private ".a.bin.part-XXXXXX" instead, which is removed if that upload does not finish.
namespace PartialFile {

// How long a partial file may lie untouched before a start of the server removes it.
constexpr int KeptDays = 7;

// The file a write to target ends up in: target itself, or where its chain of links leads.
QString finalTarget(const QString &target);
QString pathFor(const QString &target);
// A new private name for target's upload; another call gives another name.
QString privatePathFor(const QString &target);

// Whether a file name is a partial or private file's: clients may not upload to such a name, and
// only such files are swept away. Compared without case and trailing dots or blanks, which some
// file systems drop.
bool isPartialName(QStringView name);

// What an upload of target resumes from: the size of its partial file, else of the finished file;
// nothing when neither is there.
std::optional<qint64> resumableSize(const QString &target);

enum class Source { Partial, Finished };
// Where the first offset bytes of a resumed upload come from; nothing when neither file has them.
std::optional<Source> sourceFor(const QString &target, qint64 offset);

// Held while a partial file is written or removed; the file is free once every copy is gone.
using Claim = std::shared_ptr<const QString>;
// Nothing when the file is already claimed. Safe from any thread.
Claim claim(const QString &partialPath);
bool isClaimed(const QString &partialPath);

}  // namespace PartialFile
