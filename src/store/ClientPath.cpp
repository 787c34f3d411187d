// SPDX-License-Identifier: Apache-2.0
// Lexical resolution of client paths; everything that touches the disk lives elsewhere.
#include "ClientPath.h"

#include "VisibleText.h"

#include <algorithm>

namespace ClientPath {

static bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

std::optional<Segments> resolve(const Segments &cwd, QStringView path)
{
    Segments result = (!path.isEmpty() && isSeparator(path.front())) ? Segments{} : cwd;
    qsizetype begin = 0;
    while (begin <= path.size()) {
        qsizetype end = begin;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const QStringView part = path.mid(begin, end - begin);
        begin = end + 1;
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (result.isEmpty())
                return std::nullopt;
            result.removeLast();
            continue;
        }
#ifdef Q_OS_WIN
        // A colon would name a drive or an alternate data stream there.
        if (part.contains(u':'))
            return std::nullopt;
#endif
        result.append(part.toString());
    }
    return result;
}

QString display(const Segments &segments)
{
    return u'/' + segments.join(u'/');
}

bool withinLimits(const Segments &segments, bool isFile)
{
    return segments.size() - (isFile ? 1 : 0) <= MaxDepth &&
           display(segments).toUtf8().size() <= MaxPathBytes;
}

bool hasUnusableCharacters(QStringView text)
{
    for (char32_t c : text.toUcs4()) {
        if (VisibleText::isControl(c) || c == QChar::ReplacementCharacter ||
            QChar::category(c) == QChar::Other_Format)
            return true;
    }
    return false;
}

bool nameAllowed(QStringView path)
{
    constexpr qsizetype MaxNameBytes = 255;
    if (hasUnusableCharacters(path))
        return false;
    const QStringList parts = path.toString().replace(u'\\', u'/').split(u'/');
    return std::all_of(parts.begin(), parts.end(),
                       [](const QString &part) { return part.toUtf8().size() <= MaxNameBytes; });
}

}  // namespace ClientPath

bool filesenzadir(QStringView name)
{
    for (QChar c : name) {
        if (c == u':' || c == u'\\' || c == u'/')
            return false;
    }
    return true;
}
