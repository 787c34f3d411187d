// Lexical resolution of client paths; everything that touches the disk lives elsewhere.
#include "ClientPath.h"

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

bool hasUnusableCharacters(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c == QChar::ReplacementCharacter)
            return true;
    }
    return false;
}

}  // namespace ClientPath
