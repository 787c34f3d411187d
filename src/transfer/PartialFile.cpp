// Names, sizes and the process-wide claims of partial upload files.
#include "PartialFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace PartialFile {

namespace {
const QString Suffix = QStringLiteral(".part");

QMutex claimsLock;
QSet<QString> claims;

QString claimKey(const QString &path)
{
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    return path.toCaseFolded();  // as their file systems compare names
#else
    return path;
#endif
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}
}  // namespace

QString finalTarget(const QString &target)
{
    // As QSaveFile did: an upload to a link replaces the file the link leads to.
    QFileInfo info(target);
    for (int depth = 0; depth < 40 && info.isSymbolicLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymbolicLink() ? target : info.filePath();
}

static QString beside(const QString &target, const QString &suffix)
{
    const QFileInfo info(finalTarget(target));
    return info.dir().filePath(u'.' + info.fileName() + Suffix + suffix);
}

QString pathFor(const QString &target)
{
    return beside(target, QString());
}

QString privatePathFor(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag(6, u'x');
    for (QChar &c : tag)
        c = QChar::fromLatin1(letters[QRandomGenerator::global()->bounded(62)]);
    return beside(target, u'-' + tag);
}

bool isPartialName(QStringView name)
{
    static const QRegularExpression form(QStringLiteral("^\\..+\\.part(-[a-z0-9]{6})?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    while (name.endsWith(u'.') || name.endsWith(u' '))
        name.chop(1);
    return form.match(name.toString()).hasMatch();
}

std::optional<qint64> resumableSize(const QString &target)
{
    for (const QString &path : {pathFor(target), target}) {
        if (const qint64 size = fileSize(path); size >= 0)
            return size;
    }
    return std::nullopt;
}

std::optional<Source> sourceFor(const QString &target, qint64 offset)
{
    if (fileSize(pathFor(target)) >= offset)
        return Source::Partial;
    if (fileSize(target) >= offset)
        return Source::Finished;
    return std::nullopt;
}

Claim claim(const QString &partialPath)
{
    const QString key = claimKey(partialPath);
    {
        const QMutexLocker locker(&claimsLock);
        if (claims.contains(key))
            return nullptr;
        claims.insert(key);
    }
    return Claim(new QString(key), [](const QString *held) {
        {
            const QMutexLocker locker(&claimsLock);
            claims.remove(*held);
        }
        delete held;
    });
}

bool isClaimed(const QString &partialPath)
{
    const QMutexLocker locker(&claimsLock);
    return claims.contains(claimKey(partialPath));
}

}  // namespace PartialFile
