// SPDX-License-Identifier: Apache-2.0
// Directory listing lines: one per subdirectory, in the style of a long Unix listing.
#pragma once

#include "SubfolderReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

// LIST's long lines, NLST's bare names, or MLSD's facts and names.
enum class ListingStyle { Long, NamesOnly, Machine };

// A file a listing shows after the folders: one the client itself stored, as it is on disk now.
struct ListedFile {
    QByteArray name;  // UTF-8
    FolderFacts facts;
};

namespace Listing {

QByteArray line(const QString &name, const QDateTime &when);
QByteArray line(const QString &name, const QDateTime &when, ListingStyle style);
// What comes before the name on every line of one listing; for Machine, where each folder has
// facts of its own, nothing.
QByteArray lineStart(const QDateTime &when, ListingStyle style);
// The facts MLSD and MLST give, each a bit; OPTS MLST chooses which.
enum Fact : quint8 { Type = 1, Modify = 2, Size = 4, Unique = 8, AllFacts = 15 };
// Their names, in the order the lines give them.
inline constexpr std::pair<Fact, const char *> FactNames[] = {
    {Type, "type"}, {Modify, "modify"}, {Size, "size"}, {Unique, "unique"}};

// A folder's facts as MLSD and MLST give them: "type=dir;modify=...;size=...;unique=...;", the
// chosen ones only.
QByteArray facts(const FolderFacts &facts, quint8 chosen = AllFacts);
// A file's facts in the same form, "type=file;...".
QByteArray fileFacts(const FolderFacts &facts, quint8 chosen = AllFacts);
// A file's whole line: its own size and time where a folder's line has none.
QByteArray fileLine(const ListedFile &file, ListingStyle style, quint8 chosen = AllFacts);

// The last part of a path: the text after its last "/" or "\". In UTF-8 a byte of either is never
// part of a longer character.
QByteArrayView parsadirlettura(QByteArrayView path);

}  // namespace Listing

// The listing of one folder, made a piece at a time so that a folder of any size goes out with
// bounded memory: up to SortedLimit subdirectories are sent sorted by name; the rest of a larger
// folder follows in the order the file system gives. Every long line carries the time `when`.
// The files given follow the folders, each line with the file's own size and time.
// Names are kept as the UTF-8 bytes the lines carry, all in one block, and sorted as QString
// sorts them.
class ListingStream {
public:
    static constexpr qsizetype SortedLimit = 10000;

    ListingStream(const QString &folder, const QDateTime &when,
                  ListingStyle style = ListingStyle::Long, QList<ListedFile> files = {},
                  quint8 facts = Listing::AllFacts);
    // The next lines, about maxBytes of them; empty once every line has been taken.
    QByteArray take(qsizetype maxBytes);

private:
    struct Name {
        quint64 start;     // the first 8 bytes, most significant first: most pairs differ there
        qsizetype offset;  // in names_
        qsizetype size;
        bool ascii;  // byte order is QString's order only between names of plain ASCII
    };
    bool readName(QByteArrayView &name);
    void keep(QByteArrayView name);
    QByteArrayView bytesOf(const Name &name) const
    {
        return {names_.constData() + name.offset, name.size};
    }
    void appendLine(QByteArray &lines, QByteArrayView name) const;

    SubfolderReader reader_;
    ListingStyle style_;
    quint8 facts_ = Listing::AllFacts;  // for Machine
    QByteArray folder_;     // the system's bytes, for each folder's facts
    QByteArray lineStart_;  // the same on every line: made once, not once a line
    QByteArray names_;
    std::vector<Name> kept_;
    size_t next_ = 0;
    QList<ListedFile> files_;
    qsizetype nextFile_ = 0;
};
