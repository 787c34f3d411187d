// SPDX-License-Identifier: Apache-2.0
// Builds the listing a client gets for LIST, NLST or MLSD.
#include "Listing.h"

#include <QFile>
#include <QLocale>
#include <algorithm>

namespace Listing {

QByteArray lineStart(const QDateTime &when, ListingStyle style)
{
    if (style != ListingStyle::Long)
        return {};
    // Month names stay English whatever the host's language: clients parse them. The group
    // column makes the nine fields of ls -l that clients split the line into.
    const QString stamp = QLocale::c().toString(when, QStringLiteral("MMM dd HH:mm"));
    return "drwxrwxrwx  1 anonymou_ftp ftp"
           "             0"
           " " +
           stamp.toUtf8() + ' ';
}

namespace {
QByteArray factsOf(const char *type, const FolderFacts &facts, quint8 chosen)
{
    QByteArray line;
    if (chosen & Type)
        line += QByteArray("type=") + type + ';';
    if (chosen & Modify)
        line += "modify=" +
                QLocale::c().toString(facts.modified.toUTC(), QStringLiteral("yyyyMMddHHmmss")).toUtf8() +
                ';';
    if (chosen & Size)
        line += "size=" + QByteArray::number(facts.size) + ';';
    if (chosen & Unique)
        line += "unique=" + facts.unique + ';';
    return line;
}
}  // namespace

QByteArray facts(const FolderFacts &facts, quint8 chosen)
{
    return factsOf("dir", facts, chosen);
}

QByteArray fileFacts(const FolderFacts &facts, quint8 chosen)
{
    return factsOf("file", facts, chosen);
}

QByteArray fileLine(const ListedFile &file, ListingStyle style, quint8 chosen)
{
    QByteArray start;
    if (style == ListingStyle::Machine) {
        start = fileFacts(file.facts, chosen) + ' ';
    } else if (style == ListingStyle::Long) {
        // Local time, as the folders' lines have it; clients compare sizes and times to skip a
        // file they have already sent.
        const QString stamp = QLocale::c().toString(file.facts.modified.toLocalTime(),
                                                    QStringLiteral("MMM dd HH:mm"));
        start = "-rw-rw-rw-  1 anonymou_ftp ftp " +
                QByteArray::number(file.facts.size).rightJustified(13, ' ') + ' ' +
                stamp.toUtf8() + ' ';
    }
    return start + file.name + "\r\n";
}

QByteArray line(const QString &name, const QDateTime &when)
{
    return line(name, when, ListingStyle::Long);
}

QByteArray line(const QString &name, const QDateTime &when, ListingStyle style)
{
    return lineStart(when, style) + name.toUtf8() + "\r\n";
}

QByteArrayView parsadirlettura(QByteArrayView path)
{
    const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return path.sliced(cut + 1);
}

}  // namespace Listing

ListingStream::ListingStream(const QString &folder, const QDateTime &when, ListingStyle style,
                             QList<ListedFile> files, quint8 facts)
    : reader_(folder),
      style_(style),
      facts_(facts),
      folder_(QFile::encodeName(folder)),
      lineStart_(Listing::lineStart(when, style)),
      files_(std::move(files))
{
    QByteArrayView name;
    while (kept_.size() < size_t(SortedLimit) && readName(name))
        keep(name);
    if (readName(name)) {
        keep(name);  // too many to sort: all go out in the file system's order
        return;
    }
    const auto bytewise = [this](const Name &a, const Name &b) {
        if (a.start != b.start)
            return a.start < b.start;  // names hold no NUL: a shorter name's padding sorts first
        return bytesOf(a) < bytesOf(b);
    };
    // Folders of plain ASCII names, by far the most common, need no other order.
    if (std::all_of(kept_.cbegin(), kept_.cend(), [](const Name &name) { return name.ascii; })) {
        std::sort(kept_.begin(), kept_.end(), bytewise);
        return;
    }
    std::sort(kept_.begin(), kept_.end(), [this, &bytewise](const Name &a, const Name &b) {
        if (a.ascii && b.ascii)
            return bytewise(a, b);
        return QString::fromUtf8(bytesOf(a)) < QString::fromUtf8(bytesOf(b));
    });
}

bool ListingStream::readName(QByteArrayView &name)
{
    while (reader_.next(name)) {
        name = Listing::parsadirlettura(name);
        // A line end inside a name would split the listing's lines.
        if (!name.contains('\r') && !name.contains('\n'))
            return true;
    }
    return false;
}

void ListingStream::keep(QByteArrayView name)
{
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    quint64 start = 0;
    for (qsizetype i = 0; i < 8; ++i)
        start = start << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
    kept_.push_back({start, names_.size(), name.size(), ascii});
    names_.append(name);
}

void ListingStream::appendLine(QByteArray &lines, QByteArrayView name) const
{
    if (style_ == ListingStyle::Machine) {
        QByteArray path = folder_;
        const auto facts = folderFacts(path.append('/').append(name));
        if (!facts)
            return;  // gone since it was read
        lines.append(Listing::facts(*facts, facts_)).append(' ');
    }
    lines.append(lineStart_).append(name).append("\r\n", 2);
}

QByteArray ListingStream::take(qsizetype maxBytes)
{
    QByteArray lines;
    lines.reserve(maxBytes + lineStart_.size() + 1024);
    QByteArrayView name;
    while (lines.size() < maxBytes) {
        if (next_ < kept_.size()) {
            appendLine(lines, bytesOf(kept_[next_++]));
            if (next_ == kept_.size()) {
                kept_ = {};  // what follows comes straight from the reader
                names_ = {};
                next_ = 0;
            }
        } else if (readName(name)) {
            appendLine(lines, name);
        } else if (nextFile_ < files_.size()) {
            lines.append(Listing::fileLine(files_[nextFile_++], style_, facts_));
        } else {
            break;
        }
    }
    return lines;
}
